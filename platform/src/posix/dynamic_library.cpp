#include "platform/dynamic_library.h"

#include <dlfcn.h>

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

} // namespace platform
