#pragma once
// The pairing of one world transform with its partner in the previous
// workload, and the id lookup the first matching pass pairs by.

#include <cstdint>
#include <unordered_map>

#include "app/workload.h"
#include "app/workload_interpolation.h"

namespace Plix {

// Which velocity arrays of a workload a matching pass changed.
struct UploadFlags {
    std::uint8_t positions = 0;
    std::uint8_t texcoords = 0;

    UploadFlags& operator|=(const UploadFlags& other) {
        positions |= other.positions;
        texcoords |= other.texcoords;
        return *this;
    }
    bool any() const { return positions != 0 || texcoords != 0; }
};

// By workload slot.
using UploadFlagMap = std::unordered_map<std::uint32_t, UploadFlags>;

// Rebuilds the workload's transformsById (explicit ids matched by id, in
// index order within an id) and ungroupedWorldTransforms (id 0). A
// transform whose group the frame did not record is in neither.
void buildTransformIdMap(Workload& workload);

// Pairs world transform `currentIndex` of `current` with `previousIndex` of
// `previous`: the record takes the partner's history from `previousRecords`
// (when given), is updated for this frame and marks the partner used. Where
// the two transforms cover as many vertices, the vertices' position and
// texture-coordinate velocities are written as the transform's group asks;
// `flags` tells which were. Nothing is paired when either index names a
// transform (or the current one a group) its frame did not record, or a
// record `records` does not hold; no velocities when either transform's
// first vertex was not recorded.
void matchWorldTransform(Workload& current, const Workload& previous, WorkloadInterpolation& records,
                         const WorkloadInterpolation* previousRecords, std::uint32_t currentIndex,
                         std::uint32_t previousIndex, UploadFlags& flags);

} // namespace Plix
