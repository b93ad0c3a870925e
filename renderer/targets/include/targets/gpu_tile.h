#pragma once
// What the raster shaders need of a draw-call tile beyond its RDP state: the
// texture that stands for it and how to scale into it. One per draw-call
// tile, filled when the tile's texture is resolved; the shaders read the
// record packed, 52 bytes.

#include <array>
#include <cstddef>
#include <cstdint>

namespace Plix {

struct GPUTile {
    std::array<float, 2> ulScale{};
    std::array<float, 2> tcScale{};
    std::array<std::uint32_t, 2> texelShift{};
    std::array<std::uint32_t, 2> texelMask{};
    std::uint32_t textureIndex = 0;
    std::array<float, 3> textureDimensions{};
    std::uint32_t flags = 0;
};
static_assert(sizeof(GPUTile) == 52);
static_assert(offsetof(GPUTile, tcScale) == 8 && offsetof(GPUTile, texelShift) == 16 &&
              offsetof(GPUTile, texelMask) == 24 && offsetof(GPUTile, textureIndex) == 32 &&
              offsetof(GPUTile, textureDimensions) == 36 && offsetof(GPUTile, flags) == 48);

} // namespace Plix
