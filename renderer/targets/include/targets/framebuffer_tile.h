#pragma once
// A rectangle of a framebuffer that a TMEM load read, in framebuffer pixels:
// the source of a tile copy. Hashed as its 32 bytes, so every byte is a field
// and none is padding.

#include <cstdint>

namespace Plix {

struct FramebufferTile {
    std::uint32_t address = 0; // RDRAM address of the framebuffer
    std::uint8_t siz = 0;      // its pixel size
    std::uint8_t fmt = 0;      // its format
    std::uint16_t zero = 0;    // always 0, hashed with the rest
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;  // column after the last
    std::int32_t bottom = 0; // row after the last
    std::uint32_t lineWidth = 0;
    std::uint32_t ditherMode = 0;

    // XXH3-64 (seed 0) of the 32 bytes.
    static std::uint64_t hash(const FramebufferTile& tile);

    bool operator==(const FramebufferTile&) const = default;
};
static_assert(sizeof(FramebufferTile) == 32);

} // namespace Plix
