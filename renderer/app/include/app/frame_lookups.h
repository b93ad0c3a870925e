#pragma once
// A frame's transforms and tiles as the matching and interpolation passes
// look them up. Their indices come from other records of the frame (a draw
// call's ranges of world transforms and tiles, a projection's view
// transform, the group lists), and nothing but the recording keeps those
// consistent: every lookup here answers "not recorded" for an index past
// the lists, and the passes leave such a record unmatched instead of
// reading past them.

#include <cstdint>

#include "app/draw_data.h"

namespace Plix {

// View-projection transform `t` with the estimates the passes read.
inline bool hasViewTransform(const DrawData& data, std::uint32_t t) {
    return t < data.viewEstimates.size() && t < data.projectionEstimates.size() && t < data.viewProjTransforms.size();
}

// The group of world transform `t`; null when the frame recorded no such
// transform or its group index lies past the groups.
inline const TransformGroup* worldTransformGroup(const DrawData& data, std::uint32_t t) {
    if (t >= data.worldTransforms.size() || t >= data.worldTransformGroups.size()) return nullptr;
    const std::uint32_t group = data.worldTransformGroups[t];
    return group < data.transformGroups.size() ? &data.transformGroups[group] : nullptr;
}

// The group of view-projection transform `t`, null as above.
inline const TransformGroup* viewTransformGroup(const DrawData& data, std::uint32_t t) {
    if (!hasViewTransform(data, t) || t >= data.viewProjTransformGroups.size()) return nullptr;
    const std::uint32_t group = data.viewProjTransformGroups[t];
    return group < data.transformGroups.size() ? &data.transformGroups[group] : nullptr;
}

// Draw-call tiles first..first + count - 1, each with its parameters.
inline bool hasTiles(const DrawData& data, std::uint32_t first, std::uint32_t count) {
    const std::uint64_t end = std::uint64_t{first} + count;
    return end <= data.tiles.size() && end <= data.tileParams.size();
}

} // namespace Plix
