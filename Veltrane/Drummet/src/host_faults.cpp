// Naming host code that faults: which library holds the instruction and
// whose mod it is. The claim itself is guest_faults.cpp's; what is here runs
// on the reporting thread once the saves are written, or at a mod's load.

#include "drummet/host_faults.h"

#include "platform/dynamic_library.h"
#include "platform/fault_handler.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace drummet {

namespace {

struct WatchedLibrary {
    std::uint64_t id = 0;
    std::uintptr_t base = 0;
    std::string mod_id;
    std::string mod_version;
};

struct LibraryWatches {
    std::mutex mutex;
    std::vector<WatchedLibrary> libraries;
    std::uint64_t next_id = 1;
};
LibraryWatches& library_watches() {
    // Outlives every mod, whose watches go at static destruction too.
    static auto* watches = new LibraryWatches;
    return *watches;
}

std::atomic<bool> host_faults_on{false};

std::string hex(std::uintptr_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*" PRIXPTR, digits, value);
    return text;
}

// The mod whose library was loaded at `base`, as "<id> <version>"; empty
// when none is.
std::string mod_of_library(std::uintptr_t base) {
    if (base == 0) return {};
    LibraryWatches& watches = library_watches();
    std::lock_guard lock(watches.mutex);
    for (const WatchedLibrary& library : watches.libraries) {
        if (library.base == base) return library.mod_id + " " + library.mod_version;
    }
    return {};
}

} // namespace

void report_host_faults() { host_faults_on.store(true); }

bool host_faults_reported() { return host_faults_on.load(std::memory_order_relaxed); }

NativeLibraryWatch::NativeLibraryWatch(const platform::DynamicLibrary& library, std::string mod_id,
                                       std::string mod_version) {
    const std::uintptr_t base = library.load_base();
    if (base == 0) return;
    LibraryWatches& watches = library_watches();
    std::lock_guard lock(watches.mutex);
    id_ = watches.next_id++;
    watches.libraries.push_back({id_, base, std::move(mod_id), std::move(mod_version)});
}

NativeLibraryWatch::~NativeLibraryWatch() { release(); }

NativeLibraryWatch::NativeLibraryWatch(NativeLibraryWatch&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

NativeLibraryWatch& NativeLibraryWatch::operator=(NativeLibraryWatch&& other) noexcept {
    if (this != &other) {
        release();
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void NativeLibraryWatch::release() {
    if (id_ == 0) return;
    LibraryWatches& watches = library_watches();
    std::lock_guard lock(watches.mutex);
    std::erase_if(watches.libraries, [&](const WatchedLibrary& library) { return library.id == id_; });
    id_ = 0;
}

std::string describe_host_fault(const platform::MemoryFault& fault) {
    std::string text = fault.stack_exhausted ? "Host code exhausted its thread's stack (a recursion without end?): "
                                             : "Host code faulted: ";
    text += std::string(fault.signal_name) + " (" + fault.cause + ")";
    if (fault.memory_access) {
        text += fault.write ? ", a write to address " : ", an access to address ";
        text += hex(fault.address, 16);
    }
    text += "\n";
    const platform::CodeLocation location = platform::find_code_location(fault.instruction);
    if (const std::string mod = mod_of_library(location.library_base); !mod.empty()) text += "Mod: " + mod + "\n";
    if (location.library.empty()) {
        text += "Library: none holds the instruction\n";
    } else {
        text += "Library: " + location.library + ", at offset " + hex(fault.instruction - location.library_base, 1);
        if (!location.symbol.empty()) {
            text += " (" + location.symbol + " + " + hex(fault.instruction - location.symbol_address, 1) + ")";
        }
        text += "\n";
    }
    // A raised signal is named by the call that raised it, not by where it
    // arrived inside the C library.
    text += (fault.raised ? "Call into the C or C++ runtime at " : "Instruction at ") + hex(fault.instruction, 16);
    return text;
}

} // namespace drummet
