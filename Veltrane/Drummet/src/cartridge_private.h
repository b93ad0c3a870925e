#pragma once
// What the PI module and the save file module share.

#include <cstdint>

namespace drummet {

inline constexpr std::uint64_t guest_window_start = 0x80000000;
inline constexpr std::uint64_t guest_window_end = 0xA0000000; // one past the last byte

// True when [address, address + size) lies inside the guest window. An empty
// range touches nothing and always fits.
constexpr bool guest_range_fits(std::uint32_t address, std::uint32_t size) {
    return size == 0 || (address >= guest_window_start && std::uint64_t{address} + size <= guest_window_end);
}

// Reports a guest range outside the window and ends the program with status
// 1, naming `function` in the source unit `unit`.
[[noreturn]] void guest_range_fatal(const char* unit, int line, const char* function, std::uint32_t address,
                                    std::uint32_t size);

// Whether the running game's save type allows SRAM DMA (types 3 and 5).
bool save_image_has_sram();

// Copies `size` save image bytes from `save_offset` to guest memory at
// `rdram_address`; bytes past the image's end read as zero.
void save_dma_read(std::uint8_t* rdram, std::uint32_t rdram_address, std::uint32_t save_offset, std::uint32_t size);

} // namespace drummet
