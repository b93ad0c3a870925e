/*
 * Picks a translucent overlay color for a draw call under the debugger's highlight modes, packed
 * with packRGBA32. The native-sampler mode takes precedence over the transform-group mode. The
 * group mode applies only to perspective or orthographic projections. A result of 0 means no
 * highlight.
 */
#include "editor/highlight_colors.h"

#include "app/workload.h"
#include "interpret/render_math.h"
#include "targets/pixel_conversions.h"

namespace Plix {

// Every highlight color is half transparent, with alpha 0.5.
const std::uint32_t hoverHighlightColor = packRGBA32(1.0f, 0.0f, 1.0f, 0.5f);
const std::uint32_t groupNoneColor = packRGBA32(0.25f, 0.25f, 0.25f, 0.5f);
const std::uint32_t samplersNoneColor = packRGBA32(0.75f, 0.25f, 0.25f, 0.5f);
const std::uint32_t samplersSomeColor = packRGBA32(0.25f, 0.25f, 0.75f, 0.5f);
const std::uint32_t samplersAllColor = packRGBA32(0.25f, 0.75f, 0.25f, 0.5f);
const std::uint32_t noTilesColor = packRGBA32(0.25f, 0.25f, 0.25f, 0.5f);

namespace {

// This group id marks a group with no assignment; such groups get a blue shade seeded by the
// transform index instead of the id.
constexpr std::uint32_t unassignedGroupId = 0xFFFFFFFFu;

std::uint32_t samplerHighlight(const Workload& workload, const DrawCall& drawCall) {
    if (drawCall.tileCount == 0) return noTilesColor;
    const std::vector<DrawCallTileParams>& params = workload.drawData.tileParams;
    std::uint32_t native = 0;
    // Tile indices past the end of tileParams count as non-native. For example, three tiles with
    // two native samplers give samplersSomeColor.
    for (std::uint32_t t = drawCall.tileStart; t < drawCall.tileStart + drawCall.tileCount; t++)
        if (t < params.size() && params[t].nativeSampler != 0) native++;
    if (native == drawCall.tileCount) return samplersAllColor;
    return native > 0 ? samplersSomeColor : samplersNoneColor;
}

std::uint32_t groupHighlight(const Workload& workload, const DrawCall& drawCall) {
    const DrawData& data = workload.drawData;
    const std::uint32_t transform = drawCall.minTransformIndex;
    // An out-of-range transform or group index gives 0, which means no highlight.
    if (transform >= data.worldTransformGroups.size()) return 0;
    const std::uint32_t group = data.worldTransformGroups[transform];
    if (group >= data.transformGroups.size()) return 0;
    const std::uint32_t id = data.transformGroups[group].id;
    if (id == 0) return groupNoneColor;
    // Unassigned groups are seeded with the transform index, while named groups are seeded with
    // their id.
    RandomGenerator random{id == unassignedGroupId ? transform : id};
    const float r1 = random.nextFloat();
    const float r2 = random.nextFloat();
    // Unassigned groups get a blue shade. Named groups get red between 0.25 and 1 with green up to
    // 0.25, so they run from red toward orange.
    if (id == unassignedGroupId) return packRGBA32(0.0f, 0.25f * r2, 0.25f + 0.75f * r1, 0.5f);
    return packRGBA32(0.25f + 0.75f * r2, 0.25f * r1, 0.0f, 0.5f);
}

} // namespace

std::uint32_t drawCallHighlight(const Workload& workload, const Projection& projection, const DrawCall& drawCall,
                                HighlightModes modes) {
    if (modes.nativeSamplers) return samplerHighlight(workload, drawCall);
    const bool transformed =
        projection.type == Projection::Perspective || projection.type == Projection::Orthographic;
    if (modes.transformGroups && transformed) return groupHighlight(workload, drawCall);
    return 0;
}

} // namespace Plix
