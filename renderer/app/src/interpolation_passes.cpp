// The four interpolation passes of a picture and their uploads.

#include "app/interpolation_passes.h"

#include <algorithm>
#include <cmath>

#include "app/buffer_uploader.h"
#include "app/frame_lookups.h"
#include "app/render_worker.h"

namespace Plix {

namespace {

using Tarvis::RenderBufferFlags;

// The rotation is blended along the great arc.
constexpr bool kSpherical = true;

// Indexes the six lists of interpolatedViewProjections. The current lists hold the pose at
// currentWeight and the previous lists the pose at previousWeight. Each ViewProjections entry is
// the view times the projection of the same transform index.
enum ViewList : std::size_t {
    CurrentViews,
    CurrentProjections,
    CurrentViewProjections,
    PreviousViews,
    PreviousProjections,
    PreviousViewProjections,
};

// Entry (row, column) of the result is entry (column, row) of the source.
Matrix transposed(const Matrix& matrix) {
    Matrix result;
    for (int row = 0; row < 4; row++) {
        for (int column = 0; column < 4; column++)
            result.at(row, column) = matrix.at(column, row);
    }
    return result;
}

// The transpose of the inverse keeps transformed normals perpendicular to surfaces, even under
// non-uniform scale.
Matrix normalTransform(const Matrix& world) { return transposed(inverseMatrix(world)); }

// Multiplies column 0 of every row by factor. For example, factor 0.75 turns an entry of 2.0 into
// 1.5. The matrix is taken by value, so the caller's matrix is not changed.
Matrix withXColumnScaled(Matrix matrix, float factor) {
    for (int row = 0; row < 4; row++)
        matrix.at(row, 0) *= factor;
    return matrix;
}

// The matching's records of slot `w`, when it paired that workload with one
// of the previous frame.
const WorkloadInterpolation* interpolatedRecords(const InterpolationContext& context, std::uint32_t w) {
    // With no previous frame there is nothing to blend toward, so every pass treats the workload
    // as unmatched.
    if (context.previous == nullptr) return nullptr;
    const std::vector<WorkloadInterpolation>& records = context.current->workloadInterpolations;
    // The slot must exist and the matching must have marked it valid.
    if (w >= records.size() || records[w].valid == 0) return nullptr;
    return &records[w];
}

// Queues the whole list, from offset 0 with its element count and element size, for upload into
// target.
template <typename T>
void addRequest(InterpolationRecord& record, const std::vector<T>& list, UploadBufferPair& target,
                RenderBufferFlags flags) {
    record.requests.push_back({list.data(), 0, list.size(), sizeof(T), flags, {}, &target});
}

// Does nothing without a record, a worker or an uploader; the uploader only exists after bind.
void submit(const InterpolationContext& context, InterpolationRecord* record) {
    if (record == nullptr || context.worker == nullptr || record->uploader == nullptr) return;
    record->uploader->submit(context.worker, record->requests);
}

// Writes entry t of all six lists for one projection. When no usable previous pose exists, the
// current and previous entries are both the current pose.
void interpolateProjection(const InterpolationContext& context, const ProjectionRef& ref, std::uint32_t groupIndex) {
    Workload& workload = context.workloads[ref.workloadIndex];
    DrawData& data = workload.drawData;
    const FramebufferPair& pair = workload.framebufferPairs[ref.framebufferPairIndex];
    const Projection& projection = pair.projections[ref.projectionIndex];
    // A projection with an empty scissor area draws nothing. Its entries keep the plain copies
    // made by interpolateViewProjections.
    if (projection.scissorArea.isEmpty()) return;
    const std::uint32_t t = projection.transformIndex;
    if (!hasViewTransform(data, t)) return;

    const TransformInterpolation* source = nullptr;
    const Matrix* previousView = nullptr;
    const Matrix* previousProjection = nullptr;
    const WorkloadInterpolation* records = interpolatedRecords(context, ref.workloadIndex);
    // Blending needs three things: a matched record for this workload, no debugger camera on the
    // workload, and a matched record for view transform t.
    if (records != nullptr && workload.debuggerCamera.enabled == 0 && t < records->viewInterpolations.size() &&
        records->viewInterpolations[t].matched != 0) {
        const TransformInterpolation& candidate = records->viewInterpolations[t];
        const DrawData& before = context.workloads[records->previousWorkloadIndex].drawData;
        // The previous index must also name a view transform that the previous workload recorded.
        // Otherwise source stays null and no motion is shown.
        if (hasViewTransform(before, candidate.previousIndex)) {
            source = &candidate;
            previousView = &before.viewEstimates[candidate.previousIndex];
            previousProjection = &before.projectionEstimates[candidate.previousIndex];
        }
    }

    const TransformGroup* group = viewTransformGroup(data, t);
    const std::uint8_t aspectMode = group != nullptr ? group->aspect : 0;
    const float factor = projectionAspectFactor(workload, pair, projection, t, aspectMode, context.aspectScale);

    // These lists were sized by interpolateViewProjections, so index t is in range.
    std::array<std::vector<Matrix>, 6>& lists = data.interpolatedViewProjections;
    Matrix view = data.viewEstimates[t];
    Matrix current = data.projectionEstimates[t];
    const FreeCamera& camera = workload.debuggerCamera;
    // The debugger camera replaces view and projection only for perspective projections whose
    // group index equals its viewGroup.
    if (camera.enabled != 0 && projection.type == Projection::Perspective && camera.viewGroup == groupIndex) {
        view = camera.view;
        current = camera.projection;
    }
    // The factor is applied before the copies below, so the current and previous entries share the
    // same widening.
    current = withXColumnScaled(current, factor);

    Matrix previousViewNow = view;
    Matrix previousProjectionNow = current;
    Matrix currentView = view;
    Matrix currentProjection = current;
    if (source != nullptr) {
        // The same record evaluates both poses between the previous and the current view: one at
        // previousWeight and one at currentWeight.
        previousViewNow = source->interpolate(context.previousWeight, *previousView, view, kSpherical);
        currentView = source->interpolate(context.currentWeight, *previousView, view, kSpherical);
        // The projection is blended only when the matching flagged translation or rotation. The
        // previous projection gets the same factor first, so like is blended with like. For
        // example, currentWeight 0.5 gives the midpoint of the two projections.
        if (source->translationFlag != 0 || source->rotationFlag != 0) {
            const Matrix before = withXColumnScaled(*previousProjection, factor);
            currentProjection = lerpMatrix(before, current, context.currentWeight);
            previousProjectionNow = lerpMatrix(before, current, context.previousWeight);
        }
    }
    lists[CurrentViews][t] = currentView;
    lists[CurrentProjections][t] = currentProjection;
    lists[CurrentViewProjections][t] = currentView * currentProjection;
    lists[PreviousViews][t] = previousViewNow;
    lists[PreviousProjections][t] = previousProjectionNow;
    lists[PreviousViewProjections][t] = previousViewNow * previousProjectionNow;
}

} // namespace

InterpolationRecord::InterpolationRecord() = default;
InterpolationRecord::~InterpolationRecord() = default;

// Creates the uploader from the worker's device. Until this runs, submit skips the record.
void InterpolationRecord::bind(RenderWorker* worker) { uploader = std::make_unique<BufferUploader>(worker->device); }

// Mode 2 always returns 1/aspectScale and mode 1 always returns 1. Any other mode decides from the
// viewport, and returns 1/aspectScale only for a projection that spans the picture. For example,
// aspectScale 1.25 gives 0.8.
float projectionAspectFactor(const Workload& workload, const FramebufferPair& pair, const Projection& projection,
                             std::uint32_t transformIndex, std::uint8_t aspectMode, float aspectScale) {
    const float corrected = 1.0f / aspectScale;
    if (aspectMode == 2) return corrected;
    if (aspectMode == 1) return 1.0f;
    const DrawData& data = workload.drawData;
    const std::uint32_t t = transformIndex;
    // If any per-transform list is too short for t, the projection is not widened.
    if (t >= data.rspViewports.size() || t >= data.clipRatios.size() || t >= data.viewportOrigins.size())
        return 1.0f;
    const RSPViewport& viewport = data.rspViewports[t];
    const ClipRatios& clip = data.clipRatios[t];
    // Each edge is translate minus ratio times scale, times 4 and rounded. For example, translate
    // 160, scale 80 and ratio -2 give (160 + 160) * 4 = 1280.
    const auto edge = [](float translate, std::int16_t ratio, float scale) {
        return static_cast<std::int32_t>(std::lroundf((translate - static_cast<float>(ratio) * scale) * 4.0f));
    };
    const std::int32_t x0 = edge(viewport.translate.x, clip[0], viewport.scale.x);
    const std::int32_t y0 = edge(viewport.translate.y, clip[1], viewport.scale.y);
    const std::int32_t x1 = edge(viewport.translate.x, clip[2], viewport.scale.x);
    const std::int32_t y1 = edge(viewport.translate.y, clip[3], viewport.scale.y);
    // min and max keep the rectangle well-formed whatever the signs of the ratios and scales.
    const FixedRect viewportRect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
    const FixedRect area = projection.scissorArea.intersection(viewportRect);
    // Only a picture-filling, landscape projection without the game's own
    // origin shift is widened; anything narrower is a HUD or an inset.
    const bool fills = !area.isEmpty() && area.ulx <= pair.scissorUnion.ulx && area.lrx >= pair.scissorUnion.lrx &&
                       data.viewportOrigins[t] == 0x800 && area.width(true, true) > area.height(true, true);
    return fills ? corrected : 1.0f;
}

// First the lists are reset to plain copies, so transforms that no projection reaches still hold
// their recorded values. Next every grouped projection is blended. Last, only the current
// view-projections are uploaded.
void interpolateViewProjections(const InterpolationContext& context, InterpolationRecord* record) {
    const MatchState& state = *context.current;
    for (std::uint32_t w : state.workloadIndices) {
        DrawData& data = context.workloads[w].drawData;
        std::array<std::vector<Matrix>, 6>& lists = data.interpolatedViewProjections;
        // The copies also size each list to the estimates, which interpolateProjection indexes by
        // transform.
        lists[CurrentViews] = data.viewEstimates;
        lists[PreviousViews] = data.viewEstimates;
        lists[CurrentProjections] = data.projectionEstimates;
        lists[PreviousProjections] = data.projectionEstimates;
        lists[CurrentViewProjections] = data.viewProjTransforms;
        lists[PreviousViewProjections] = data.viewProjTransforms;
    }
    // g counts from 0 within each list separately. The debugger camera's viewGroup is compared
    // with it only for perspective projections.
    for (const std::vector<ProjectionGroup>* groups : {&state.perspectiveGroups, &state.orthographicGroups}) {
        for (std::uint32_t g = 0; g < groups->size(); g++) {
            for (const ProjectionRef& ref : (*groups)[g])
                interpolateProjection(context, ref, g);
        }
    }
    // Without a record the lists are still computed but nothing is uploaded.
    if (record == nullptr) return;
    record->requests.clear();
    for (std::uint32_t w : state.workloadIndices) {
        Workload& workload = context.workloads[w];
        // Only the current view-projections go to the GPU; the other five lists stay on the CPU
        // side.
        addRequest(*record, workload.drawData.interpolatedViewProjections[CurrentViewProjections],
                   workload.drawBuffers.viewProjTransforms, RenderBufferFlags::STORAGE);
    }
    submit(context, record);
}

// Rebuilds the current, previous and normal world-transform lists of every workload, then uploads
// all three per workload.
void interpolateWorldTransforms(const InterpolationContext& context, InterpolationRecord* record) {
    const MatchState& state = *context.current;
    for (std::uint32_t w : state.workloadIndices) {
        DrawData& data = context.workloads[w].drawData;
        data.previousWorldTransforms.clear();
        data.normalTransforms.clear();
        data.currentWorldTransforms.clear();
        const WorkloadInterpolation* records = interpolatedRecords(context, w);
        // For an unmatched workload only normals are computed. The current and previous lists stay
        // empty, and the upload below sends worldTransforms in their place.
        if (records == nullptr) {
            for (const Matrix& world : data.worldTransforms)
                data.normalTransforms.push_back(normalTransform(world));
            continue;
        }
        const DrawData& before = context.workloads[records->previousWorkloadIndex].drawData;
        for (std::size_t i = 0; i < data.worldTransforms.size(); i++) {
            const Matrix& world = data.worldTransforms[i];
            const TransformInterpolation* source =
                i < records->worldInterpolations.size() ? &records->worldInterpolations[i] : nullptr;
            // A partner is used only if it is matched and its index is within the previous
            // workload's world transforms.
            if (source != nullptr && source->matched != 0 && source->previousIndex < before.worldTransforms.size()) {
                const Matrix& previous = before.worldTransforms[source->previousIndex];
                // Normals come from the blended matrix, so shading follows the pose that is drawn.
                const Matrix current = source->interpolate(context.currentWeight, previous, world, kSpherical);
                data.currentWorldTransforms.push_back(current);
                data.normalTransforms.push_back(normalTransform(current));
                data.previousWorldTransforms.push_back(
                    source->interpolate(context.previousWeight, previous, world, kSpherical));
            } else {
                // Without a partner the object shows no motion.
                data.currentWorldTransforms.push_back(world);
                data.normalTransforms.push_back(normalTransform(world));
                data.previousWorldTransforms.push_back(world);
            }
        }
    }
    if (record == nullptr) return;
    record->requests.clear();
    for (std::uint32_t w : state.workloadIndices) {
        Workload& workload = context.workloads[w];
        DrawData& data = workload.drawData;
        DrawBuffers& buffers = workload.drawBuffers;
        // The same test as in the loop above, so the upload picks exactly the lists that loop
        // filled.
        const bool interpolated = interpolatedRecords(context, w) != nullptr;
        addRequest(*record, interpolated ? data.currentWorldTransforms : data.worldTransforms, buffers.worldTransforms,
                   RenderBufferFlags::STORAGE);
        addRequest(*record, interpolated ? data.previousWorldTransforms : data.worldTransforms,
                   buffers.previousWorldTransforms, RenderBufferFlags::STORAGE);
        addRequest(*record, data.normalTransforms, buffers.normalTransforms, RenderBufferFlags::STORAGE);
    }
    submit(context, record);
}

// Matched tile coordinates move from tile.base toward the recorded value by currentWeight. For
// example, base 10, recorded 30 and weight 0.25 give 10 + 20 * 0.25 = 15. Weight 1 gives the
// recorded value.
void interpolateTiles(const InterpolationContext& context, InterpolationRecord* record) {
    const MatchState& state = *context.current;
    if (record != nullptr) record->requests.clear();
    for (std::uint32_t w : state.workloadIndices) {
        const WorkloadInterpolation* records = interpolatedRecords(context, w);
        // Unmatched workloads are neither rewritten nor uploaded by this pass.
        if (records == nullptr) continue;
        Workload& workload = context.workloads[w];
        DrawData& data = workload.drawData;
        // Copying first lets unmatched tiles keep their recorded values. The loop also bounds i by
        // both lists.
        data.interpolatedTileParams = data.tileParams;
        for (std::size_t i = 0; i < data.interpolatedTileParams.size() && i < records->tileInterpolations.size(); i++) {
            const TileInterpolation& tile = records->tileInterpolations[i];
            if (tile.matched == 0) continue;
            DrawCallTileParams& params = data.interpolatedTileParams[i];
            float* coordinates[4] = {&params.uls, &params.ult, &params.lrs, &params.lrt};
            for (int k = 0; k < 4; k++)
                *coordinates[k] = tile.base[k] + (*coordinates[k] - tile.base[k]) * context.currentWeight;
        }
        if (record != nullptr)
            addRequest(*record, data.interpolatedTileParams, workload.drawBuffers.tileParams,
                       RenderBufferFlags::STORAGE);
    }
    // Submits only when at least one workload queued a request.
    if (record != nullptr && !record->requests.empty()) submit(context, record);
}

// Each matched look-at has `behind` times its recorded delta taken off its x and y vectors. For
// example, currentWeight 0.25 gives behind 0.75, and a delta of 0.4 takes 0.3 off. Weight 1 leaves
// the recorded vectors as they are. The z components are left unchanged.
void interpolateLookAts(const InterpolationContext& context, InterpolationRecord* record) {
    const MatchState& state = *context.current;
    if (record != nullptr) record->requests.clear();
    const float behind = 1.0f - context.currentWeight;
    for (std::uint32_t w : state.workloadIndices) {
        const WorkloadInterpolation* records = interpolatedRecords(context, w);
        if (records == nullptr) continue;
        Workload& workload = context.workloads[w];
        DrawData& data = workload.drawData;
        data.interpolatedLookAts = data.lookAts;
        for (std::size_t i = 0; i < data.interpolatedLookAts.size() && i < records->lookAtInterpolations.size(); i++) {
            const LookAtInterpolation& turn = records->lookAtInterpolations[i];
            if (turn.matched == 0) continue;
            RSPLookAt& lookAt = data.interpolatedLookAts[i];
            lookAt.x = {lookAt.x.x - behind * turn.deltaX.x, lookAt.x.y - behind * turn.deltaX.y,
                        lookAt.x.z - behind * turn.deltaX.z};
            lookAt.y = {lookAt.y.x - behind * turn.deltaY.x, lookAt.y.y - behind * turn.deltaY.y,
                        lookAt.y.z - behind * turn.deltaY.z};
        }
        if (record != nullptr)
            addRequest(*record, data.interpolatedLookAts, workload.drawBuffers.lookAts, RenderBufferFlags::STORAGE);
    }
    if (record != nullptr && !record->requests.empty()) submit(context, record);
}

} // namespace Plix
