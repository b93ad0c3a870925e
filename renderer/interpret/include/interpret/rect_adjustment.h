#pragma once
// How the extended command set moves rectangles and scissors relative to the
// colour image: edges follow an origin given in 256ths of the image width,
// then offsets, and for scissors clamps. Coordinates are 10.2 fixed point.

#include <cstdint>
#include <limits>

namespace Plix {

struct RectAdjustment {
    // Below this an origin moves its edge by colour-image width x origin /
    // 256; at or above it the edge stays.
    static constexpr std::uint16_t noOrigin = 0x800;

    std::uint16_t leftOrigin = noOrigin;
    std::uint16_t rightOrigin = noOrigin;
    std::int32_t ulxOffset = 0;
    std::int32_t ulyOffset = 0;
    std::int32_t lrxOffset = 0;
    std::int32_t lryOffset = 0;
    // Scissors only.
    std::int32_t minX = std::numeric_limits<std::int32_t>::min();
    std::int32_t minY = std::numeric_limits<std::int32_t>::min();
    std::int32_t maxX = std::numeric_limits<std::int32_t>::max();
    std::int32_t maxY = std::numeric_limits<std::int32_t>::max();

    bool operator==(const RectAdjustment&) const = default;
};

} // namespace Plix
