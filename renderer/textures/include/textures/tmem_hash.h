#pragma once
// The 64-bit name of a game texture: XXH3-64 of what a tile samples from the
// 4096 bytes of TMEM (its texel rows, the palette entries it uses) and a
// trailer of the tile's parameters. Versions 0 to 5 choose those bytes
// differently; packs name the version their hashes were made with, and the
// renderer itself always uses the latest.

#include <cstdint>

#include "interpret/tile_descriptor.h"

namespace Plix {

inline constexpr std::uint32_t kTmemSize = 4096;
inline constexpr std::uint32_t kLatestTmemHashVersion = 5;

// `tmem` points to kTmemSize bytes; a version above 5 hashes as 5. Pure and
// allocation-free: it runs on the frame-recording thread for each new tile.
std::uint64_t hashTMEM(const std::uint8_t* tmem, const TileDescriptor& tile, std::uint16_t width,
                       std::uint16_t height, std::uint32_t tlut, std::uint32_t version);

} // namespace Plix
