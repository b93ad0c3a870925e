#pragma once
// What the matching between frames found for one workload: for each of its
// view transforms, world transforms, draw-call tiles and lookAt records, the
// partner in the previous workload and the history carried along, and which
// records of the previous workload are taken. The interpolation of the
// workload's pictures reads them.

#include <array>
#include <cstdint>
#include <vector>

#include "interpret/render_math.h"
#include "interpret/transform_interpolation.h"

namespace Plix {

class Workload;

// Coordinates in the order upper-left S, upper-left T, lower-right S,
// lower-right T, in 10.2 units.
struct TileInterpolation {
    std::array<float, 4> scroll{}; // per frame
    std::array<float, 4> base{};   // the coordinates less the scroll
    std::uint8_t matched = 0;
};

// How far the two lookAt directions turned since the previous frame.
struct LookAtInterpolation {
    Float4 deltaX; // x, y, z, 0
    Float4 deltaY;
    std::uint8_t matched = 0;
};

struct WorkloadInterpolation {
    std::vector<TransformInterpolation> viewInterpolations;  // per view-projection transform
    std::vector<TransformInterpolation> worldInterpolations; // per world transform
    std::vector<TileInterpolation> tileInterpolations;       // per draw-call tile
    std::vector<LookAtInterpolation> lookAtInterpolations;   // per lookAt record
    // Over the previous workload's records: set once one is paired.
    std::vector<bool> usedPreviousWorlds;
    std::vector<bool> usedPreviousTiles;
    std::vector<bool> usedPreviousLookAts;
    std::uint32_t previousWorkloadIndex = 0;
    std::uint8_t valid = 0;

    // Fresh records for every record of `current`, nothing of `previous`
    // taken, matched against the workload in slot `previousIndex`.
    void prepare(const Workload& current, const Workload& previous, std::uint32_t previousIndex);
};

} // namespace Plix
