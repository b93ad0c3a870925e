#pragma once
// Bounds on what a texture pack may make the renderer allocate. Pack files
// are outside input: a declared size or image extent is checked against
// these before anything is allocated for it, by the stream threads and by
// every synchronous load of a replacement.

#include <cstdint>

namespace Plix {

// The largest replacement file read, and the largest upload buffer or
// decoded image made from one: 256 MiB, four times a 4096 x 4096 RGBA8 image
// with its mips, far above what a game texture needs.
inline constexpr std::uint64_t kReplacementSizeLimit = std::uint64_t{256} << 20;

// The largest width or height of a replacement image or low-mip texture.
inline constexpr std::uint32_t kReplacementExtentLimit = 16384;

// Largest number of mip levels an image of these extents has.
constexpr std::uint32_t maximumMipCount(std::uint32_t width, std::uint32_t height) {
    std::uint32_t largest = width > height ? width : height;
    std::uint32_t count = 1;
    while (largest > 1) {
        largest >>= 1;
        count++;
    }
    return count;
}

} // namespace Plix
