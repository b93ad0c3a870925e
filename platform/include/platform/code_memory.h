#pragma once
// Memory for machine code made at run time, seen at two addresses: the code
// is written through one view, which is never executable, and run from the
// other, which is never writable, so no address is ever both.

#include <cstddef>
#include <cstdint>

namespace platform {

struct CodeMemory {
    std::uint8_t* writable = nullptr;
    const std::uint8_t* executable = nullptr;
    std::size_t size = 0;
    explicit operator bool() const { return writable != nullptr; }
};

// Maps `size` bytes, rounded up to whole pages, zero-filled, in both views;
// empty, with nothing mapped, when the host refuses. Pages are backed on
// first touch.
CodeMemory map_code_memory(std::size_t size);

// Unmaps both views of memory from map_code_memory.
void unmap_code_memory(const CodeMemory& memory);

} // namespace platform
