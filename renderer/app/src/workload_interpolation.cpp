/*
 * prepare marks the interpolation valid for the given previous slot and resets its scratch arrays.
 * The current draw data gets one default entry per view, world, tile and look-at item. The
 * previous draw data gets one false used-flag per world, tile and look-at item.
 */
#include "app/workload_interpolation.h"

#include "app/workload.h"

namespace Plix {

void WorkloadInterpolation::prepare(const Workload& current, const Workload& previous, std::uint32_t previousIndex) {
    previousWorkloadIndex = previousIndex;
    valid = 1;
    const DrawData& now = current.drawData;
    const DrawData& before = previous.drawData;
    viewInterpolations.assign(now.viewProjTransforms.size(), TransformInterpolation());
    worldInterpolations.assign(now.worldTransforms.size(), TransformInterpolation());
    tileInterpolations.assign(now.tileParams.size(), TileInterpolation());
    lookAtInterpolations.assign(now.lookAts.size(), LookAtInterpolation());
    usedPreviousWorlds.assign(before.worldTransforms.size(), false);
    usedPreviousTiles.assign(before.tileParams.size(), false);
    usedPreviousLookAts.assign(before.lookAts.size(), false);
}

} // namespace Plix
