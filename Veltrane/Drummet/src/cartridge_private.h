#pragma once
// What the PI module and the save file module share.

#include "drummet/guest_range.h"

#include <cstdint>

namespace drummet {

// The text of a guest range check that fails on a transfer.
inline constexpr const char* cartridge_transfer = "Cartridge transfer";

// Whether the running game's save type allows SRAM DMA (types 3 and 5).
bool save_image_has_sram();

// Copies `size` save image bytes from `save_offset` to guest memory at
// `rdram_address`; bytes past the image's end read as zero.
void save_dma_read(std::uint8_t* rdram, std::uint32_t rdram_address, std::uint32_t save_offset, std::uint32_t size);

} // namespace drummet
