/*
 * Matches a world transform of the current workload to one of the previous workload and derives
 * per-vertex motion for interpolation. buildTransformIdMap indexes a frame's transforms by group
 * id. matchWorldTransform, given a current and a previous index, carries the previous record's
 * history over, checks translation and rotation continuity, and marks the previous transform used.
 * When both transforms recorded the same number of vertices, it also writes position and
 * texture-coordinate deltas into the current draw data and raises the matching upload flags.
 */
#include "app/world_transform_matching.h"

#include <xxhash.h>

#include <cmath>
#include <cstdlib>
#include <optional>

#include "app/frame_lookups.h"

namespace Plix {

namespace {

constexpr std::uint32_t kIdNoGroup = 0xFFFFFFFF;

struct VertexRange {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// The vertices recorded under a world transform: up to the next transform's
// first vertex, or the frame's last vertex. None when the transform's first
// vertex was not recorded.
std::optional<VertexRange> vertexRange(const DrawData& data, std::uint32_t worldIndex) {
    // An index past the recorded first vertices gives no range.
    if (worldIndex >= data.worldFirstVertices.size()) return std::nullopt;
    const std::uint32_t first = data.worldFirstVertices[worldIndex];
    const std::uint32_t end = worldIndex + 1 < data.worldFirstVertices.size()
                                  ? data.worldFirstVertices[worldIndex + 1]
                                  : static_cast<std::uint32_t>(data.vertexWorldIndices.size());
    // With first vertices {0, 12, 30} and 42 vertex entries, transform 1 covers 12 vertices
    // starting at 12, and transform 2 covers 12 starting at 30. A next first vertex lower than
    // this one gives a count of 0.
    return VertexRange{first, end >= first ? end - first : 0};
}

std::uint64_t hashFloats(const std::vector<float>& values, std::size_t first, std::size_t count) {
    // Hashes the raw bytes of `count` floats starting at `first`; callers check the span with fits
    // beforehand.
    return XXH3_64bits(values.data() + first, count * sizeof(float));
}

bool fits(const std::vector<float>& values, std::size_t first, std::size_t count) {
    return first + count <= values.size();
}

// A texture coordinate that wrapped at the texture period moved by the short
// way round.
float unwrapped(float delta, float period) {
    // With a period of 1, a delta of 0.9 becomes 0.9 minus 1, or -0.1, while a delta of 0.3 stays
    // as it is. A period of zero or less leaves the delta unchanged.
    if (period > 0.0f && std::fabs(delta) > 0.5f * period)
        delta -= static_cast<float>(std::lroundf(delta / period)) * period;
    return delta;
}

} // namespace

// Rebuilds both lookups from scratch. A group id of 0 puts the transform in the ungrouped list;
// any other id is mapped to the transform only when its group order is 0.
void buildTransformIdMap(Workload& workload) {
    workload.transformsById.clear();
    workload.ungroupedWorldTransforms.clear();
    const DrawData& data = workload.drawData;
    for (std::uint32_t t = 0; t < data.worldTransforms.size(); t++) {
        // A transform without a recorded group is in neither list.
        const TransformGroup* group = worldTransformGroup(data, t);
        if (group == nullptr || group->id == kIdNoGroup) continue;
        if (group->id == 0) {
            workload.ungroupedWorldTransforms.push_back(t);
        } else if (group->order == 0) {
            workload.transformsById.emplace(group->id, t);
        }
    }
}

void matchWorldTransform(Workload& current, const Workload& previous, WorkloadInterpolation& records,
                         const WorkloadInterpolation* previousRecords, std::uint32_t currentIndex,
                         std::uint32_t previousIndex, UploadFlags& flags) {
    DrawData& now = current.drawData;
    const DrawData& before = previous.drawData;
    const TransformGroup* recordedGroup = worldTransformGroup(now, currentIndex);
    // Without a recorded group, or with either index beyond its arrays, nothing is matched and no
    // flag changes.
    if (recordedGroup == nullptr || previousIndex >= before.worldTransforms.size() ||
        currentIndex >= records.worldInterpolations.size() || previousIndex >= records.usedPreviousWorlds.size())
        return;
    const TransformGroup& group = *recordedGroup;
    TransformInterpolation& record = records.worldInterpolations[currentIndex];
    // The previous record's history is taken only when previous records exist and hold the
    // previous index.
    if (previousRecords != nullptr && previousIndex < previousRecords->worldInterpolations.size())
        record.takeHistory(previousRecords->worldInterpolations[previousIndex]);
    const Matrix& previousMatrix = before.worldTransforms[previousIndex];
    const Matrix& currentMatrix = now.worldTransforms[currentIndex];
    record.checkTranslationContinuity(previousMatrix, currentMatrix, group.position);
    record.checkRotation(previousMatrix, currentMatrix, group.rotation, group.scale, group.skew);
    record.setPerspective(group.perspective);
    record.pushTransform(currentMatrix, group.decompose);
    record.previousIndex = previousIndex;
    record.matched = 1;
    // Marks the previous transform as claimed.
    records.usedPreviousWorlds[previousIndex] = true;

    const std::optional<VertexRange> currentRange = vertexRange(now, currentIndex);
    const std::optional<VertexRange> previousRange = vertexRange(before, previousIndex);
    // Per-vertex deltas need the same vertex count in both frames; otherwise only the transform
    // itself is matched.
    if (!currentRange || !previousRange || currentRange->count != previousRange->count) return;
    const VertexRange range = *currentRange;
    const VertexRange partner = *previousRange;
    const std::size_t n = range.count;
    // A range the arrays do not hold is not compared.
    if (!fits(now.positions, 3 * range.first, 3 * n) || !fits(before.positions, 3 * partner.first, 3 * n)) return;

    bool positionsMoved = false;
    // The positions are hashed only when vertex motion is on or texcoord mode 2 needs to know
    // whether they moved.
    if (group.vertex != 0 || group.texcoord == 2) {
        positionsMoved =
            hashFloats(now.positions, 3 * range.first, 3 * n) != hashFloats(before.positions, 3 * partner.first, 3 * n);
    }
    // Velocities are the per-component difference from the previous frame. Unchanged positions
    // leave the existing velocities as they are.
    if (group.vertex != 0 && positionsMoved && fits(now.positionVelocities, 3 * range.first, 3 * n)) {
        for (std::size_t i = 0; i < 3 * n; i++) {
            now.positionVelocities[3 * range.first + i] =
                now.positions[3 * range.first + i] - before.positions[3 * partner.first + i];
        }
        flags.positions = 1;
    }

    // Any nonzero texcoord mode raises the texcoord flag, even when no velocity is written below.
    if (group.texcoord == 0) return;
    flags.texcoords = 1;
    // Mode 2 writes no texcoord velocities for a range whose positions moved.
    if (n == 0 || (group.texcoord == 2 && positionsMoved)) return;
    if (!fits(now.texcoords, 2 * range.first, 2 * n) || !fits(before.texcoords, 2 * partner.first, 2 * n)) return;
    if (hashFloats(now.texcoords, 2 * range.first, 2 * n) == hashFloats(before.texcoords, 2 * partner.first, 2 * n))
        return;
    if (!fits(now.texcoordVelocities, 2 * range.first, 2 * n)) return;
    // The unwrapping period on each axis is the current workload's extended scale on that axis.
    const float period[2] = {current.extendedScale[0], current.extendedScale[1]};
    for (std::size_t k = 0; k < n; k++) {
        for (std::size_t c = 0; c < 2; c++) {
            const std::size_t at = 2 * (range.first + k) + c;
            const float delta = now.texcoords[at] - before.texcoords[2 * (partner.first + k) + c];
            now.texcoordVelocities[at] = unwrapped(delta, period[c]);
        }
    }
}

} // namespace Plix
