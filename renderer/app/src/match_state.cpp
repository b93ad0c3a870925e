/*
 * Groups each frame's projections by camera, gives perspective projections their workload's
 * lights, and matches a frame against the previous one. buildProjectionGroups runs first for a
 * frame: it clears the interpolation records and leaves the state invalid. matchFrame then pairs
 * workloads by their position in workloadIndices, matches world transforms by equal ids, and pairs
 * projection groups of the same kind by nearest camera. Finally it uploads the position and
 * texcoord velocities of each workload whose flags were set. A thread-local scratch keeps
 * candidate lists and flags between calls so their storage is reused. The interpolation passes
 * later read workloadInterpolations.
 */
#include "app/match_state.h"

#include <algorithm>
#include <vector>

#include "app/buffer_uploader.h"
#include "app/frame_lookups.h"
#include "app/group_pair_matching.h"
#include "app/world_transform_matching.h"

namespace Plix {

namespace {

using Tarvis::RenderBufferFlags;
using Tarvis::RenderFormat;

// A view, or a projection, within this matrixDistance of the group's first member counts as the
// same camera.
constexpr float kSameCamera = 1e-6f;

// No bounds checks are made here; callers check the ref with isGroupable first.
const FramebufferPair& refPair(std::span<const Workload> workloads, const ProjectionRef& ref) {
    return workloads[ref.workloadIndex].framebufferPairs[ref.framebufferPairIndex];
}

const Projection& refProjection(std::span<const Workload> workloads, const ProjectionRef& ref) {
    return refPair(workloads, ref).projections[ref.projectionIndex];
}

// What the groups may hold: a projection in use of a pair in use, whose view
// transform the frame recorded. Counts past the lists count nothing.
bool isGroupable(std::span<const Workload> workloads, const ProjectionRef& ref) {
    if (ref.workloadIndex >= workloads.size()) return false;
    const Workload& workload = workloads[ref.workloadIndex];
    // The index must be within both the declared count and the vector, since the vector can be
    // longer than the count.
    if (ref.framebufferPairIndex >= workload.framebufferPairCount ||
        ref.framebufferPairIndex >= workload.framebufferPairs.size())
        return false;
    const FramebufferPair& pair = workload.framebufferPairs[ref.framebufferPairIndex];
    if (ref.projectionIndex >= pair.projectionCount || ref.projectionIndex >= pair.projections.size()) return false;
    return hasViewTransform(workload.drawData, pair.projections[ref.projectionIndex].transformIndex);
}

// A pair uses depth if it reads or writes it.
bool usesDepth(const FramebufferPair& pair) { return pair.depthRead != 0 || pair.depthWrite != 0; }

// Records past the count keep what earlier frames left there; the list never
// shrinks.
void appendLight(Projection& projection, const PresetLight& light) {
    projection.lightCount += 1;
    const std::size_t count = projection.lightCount;
    // Reserving twice the needed count means later appends seldom reallocate.
    if (projection.lights.capacity() < count) projection.lights.reserve(2 * count);
    if (projection.lights.size() < count) projection.lights.resize(count);
    projection.lights[count - 1] = light;
}

// One possible pairing of a current group index with a previous one, scored by the camera distance
// between their first members.
struct GroupCandidate {
    std::uint32_t current = 0;
    std::uint32_t previous = 0;
    float distance = 0.0f;
};

// FrameScratch of the workload thread, emptied by every use.
struct FrameScratch {
    UploadFlagMap uploadFlags;
    std::vector<BufferUploadRequest> requests;
    std::vector<GroupCandidate> candidates;
    std::vector<bool> currentTaken;
    std::vector<bool> previousTaken;
};

FrameScratch& frameScratch() {
    // There is one scratch per thread, so concurrent workload threads never share it. Its vectors
    // keep their capacity between frames.
    thread_local FrameScratch kept;
    return kept;
}

// The sum of the view distance and the projection distance between the two refs' transforms.
float cameraDistance(std::span<const Workload> workloads, const ProjectionRef& a, const ProjectionRef& b) {
    const DrawData& first = workloads[a.workloadIndex].drawData;
    const DrawData& second = workloads[b.workloadIndex].drawData;
    const std::uint32_t s = refProjection(workloads, a).transformIndex;
    const std::uint32_t t = refProjection(workloads, b).transformIndex;
    return matrixDistance(first.viewEstimates[s], second.viewEstimates[t]) +
           matrixDistance(first.projectionEstimates[s], second.projectionEstimates[t]);
}

// Every current group goes with the nearest previous group left, however
// far it is; equal distances go to the lower indices.
void pairProjectionGroups(GroupPairContext& context, const std::vector<ProjectionGroup>& currentGroups,
                          const std::vector<ProjectionGroup>& previousGroups) {
    FrameScratch& kept = frameScratch();
    kept.candidates.clear();
    // Every pair of groups is scored. For example, 3 current and 2 previous groups give 6
    // candidates.
    for (std::uint32_t i = 0; i < currentGroups.size(); i++) {
        for (std::uint32_t j = 0; j < previousGroups.size(); j++) {
            kept.candidates.push_back(
                {i, j, cameraDistance(context.workloads, currentGroups[i].front(), previousGroups[j].front())});
        }
    }
    kept.currentTaken.assign(currentGroups.size(), false);
    kept.previousTaken.assign(previousGroups.size(), false);
    // A stable sort keeps ties in insertion order, which is by current index and then by previous
    // index, so the lower indices win.
    std::stable_sort(kept.candidates.begin(), kept.candidates.end(),
                     [](const GroupCandidate& a, const GroupCandidate& b) { return a.distance < b.distance; });
    // Greedy: walking from nearest to farthest, each group is used at most once. Current groups
    // left over when the previous groups run out stay unpaired.
    for (const GroupCandidate& candidate : kept.candidates) {
        if (kept.currentTaken[candidate.current] || kept.previousTaken[candidate.previous]) continue;
        matchProjectionGroupPair(context, currentGroups[candidate.current], previousGroups[candidate.previous]);
        kept.currentTaken[candidate.current] = true;
        kept.previousTaken[candidate.previous] = true;
    }
}

// The velocities go where the full sync put the arrays, in the same form.
void addVelocityRequest(std::vector<BufferUploadRequest>& requests, const std::vector<float>& velocities,
                        UploadBufferPair& target) {
    requests.push_back({velocities.data(),
                        0,
                        velocities.size(),
                        sizeof(float),
                        RenderBufferFlags::FORMATTED,
                        {RenderFormat::R32_FLOAT},
                        &target});
}

} // namespace

// The ref joins a group only if its camera equals that of the group's first member. When the two
// come from different pairs, their framebuffers must also agree.
bool isSameCamera(std::span<const Workload> workloads, const ProjectionGroup& group, const ProjectionRef& ref) {
    if (group.empty()) return false;
    const ProjectionRef& first = group.front();
    if (!isGroupable(workloads, ref) || !isGroupable(workloads, first)) return false;
    if (ref.workloadIndex != first.workloadIndex || ref.framebufferPairIndex != first.framebufferPairIndex) {
        const FramebufferPair& a = refPair(workloads, ref);
        const FramebufferPair& b = refPair(workloads, first);
        // Depth addresses are compared only when both pairs use depth.
        if (usesDepth(a) && usesDepth(b) && a.depthAddress != b.depthAddress) return false;
        if (a.colorAddress != b.colorAddress || a.colorFormat != b.colorFormat ||
            a.colorPixelSize != b.colorPixelSize || a.colorWidth != b.colorWidth)
            return false;
    }
    const DrawData& mine = workloads[ref.workloadIndex].drawData;
    const DrawData& theirs = workloads[first.workloadIndex].drawData;
    const std::uint32_t s = refProjection(workloads, ref).transformIndex;
    const std::uint32_t t = refProjection(workloads, first).transformIndex;
    // Both the view and the projection must lie within kSameCamera.
    if (matrixDistance(mine.viewEstimates[s], theirs.viewEstimates[t]) > kSameCamera) return false;
    return matrixDistance(mine.projectionEstimates[s], theirs.projectionEstimates[t]) <= kSameCamera;
}

// Rebuilds the groups for the workloads in indices and marks the state invalid until matchFrame
// runs.
void MatchState::buildProjectionGroups(std::span<Workload> workloads, const std::vector<std::uint32_t>& indices) {
    valid = 0;
    perspectiveGroups.clear();
    orthographicGroups.clear();
    workloadIndices = indices;
    const std::span<const Workload> readOnly = workloads;
    for (std::uint32_t w : indices) {
        const Workload& workload = workloads[w];
        for (std::uint32_t p = 0; p < workload.framebufferPairCount && p < workload.framebufferPairs.size(); p++) {
            const FramebufferPair& pair = workload.framebufferPairs[p];
            for (std::uint32_t k = 0; k < pair.projectionCount && k < pair.projections.size(); k++) {
                const std::uint32_t type = pair.projections[k].type;
                std::vector<ProjectionGroup>* groups = type == Projection::Perspective    ? &perspectiveGroups
                                                       : type == Projection::Orthographic ? &orthographicGroups
                                                                                          : nullptr;
                const ProjectionRef ref{w, p, k};
                // A projection of a view transform the frame did not record
                // has no camera to group or match by.
                if (groups == nullptr || !isGroupable(readOnly, ref)) continue;
                // Linear search: the projection joins the first group whose first member has the
                // same camera, and otherwise starts a new group.
                auto same = std::find_if(groups->begin(), groups->end(), [&](const ProjectionGroup& group) {
                    return isSameCamera(readOnly, group, ref);
                });
                if (same != groups->end()) {
                    same->push_back(ref);
                } else {
                    groups->push_back({ref});
                }
            }
        }
    }
    // Resets the scene to its default before lights are handed out again.
    scene = PresetScene();
    for (const ProjectionGroup& group : perspectiveGroups) {
        for (const ProjectionRef& ref : group) {
            Workload& workload = workloads[ref.workloadIndex];
            Projection& projection =
                workload.framebufferPairs[ref.framebufferPairIndex].projections[ref.projectionIndex];
            // Nothing else gives a projection lights: a replayed workload,
            // rebuilt once per replay, gets the frame's own again, not more.
            projection.lightCount = 0;
            for (const PresetLight& light : workload.lights)
                appendLight(projection, light);
        }
    }
    // Clearing before resizing leaves every slot default-built, so no record from an earlier frame
    // survives.
    workloadInterpolations.clear();
    workloadInterpolations.resize(workloads.size());
}

bool MatchState::hasDebuggerCamera(std::span<const Workload> workloads) const {
    // True if any listed workload has its debugger camera enabled.
    return std::any_of(workloadIndices.begin(), workloadIndices.end(),
                       [&](std::uint32_t w) { return workloads[w].debuggerCamera.enabled != 0; });
}

// Returns which kinds of data changed and whether velocity uploads were submitted.
MatchResult MatchState::matchFrame(RenderWorker* worker, std::span<Workload> workloads, const MatchState& previous,
                                   BufferUploader& interpolationUploader) {
    FrameScratch& kept = frameScratch();
    GroupPairContext context{workloads, *this, previous, kept.uploadFlags};
    valid = 1;
    kept.uploadFlags.clear();
    // The records only grow here, so slots that buildProjectionGroups sized are kept.
    if (workloadInterpolations.size() < workloads.size()) workloadInterpolations.resize(workloads.size());

    // Workloads pair by position: the i-th current with the i-th previous. Extra workloads on the
    // longer side are left unmatched.
    const std::size_t positions = std::min(workloadIndices.size(), previous.workloadIndices.size());
    for (std::size_t i = 0; i < positions; i++) {
        const std::uint32_t w = workloadIndices[i];
        const std::uint32_t v = previous.workloadIndices[i];
        Workload& current = workloads[w];
        const Workload& before = workloads[v];
        WorkloadInterpolation& records = workloadInterpolations[w];
        records.prepare(current, before, v);
        buildTransformIdMap(current);
        const WorkloadInterpolation* previousRecords = nullptr;
        // The previous frame's records are passed on only if that state was matched and the slot
        // is valid.
        if (previous.valid && v < previous.workloadInterpolations.size() && previous.workloadInterpolations[v].valid)
            previousRecords = &previous.workloadInterpolations[v];

        // Explicit ids: equal ids pair in index order, the first current with
        // the first previous.
        UploadFlags flags;
        auto now = current.transformsById.begin();
        auto then = before.transformsById.begin();
        // Walks both collections in step, each time advancing the side with the smaller id. Ids
        // found on only one side are skipped.
        while (now != current.transformsById.end() && then != before.transformsById.end()) {
            if (now->first < then->first) {
                ++now;
            } else if (then->first < now->first) {
                ++then;
            } else {
                matchWorldTransform(current, before, records, previousRecords, now->second, then->second, flags);
                ++now;
                ++then;
            }
        }
        if (flags.any()) kept.uploadFlags[w] |= flags;
        // Ungrouped world transforms lose any match made above and so show no motion.
        for (std::uint32_t t : current.ungroupedWorldTransforms)
            records.worldInterpolations[t] = TransformInterpolation();
    }

    // Perspective groups pair only with perspective groups, and orthographic only with
    // orthographic.
    pairProjectionGroups(context, perspectiveGroups, previous.perspectiveGroups);
    pairProjectionGroups(context, orthographicGroups, previous.orthographicGroups);

    MatchResult result;
    result.tilesChanged = context.tilesChanged;
    result.lookAtsChanged = context.lookAtsChanged;
    // With no flags set, nothing is uploaded and uploadsMade stays false.
    if (kept.uploadFlags.empty()) return result;
    kept.requests.clear();
    for (const auto& [w, flags] : kept.uploadFlags) {
        Workload& workload = workloads[w];
        if (flags.positions != 0)
            addVelocityRequest(kept.requests, workload.drawData.positionVelocities,
                               workload.drawBuffers.positionVelocities);
        if (flags.texcoords != 0)
            addVelocityRequest(kept.requests, workload.drawData.texcoordVelocities,
                               workload.drawBuffers.texcoordVelocities);
    }
    // All velocity requests of the frame go out in one submit.
    interpolationUploader.submit(worker, kept.requests);
    result.uploadsMade = true;
    return result;
}

} // namespace Plix
