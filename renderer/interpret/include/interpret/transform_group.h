#pragma once
// How the frame pipeline may match and interpolate the transforms recorded
// under one group, as the game's extended commands declared it. The RSP only
// stacks and records these; the bytes mean something to the matching and the
// interpolation between frames.

#include <cstdint>

namespace Plix {

struct TransformGroup {
    // 0xFFFFFFFF is the default record; 0 leaves its transforms ungrouped.
    std::uint32_t id = 0xFFFFFFFF;
    std::uint8_t decompose = 1;
    std::uint8_t position = 2; // POS
    std::uint8_t rotation = 2; // ROT
    std::uint8_t scale = 2;    // SCA
    std::uint8_t skew = 2;     // SKEW
    std::uint8_t perspective = 2;
    std::uint8_t vertex = 0;   // VERT
    std::uint8_t texcoord = 0; // TC
    std::uint8_t tile = 2;
    std::uint8_t lookAt = 2;
    std::uint8_t order = 1;
    std::uint8_t aspect = 0;
    std::uint8_t edit = 0;

    bool operator==(const TransformGroup&) const = default;
};

} // namespace Plix
