#pragma once
// The blending of one picture of a workload between the previous frame
// (weight 0) and the current one (weight 1): view and projection transforms,
// with the widescreen correction of projections that fill the picture, world
// transforms, texture-tile coordinates and lookAt directions. Each pass fills
// the workload's interpolated lists from what the matching paired
// (match_state.h) and uploads them over the GPU copies of the recorded lists.
//
// Runs on the "Plix Workload" thread alone. The uploaded lists are read by
// the pass's uploader thread until its wait() returns: the workload thread
// waits for it before it records the picture.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "app/buffer_upload_request.h"
#include "app/match_state.h"

namespace Plix {

class BufferUploader;
class RenderWorker;
struct FramebufferPair;
struct Projection;

// One pass's uploader and the requests it rebuilds each picture.
struct InterpolationRecord {
    std::unique_ptr<BufferUploader> uploader;
    std::vector<BufferUploadRequest> requests;

    InterpolationRecord();
    ~InterpolationRecord();
    InterpolationRecord(const InterpolationRecord&) = delete;
    InterpolationRecord& operator=(const InterpolationRecord&) = delete;

    // A new uploader on the worker's device replaces the old one.
    void bind(RenderWorker* worker);
};

struct InterpolationContext {
    RenderWorker* worker = nullptr; // may be null: blend only, upload nothing
    std::span<Workload> workloads;
    const MatchState* current = nullptr;
    const MatchState* previous = nullptr; // none: nothing is blended
    float currentWeight = 1.0f;
    float previousWeight = 0.0f;
    float aspectScale = 1.0f; // target aspect over the console's
};

// The factor the x column of projection `projection` of `pair` (transform
// `transformIndex` of `workload`) is multiplied by: 1 / aspectScale for a
// projection the widescreen picture widens, else 1. `aspectMode` is its
// transform group's ASPECT: 0 automatic, 1 never, 2 always.
float projectionAspectFactor(const Workload& workload, const FramebufferPair& pair, const Projection& projection,
                             std::uint32_t transformIndex, std::uint8_t aspectMode, float aspectScale);

// Each pass blends into the workloads' lists, then, with a worker and a
// record, uploads them through the record's uploader.
void interpolateViewProjections(const InterpolationContext& context, InterpolationRecord* record);
void interpolateWorldTransforms(const InterpolationContext& context, InterpolationRecord* record);
void interpolateTiles(const InterpolationContext& context, InterpolationRecord* record);
void interpolateLookAts(const InterpolationContext& context, InterpolationRecord* record);

} // namespace Plix
