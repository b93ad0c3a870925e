#pragma once
// Writing into the program's own code: the entry bytes of a function that is
// redirected elsewhere, and their restoration.

#include <cstdint>
#include <span>

namespace platform {

// Copies `bytes` to `address` in mapped code. The pages the bytes touch (both
// of them when they cross a boundary) are writable only for the copy, and
// stay executable throughout, so another thread running code on those pages
// meanwhile is not stopped; afterwards they are read-execute. Returns false,
// writing nothing, when the host refuses to change the protection.
bool write_code(void* address, std::span<const std::uint8_t> bytes);

} // namespace platform
