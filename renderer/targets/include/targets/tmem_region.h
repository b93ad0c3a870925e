#pragma once
// TMEM ranges that a load filled from framebuffer memory. A draw call that
// samples such a range can read a tile copy of the framebuffer instead of
// the RAM bytes, which the GPU may not have written back. TMEM addresses
// count 64-bit words, 0 to 511.

#include <cstdint>

#include "targets/framebuffer_tile.h"

namespace Plix {

struct TMEMRegion {
    std::uint32_t start = 0;
    std::uint32_t end = 0; // word after the last; may pass the load's mask
    // Only the address is set until a tile copy is made for the load; a
    // later load over part of the region zeroes it.
    FramebufferTile tile;
    std::uint64_t tileCopyId = 0;
    bool inUse = false; // the load read rows drawn in the current frame
};

struct TMEMRegionResult {
    std::uint64_t tileCopyId = 0; // 0: no framebuffer tile matched
    std::uint32_t width = 0;      // texels per line to sample
    std::uint32_t height = 0;
    std::uint32_t lineWidth = 0;
    std::uint8_t siz = 0; // of the framebuffer tile
    std::uint8_t fmt = 0;
    // Seen under another pixel size or format than the tile's.
    bool reinterpret = false;
    // Some region the draw reads holds this frame's drawing.
    bool inUse = false;
};

} // namespace Plix
