#pragma once
// The RDP's description of one texture tile and of the texture image that
// loads read from, as the commands set them. Draw-call tiles and recorded
// loads keep copies of both.

#include <cstdint>

namespace Plix {

struct TileDescriptor {
    std::uint8_t fmt = 0;
    std::uint8_t siz = 0;
    std::uint16_t line = 0; // row stride in TMEM, 64-bit words
    std::uint16_t tmem = 0; // TMEM address, 64-bit words
    std::uint8_t palette = 0;
    std::uint8_t cms = 0; // clamp and mirror bits
    std::uint8_t cmt = 0;
    std::uint8_t masks = 0;
    std::uint8_t maskt = 0;
    std::uint8_t shifts = 0;
    std::uint8_t shiftt = 0;
    // The tile's size in 10.2 texels; a block load keeps its dxt in lrt.
    std::uint16_t uls = 0;
    std::uint16_t ult = 0;
    std::uint16_t lrs = 0;
    std::uint16_t lrt = 0;

    bool operator==(const TileDescriptor&) const = default;
};

struct TextureImage {
    std::uint32_t address = 0; // RDRAM
    std::uint8_t fmt = 0;
    std::uint8_t siz = 0;
    std::uint16_t width = 0; // pixels

    bool operator==(const TextureImage&) const = default;
};

} // namespace Plix
