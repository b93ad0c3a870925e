#pragma once
// The texture tiles a draw call samples. Each has two records in the frame:
// what the recording found out about the tile (its RDP descriptor, texture
// hash, sampled area, whether it reads a framebuffer) and the sampling
// parameters that the raster shaders read packed, as their `RDPTile`.

#include <cstdint>

#include "interpret/tile_descriptor.h"

namespace Plix {

// Texture coordinates the draw call's geometry reaches on the tile. empty()
// merges without a special case.
struct TexcoordBounds {
    std::int32_t minS = 0;
    std::int32_t minT = 0;
    std::int32_t maxS = 0;
    std::int32_t maxT = 0;

    static constexpr TexcoordBounds empty() { return {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}; }

    bool operator==(const TexcoordBounds&) const = default;
};

struct DrawCallTile {
    TileDescriptor tile;
    std::uint64_t hash = 0;        // texture hash, or the tile copy's id with fromTileCopy
    std::uint16_t sampleWidth = 0; // texels the tile can sample
    std::uint16_t sampleHeight = 0;
    std::uint16_t rowTexels = 0;
    std::uint32_t tlutMode = 0; // other-mode high & 0xC000
    TexcoordBounds texcoordBounds;
    // The tile's TMEM range matched against framebuffer regions loaded there.
    std::uint8_t regionInUse = 0;
    std::uint8_t fromTileCopy = 0;
    std::uint16_t tileCopyWidth = 0;
    std::uint16_t tileCopyHeight = 0;
    std::uint8_t reinterpret = 0;
    std::uint8_t sourcePixelSize = 0;
    std::uint8_t sourceFormat = 0;
    // It can sample more than TMEM holds; its texture is hashed from RDRAM.
    std::uint8_t rawSampling = 0;
    std::uint8_t valid = 0; // the RDP tile had a line
};

struct DrawCallTileParams {
    std::int32_t fmt = 0;
    std::int32_t siz = 0;
    std::int32_t stride = 0;  // bytes
    std::int32_t address = 0; // TMEM bytes
    std::int32_t palette = 0;
    std::int32_t masks = 0; // mask width, 0 without a mask
    std::int32_t maskt = 0;
    float shifts = 0.0f; // the shifts as scale factors
    float shiftt = 0.0f;
    float uls = 0.0f; // 10.2 units
    float ult = 0.0f;
    float lrs = 0.0f;
    float lrt = 0.0f;
    std::int32_t cms = 0; // address modes, clamp added for a zero mask
    std::int32_t cmt = 0;
    std::uint32_t nativeSampler = 0; // fast-sampling code, 0 none
};
static_assert(sizeof(DrawCallTileParams) == 64);

} // namespace Plix
