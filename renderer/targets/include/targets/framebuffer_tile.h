#pragma once
// A rectangle of a framebuffer that a TMEM load read, in framebuffer pixels:
// the source of a tile copy. Hashed as its 32 bytes, so every byte is a field
// and none is padding; the tile copies of a framebuffer are found again by
// that hash, so the layout is fixed.

#include <cstddef>
#include <cstdint>

namespace Plix {

struct FramebufferTile {
    std::uint32_t address = 0; // RDRAM address of the framebuffer
    std::uint8_t siz = 0;      // its pixel size
    std::uint8_t fmt = 0;      // its format
    std::uint16_t zero = 0;    // always 0, hashed with the rest
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t right = 0;  // column after the last
    std::uint32_t bottom = 0; // row after the last
    // Texels per TMEM line the load asked for, or right - left without one.
    std::uint32_t lineWidth = 0;
    std::uint32_t ditherMode = 0; // the framebuffer's dominant one

    // XXH3-64 (seed 0) of the 32 bytes.
    static std::uint64_t hash(const FramebufferTile& tile);

    // Covers at least one pixel. A zeroed tile is not valid, which is how a
    // TMEM region stops supplying framebuffer texels.
    bool isValid() const { return left < right && top < bottom; }

    bool operator==(const FramebufferTile&) const = default;
};
static_assert(sizeof(FramebufferTile) == 32);
static_assert(offsetof(FramebufferTile, address) == 0);
static_assert(offsetof(FramebufferTile, siz) == 4);
static_assert(offsetof(FramebufferTile, fmt) == 5);
static_assert(offsetof(FramebufferTile, zero) == 6);
static_assert(offsetof(FramebufferTile, left) == 8);
static_assert(offsetof(FramebufferTile, top) == 12);
static_assert(offsetof(FramebufferTile, right) == 16);
static_assert(offsetof(FramebufferTile, bottom) == 20);
static_assert(offsetof(FramebufferTile, lineWidth) == 24);
static_assert(offsetof(FramebufferTile, ditherMode) == 28);

} // namespace Plix
