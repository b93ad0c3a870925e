#pragma once
// One TMEM load as the display list gave it. Loads are recorded in command
// order while a frame is recorded and replayed into TMEM at its full sync, so
// each draw call's textures are hashed from what TMEM held when it drew.

#include <cstdint>

#include "interpret/tile_descriptor.h"

namespace Plix {

struct LoadOperation {
    enum class Type : std::uint32_t {
        Tile = 0,
        Block = 1,
        TLUT = 2,
    };

    Type type = Type::Tile;
    TileDescriptor tile;  // after the load command set its size
    TextureImage texture; // at the time of the command
    std::uint8_t tileIndex = 0;
    // The command's coordinates; for a block load sl, tl, sh and dxt.
    std::uint16_t uls = 0;
    std::uint16_t ult = 0;
    std::uint16_t lrs = 0;
    std::uint16_t lrt = 0;

    bool operator==(const LoadOperation&) const = default;
};

} // namespace Plix
