#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <utility>

namespace platform {

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

DynamicLibrary::~DynamicLibrary() { close(); }

void DynamicLibrary::close() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}

DynamicLibrary DynamicLibrary::open(const std::filesystem::path& path) {
    DynamicLibrary library;
    // dlopen searches the library path for a name without a slash; a path
    // that leads somewhere must be taken as that place.
    std::string name = path.string();
    if (name.find('/') == std::string::npos) name = "./" + name;
    library.handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library.handle_ == nullptr) {
        const char* reason = dlerror();
        library.error_ = reason != nullptr ? reason : "the library did not open";
    }
    return library;
}

void* DynamicLibrary::symbol(std::string_view name) {
    if (handle_ == nullptr) {
        error_ = "the library is not open";
        return nullptr;
    }
    dlerror(); // a symbol may legitimately be null: only a new error means missing
    void* address = dlsym(handle_, std::string(name).c_str());
    if (const char* reason = dlerror(); reason != nullptr) {
        error_ = reason;
        return nullptr;
    }
    error_.clear();
    return address;
}

std::uintptr_t DynamicLibrary::load_base() const {
    if (handle_ == nullptr) return 0;
    link_map* map = nullptr;
    if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr) return 0;
    // The dynamic section lies inside the image: the host names the image's
    // start from any address in it, as find_code_location does.
    return find_code_location(reinterpret_cast<std::uintptr_t>(map->l_ld)).library_base;
}

CodeLocation find_code_location(std::uintptr_t address) {
    CodeLocation location;
    Dl_info info{};
    if (address == 0 || dladdr(reinterpret_cast<const void*>(address), &info) == 0) return location;
    if (info.dli_fname != nullptr) location.library = info.dli_fname;
    location.library_base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    if (info.dli_sname != nullptr) {
        location.symbol = info.dli_sname;
        location.symbol_address = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
    }
    return location;
}

} // namespace platform
