#pragma once
// Native libraries opened at run time (code mods built ahead of time). Symbols
// stay private to the library that defines them, and every reference is bound
// when it opens, so a library with a missing dependency fails here rather than
// at its first call.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// One open library, closed with its owner. Closed when default-made, failed
// to open or moved from.
class DynamicLibrary {
public:
    DynamicLibrary() = default;
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary();

    // Opens the library at `path`. On failure the result is closed and
    // error() holds the host's reason.
    static DynamicLibrary open(const std::filesystem::path& path);

    bool is_open() const { return handle_ != nullptr; }
    // The address the library exports under `name`, or null (with error()
    // set) when it exports no such name or is closed.
    void* symbol(std::string_view name);
    // The host's text for the last failure of open() or symbol(); empty when
    // there was none.
    const std::string& error() const { return error_; }
    // Where the library's first byte lies in memory, as find_code_location
    // names it; 0 when it is closed or the host cannot tell.
    std::uintptr_t load_base() const;

private:
    void close();
    void* handle_ = nullptr;
    std::string error_;
};

// Where a host address lies: the library (or the executable) whose mapped
// image holds it, and the nearest symbol at or before it that the host
// knows. Not for a signal handler: it may take the loader's lock.
struct CodeLocation {
    std::string library;               // its path as it was loaded; empty when no image holds the address
    std::uintptr_t library_base = 0;   // its first byte in memory
    std::string symbol;                // empty when none is known
    std::uintptr_t symbol_address = 0;
};
CodeLocation find_code_location(std::uintptr_t address);

} // namespace platform
