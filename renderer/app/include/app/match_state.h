#pragma once
// What the workload thread knows of the frames it pairs for interpolation:
// the camera groups of the workloads one state covers and, once matched
// against the state before it, the partner of every transform, tile and
// lookAt record (workload_interpolation.h).
//
// A state is rebuilt for every workload (buildProjectionGroups); matching
// (matchFrame) follows only when pictures are blended between frames. Both
// run on the "Plix Workload" thread alone.

#include <cstdint>
#include <span>
#include <vector>

#include "app/workload.h"
#include "app/workload_interpolation.h"
#include "presets/preset_scene.h"

namespace Plix {

class BufferUploader;
class RenderWorker;

struct ProjectionRef {
    std::uint32_t workloadIndex = 0;
    std::uint32_t framebufferPairIndex = 0;
    std::uint32_t projectionIndex = 0;

    bool operator==(const ProjectionRef&) const = default;
};

// Projections drawn with one camera; the first entry stands for the group.
using ProjectionGroup = std::vector<ProjectionRef>;

struct MatchResult {
    bool uploadsMade = false;    // velocities went to the interpolation uploader
    bool tilesChanged = false;   // some matched tile moved
    bool lookAtsChanged = false; // some lookAt record was matched
};

struct MatchState {
    // Covers the workloads of `indices`, slots of `workloads`, not matched.
    // Every perspective projection of them receives the workload's lights.
    // Only projections in use of pairs in use are grouped, and only those
    // whose view transform the frame recorded.
    void buildProjectionGroups(std::span<Workload> workloads, const std::vector<std::uint32_t>& indices);
    // Some workload of the state has the inspector's free camera on.
    bool hasDebuggerCamera(std::span<const Workload> workloads) const;
    // Pairs the state's workloads with those of `previous`, position by
    // position, writes the vertex velocities of moving geometry into the
    // current workloads and submits them to `interpolationUploader`. The
    // velocity arrays must stay unchanged until the uploader's wait().
    MatchResult matchFrame(RenderWorker* worker, std::span<Workload> workloads, const MatchState& previous,
                           BufferUploader& interpolationUploader);

    PresetScene scene;
    std::vector<WorkloadInterpolation> workloadInterpolations; // one per slot of the queue
    std::vector<ProjectionGroup> perspectiveGroups;
    std::vector<ProjectionGroup> orthographicGroups;
    std::vector<std::uint32_t> workloadIndices; // workload slots, one in practice
    std::uint8_t valid = 0;                     // matched against the previous state
};

// The projection `ref` shares the camera of the group's first entry: equal
// view and projection estimates, and, in another framebuffer pair, the same
// colour image and no different depth image. Never for a projection a group
// may not hold (buildProjectionGroups).
bool isSameCamera(std::span<const Workload> workloads, const ProjectionGroup& group, const ProjectionRef& ref);

} // namespace Plix
