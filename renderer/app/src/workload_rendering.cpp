// The drawing of one picture of a workload on the workload thread: render
// targets prepared per framebuffer pair, the frame's operations, and the
// recording through the framebuffer renderer.

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/buffer_uploader.h"
#include "app/render_worker.h"
#include "app/shared_resources.h"
#include "app/workload_queue.h"
#include "targets/dirty_copy.h"
#include "targets/framebuffer_manager.h"
#include "targets/framebuffer_renderer.h"
#include "targets/gpu_tile.h"
#include "targets/raster_command.h"
#include "targets/render_framebuffer_cache.h"
#include "targets/render_target.h"
#include "targets/shader_library.h"
#include "targets/vertex_passes.h"
#include "textures/texture_cache.h"

namespace Plix {

// The state of one framebuffer pair for one workload. prepareFramebufferPair rebuilds it each time
// it is needed: while targets are resized, while pairs are registered with the framebuffer
// renderer, and again while each pair is recorded. A pointer is null where the pair has no image
// of that kind, and the matching key is then left default-constructed.
struct WorkloadQueue::PreparedPair {
    Framebuffer* color = nullptr;
    Framebuffer* depth = nullptr;
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    RenderTargetKey colorKey;
    RenderTargetKey depthKey;
    std::uint32_t width = 0; // console pixels
    std::uint32_t height = 0;
    std::uint32_t targetWidth = 0; // the targets' size
    std::uint32_t targetHeight = 0;
    // The scale after the halving for tall framebuffers; this is what is stored on the owning
    // target and passed to the renderer.
    ResolutionScale scale;
    std::int32_t misalignment = 0;
};

// Returns false when the pair's color draw area is empty, leaving `prepared` as it was; callers
// must not read `prepared` then. Otherwise it fetches the pair's framebuffers and render targets,
// sizes the targets, and records the scale on the target that owns it. Each call also flags depth
// framebuffers as used for depth and overwrites the owner's scale fields.
bool WorkloadQueue::prepareFramebufferPair(const Workload& workload, std::uint32_t pairIndex,
                                           const WorkloadParams& params, PreparedPair& prepared) {
    SharedResources& shared = *links.sharedResources;
    const FramebufferPair& pair = workload.framebufferPairs[pairIndex];
    if (pair.colorDrawArea.isEmpty()) return false;

    prepared = PreparedPair();
    ResolutionScale scale{params.resolutionScale[0], params.resolutionScale[1]};
    std::uint32_t downsample = params.downsampleMultiplier;
    prepared.width = pair.colorWidth;
    // The height runs to the bottom of the color draw area, clamped at zero.
    prepared.height = static_cast<std::uint32_t>(std::max(pair.colorDrawArea.bottom(true), 0));

    // A framebuffer much taller than the view (a picture drawn in halves, or
    // a tall scratch image) is drawn at half the scale, so it does not cost
    // four times the pixels.
    const std::uint32_t viewHeight = workload.viewSize[1];
    // With a view 240 rows high the threshold is 360, and an unknown view height also falls back
    // to 360. A 480-row framebuffer at scale 4 then drops to scale 2 and a downsample of 4 drops
    // to 2, while a downsample of 2 or 3 drops to 1.
    const std::uint32_t tall = viewHeight == 0 ? 360 : viewHeight * 3 / 2;
    // Requiring a vertical scale of at least 2 keeps the halved vertical scale at 1 or more; the
    // clamps guard the horizontal axis, which may be below 2.
    if (prepared.height >= tall && scale.y >= 2.0f) {
        scale.x = std::max(scale.x / 2.0f, 1.0f);
        scale.y = std::max(scale.y / 2.0f, 1.0f);
        downsample = downsample < 3 ? 1 : downsample / 2;
    }

    FramebufferManager& manager = shared.framebufferManager;
    RenderTargetManager& targets = shared.renderTargetManager;
    if (pair.depthRead || pair.depthWrite || pair.depthClear) {
        // A depth-clear pair has its depth image at the color address, and no color framebuffer is
        // fetched below, so the pair has depth only.
        const std::uint32_t address = pair.depthClear ? pair.colorAddress : pair.depthAddress;
        prepared.depth = &manager.get(address, 2, prepared.width, prepared.height);
        prepared.depth->usedAsDepth = true;
        prepared.depthKey = RenderTargetKey(address, prepared.width, 2, RenderTargetKey::kDepth);
        // The target manager may return null; every later use checks for it.
        prepared.depthTarget = targets.get(prepared.depthKey);
    }
    if (!pair.depthClear) {
        prepared.color = &manager.get(pair.colorAddress, pair.colorPixelSize, prepared.width, prepared.height);
        prepared.colorKey =
            RenderTargetKey(pair.colorAddress, prepared.width, pair.colorPixelSize, RenderTargetKey::kColor);
        prepared.colorTarget = targets.get(prepared.colorKey);
    }

    RenderTarget::computeEvenWidthScale(prepared.width, scale);
    const ScaledSize scaled = RenderTarget::computeScaledSize(prepared.width, prepared.height, scale);
    prepared.scale = scale;
    prepared.misalignment = scaled.misalignment;
    prepared.targetWidth = scaled.width;
    prepared.targetHeight = scaled.height;
    // Targets never shrink here, because a pair whose existing target is larger keeps that size. A
    // scaled size of 640x480 with a color target already 1280x480 gives 1280x480.
    for (const RenderTarget* target : {prepared.colorTarget, prepared.depthTarget}) {
        if (target == nullptr) continue;
        prepared.targetWidth = std::max(prepared.targetWidth, target->width);
        prepared.targetHeight = std::max(prepared.targetHeight, target->height);
    }

    // The scale settings live on one target per pair, the color target when there is one.
    RenderTarget* owner = prepared.colorTarget != nullptr ? prepared.colorTarget : prepared.depthTarget;
    if (owner != nullptr) {
        owner->resolutionScale = scale;
        owner->downsampleMultiplier = downsample;
        owner->misalignX = scaled.misalignment;
        // The complement is the rounded vertical scale minus the misalignment, so a scale of 3
        // with misalignment 1 gives 2; no misalignment gives 0.
        owner->misalignComplement =
            scaled.misalignment != 0
                ? static_cast<std::uint32_t>(std::lround(scale.y) - static_cast<long>(scaled.misalignment))
                : 0;
    }
    return true;
}

// Draws one picture. The interpolation passes run once, then each workload of the current match
// state is prepared, registered with the framebuffer renderer, recorded and executed before the
// next one begins. The render targets stay locked for the whole picture, and the CPU timer spans
// it.
void WorkloadQueue::processWorkload(const PictureParams& picture) {
    SharedResources& shared = *links.sharedResources;
    RenderWorker* worker = links.workloadWorker;
    const WorkloadParams& params = *picture.params;
    FramebufferManager& manager = shared.framebufferManager;
    RenderTargetManager& targets = shared.renderTargetManager;
    const MatchState& current = matchStates[currentMatchIndex];
    const MatchState& previous = matchStates[previousMatchIndex];

    std::lock_guard<std::mutex> targetsLock(shared.targetsMutex);
    rendererCpuTimer.start();

    // The view pass runs for every picture, interpolated or not: it is what
    // narrows the scene's projections for a widescreen picture, so triangles
    // keep their proportions and stay where the 4:3 rectangles put them.
    const InterpolationContext context{worker,  workloads,           &current, &previous, picture.currentWeight,
                                       picture.previousWeight, params.aspectScale};
    // Each pass run here has an uploader that the first workload waits on, so the waits added
    // later must follow the same conditions as these calls.
    interpolateViewProjections(context, &viewProjectionInterpolation);
    if (previous.valid) interpolateWorldTransforms(context, &worldInterpolation);
    if (picture.matched.tilesChanged) interpolateTiles(context, &tileInterpolation);
    if (picture.matched.lookAtsChanged) interpolateLookAts(context, &lookAtInterpolation);
    // Counters are reset once per picture, not once per workload.
    manager.resetFramebufferCounters();
    // Without multisampling the display framebuffer is drawn straight into
    // the picture's interpolation target; with it, the target receives a
    // resolve of the display pair instead.
    const bool multisampled = targets.multisampling.sampleCount >= 2;
    const bool overridden = !multisampled && picture.target != nullptr;
    // The override lasts until every workload of the picture has been drawn, and it is removed
    // only if it was set.
    if (overridden) targets.setOverride(picture.displayKey, picture.target);
    const ResolutionScale scale{params.resolutionScale[0], params.resolutionScale[1]};

    for (std::uint32_t workloadIndex : current.workloadIndices) {
        Workload& workload = workloads[workloadIndex];
        // Draw-buffer fill counters restart for each workload. The compute buffers are set up only
        // when a previous match state exists, and they take the weights current first, the reverse
        // of the draw setup.
        workload.vertexOutputBuffers.clearDrawFillCounters();
        setupDrawBuffers(*drawBufferDescriptors, {worker, &workload.drawData, &workload.drawBuffers,
                                                  &workload.vertexOutputBuffers, picture.previousWeight,
                                                  picture.currentWeight});
        if (previous.valid) {
            workload.vertexOutputBuffers.clearComputeFillCounters();
            setupComputeBuffers(*computeBufferDescriptors,
                                {worker, &workload.drawData, &workload.drawBuffers, &workload.vertexOutputBuffers,
                                 picture.currentWeight, picture.previousWeight});
        }

        // Member scratch lists, emptied for each workload.
        resizedTargets.clear();
        targetPairs.clear();
        waitList.clear();
        // A negative debug view index means all pairs; otherwise the limit is the pairs up to and
        // including that index, capped at the count. With five pairs, an index of 2 gives 3 and an
        // index of 7 gives 5.
        const std::int32_t lastPair = workload.debugViewOptions.viewFramebuffer;
        const std::uint32_t pairLimit = std::min<std::uint32_t>(
            lastPair < 0 ? workload.framebufferPairCount : static_cast<std::uint32_t>(lastPair) + 1,
            workload.framebufferPairCount);

        PreparedPair prepared;
        // First pass: fetch and size every pair's targets, so the render framebuffers built later
        // see the final sizes.
        for (std::uint32_t m = 0; m < pairLimit; m++) {
            const FramebufferPair& pair = workload.framebufferPairs[m];
            if (prepareFramebufferPair(workload, m, params, prepared)) {
                if (prepared.color != nullptr) prepared.color->changePool.reset();
                if (prepared.depth != nullptr) prepared.depth->changePool.reset();
                if (prepared.colorTarget != nullptr &&
                    prepared.colorTarget->resize(worker, prepared.targetWidth, prepared.targetHeight)) {
                    resizedTargets.insert(prepared.colorTarget);
                    // Resizing marks every row unloaded, so recording draws the whole framebuffer
                    // height from RAM into the target again.
                    prepared.color->loadedRows = 0;
                }
                if (prepared.depthTarget != nullptr) {
                    if (prepared.depthTarget->resize(worker, prepared.targetWidth, prepared.targetHeight)) {
                        resizedTargets.insert(prepared.depthTarget);
                        prepared.depth->loadedRows = 0;
                    }
                    targetPairs.emplace_back(prepared.colorTarget, prepared.depthTarget);
                } else {
                    if (depthStandIn == nullptr) {
                        depthStandIn = std::make_unique<RenderTarget>(0, RenderTarget::kDepthKind,
                                                                      targets.multisampling, targets.usesHDR);
                        depthStandIn->setupDepth(worker, prepared.targetWidth, prepared.targetHeight);
                    }
                    if (depthStandIn->resize(worker, prepared.targetWidth, prepared.targetHeight))
                        resizedTargets.insert(depthStandIn.get());
                    targetPairs.emplace_back(prepared.colorTarget, depthStandIn.get());
                }
            }
            // Operations are set up for every pair under the limit, including pairs whose draw
            // area is empty, and they see the targets resized so far.
            manager.setupOperations(worker, pair.operationsBefore, scale, targets, resizedTargets);
            manager.setupOperations(worker, pair.operationsAfter, scale, targets, resizedTargets);
        }
        for (const auto& [color, depth] : targetPairs) {
            if (color != nullptr && depth->resize(worker, color->width, color->height)) resizedTargets.insert(depth);
        }
        // Cached render framebuffers built on a resized target are dropped, so the lookups below
        // rebuild them at the new size.
        for (RenderTarget* target : resizedTargets)
            framebufferCache->removeTarget(target);

        // A negative debug draw-call index means no limit; the limit is split across the pairs
        // below.
        const std::int32_t lastDrawCall = workload.debugViewOptions.viewDrawCall;
        const std::uint32_t drawCallLimit =
            lastDrawCall < 0 ? workload.drawCallCount : static_cast<std::uint32_t>(lastDrawCall) + 1;

        TextureCache& textureCache = *links.textureCache;
        // The texture cache stays locked until this workload's GPU work has finished.
        textureCache.incrementLock();
        framebufferRenderer->updateTextureCache(textureCache);
        // Discarded framebuffers are destroyed only after the operations of every pair have been
        // set up.
        for (std::uint32_t m = 0; m < pairLimit; m++)
            manager.destroyFramebuffers(workload.framebufferPairs[m].discardedFramebuffers);
        storagePool.resetUsed();
        manager.resetFrameCounter();
        framebufferRenderer->resetFramebuffers(worker, ubershadersVisible, workload.extendedFloat,
                                               targets.multisampling);

        std::uint32_t drawCallsBefore = 0;
        // Second pass: register each non-empty pair with the framebuffer renderer in pair order.
        for (std::uint32_t m = 0; m < pairLimit; m++) {
            const FramebufferPair& pair = workload.framebufferPairs[m];
            if (!prepareFramebufferPair(workload, m, params, prepared)) continue;
            RenderTarget* depthTarget = prepared.depthTarget != nullptr ? prepared.depthTarget : depthStandIn.get();
            RenderFramebufferKey key;
            key.colorKey = prepared.colorKey;
            key.depthKey = prepared.depthTarget != nullptr ? prepared.depthKey : RenderTargetKey();
            // The interpolation target gets a key variant of its own number, so each target keeps
            // a separate cached render framebuffer.
            if (picture.target != nullptr && prepared.colorTarget == picture.target) key.variant = picture.targetNumber;
            FramebufferPairParams pairParams;
            pairParams.worker = worker;
            pairParams.framebufferEntry = framebufferCache->get(key, prepared.colorTarget, depthTarget);
            pairParams.workload = &workload;
            pairParams.pairIndex = m;
            pairParams.nativeWidth = prepared.width;
            pairParams.nativeHeight = prepared.height;
            pairParams.targetWidth = prepared.targetWidth;
            pairParams.targetHeight = prepared.targetHeight;
            pairParams.shaderCache = links.rasterShaderCache;
            pairParams.resolutionScale = {prepared.scale.x, prepared.scale.y, 1.0f, 1.0f};
            pairParams.consoleAspect = params.aspectRatio;
            pairParams.targetAspect = params.targetAspectRatio;
            pairParams.extendedAspect = params.extendedAspectFactor;
            pairParams.horizontalMisalignment = static_cast<float>(prepared.misalignment);
            pairParams.ubershadersOnly = ubershadersOnly;
            pairParams.postBlendNoise = params.postBlendNoise;
            pairParams.postBlendNoiseNegative = params.postBlendNoiseNegative;
            // The draw-call limit is spent across pairs in order. With a limit of 10 and pairs of
            // 6 and 8 draw calls, the first pair gets 6, the second gets 4, and any later pair
            // gets 0. Pairs skipped as empty add nothing to the count.
            pairParams.maxDrawCalls = drawCallLimit > drawCallsBefore ? drawCallLimit - drawCallsBefore : 0;
            pairParams.maxDrawCalls = std::min(pairParams.maxDrawCalls, pair.drawCallCount);
            framebufferRenderer->addFramebufferPair(pairParams);
            drawCallsBefore += pair.drawCallCount;
        }

        DrawData& data = workload.drawData;
        if (!data.tiles.empty()) {
            // Tile textures are resolved, with the tile records passed along, before those records
            // are uploaded.
            framebufferRenderer->resolveTileTextures(data.tiles.data(), static_cast<std::uint32_t>(data.tiles.size()),
                                                     data.tileRecords.data(), manager, textureCache,
                                                     workload.frameIndex);
        }
        // A frame without tiles still binds a tile buffer: the raster shaders
        // declare it, and a descriptor never written is invalid to draw with.
        static const GPUTile noTile{};
        const bool hasTiles = !data.tileRecords.empty();
        // The one-element placeholder is uploaded only while no tile buffer exists yet; once the
        // buffer exists, a frame without tiles uploads nothing and leaves the buffer as it is.
        if (hasTiles || workload.drawBuffers.tileRecords.gpuBuffer == nullptr) {
            const void* records = hasTiles ? static_cast<const void*>(data.tileRecords.data()) : &noTile;
            links.tileUploader->submit(worker, {BufferUploadRequest{records, 0, hasTiles ? data.tileRecords.size() : 1,
                                                                    sizeof(GPUTile), Tarvis::RenderBufferFlags::STORAGE,
                                                                    {}, &workload.drawBuffers.tileRecords}});
            waitList.push_back(links.tileUploader);
        }
        // The picture-wide interpolation passes ran once before the loop, so only the first
        // workload waits for their uploaders.
        if (workloadIndex == current.workloadIndices.front()) {
            if (picture.matched.uploadsMade) waitList.push_back(links.interpolationUploader);
            waitList.push_back(viewProjectionInterpolation.uploader.get());
            if (previous.valid) waitList.push_back(worldInterpolation.uploader.get());
            if (picture.matched.tilesChanged) waitList.push_back(tileInterpolation.uploader.get());
            if (picture.matched.lookAtsChanged) waitList.push_back(lookAtInterpolation.uploader.get());
        }

        {
            // The worker's command list is shared, so recording, submission and the wait all
            // happen under the recording mutex.
            std::lock_guard<std::mutex> recording(recordingMutex);
            Tarvis::RenderCommandList* list = worker->commandList.get();
            list->begin();
            // The query pool is reset before the two stamps that bracket this workload's GPU work.
            list->resetQueryPool(gpuTimestamps.get(), 0, 2);
            list->writeTimestamp(gpuTimestamps.get(), 0);
            framebufferRenderer->uploadFrameData(worker, workload.drawBuffers, workload.vertexOutputBuffers);
            framebufferRenderer->recordSetup(worker, waitList, drawBufferDescriptors.get(),
                                             previous.valid ? computeBufferDescriptors.get() : nullptr,
                                             workload.vertexOutputBuffers);
            std::uint32_t recorded = 0;
            // `recorded` counts the pairs drawn so far; recordFramebufferPair adds one for each
            // pair it draws.
            for (std::uint32_t m = 0; m < pairLimit; m++)
                recordFramebufferPair(workload, m, picture, recorded);
            list->writeTimestamp(gpuTimestamps.get(), 1);
            list->end();
            // Execution waits for pending uploads, and the wait that follows means the timestamp
            // query and the texture-cache unlock happen after the GPU has finished this workload.
            framebufferRenderer->waitForUploads();
            worker->execute();
            worker->wait();
        }

        gpuTimestamps->queryResults();
        const std::uint64_t* results = gpuTimestamps->getResults();
        // The stamp difference is divided by 1e6 before logging; nothing is logged when the
        // results are unavailable.
        if (results != nullptr) rendererGpuTimer.logValue(static_cast<double>(results[1] - results[0]) / 1e6);
        textureCache.decrementLock();
    }

    if (overridden) targets.removeOverride(picture.displayKey);
    // The renderer advances one frame per picture, after all of the picture's workloads.
    framebufferRenderer->advanceFrame();
    rendererCpuTimer.end();
    rendererCpuTimer.log();
    rendererCpuTimer.clear();
}

// Records one pair: its operations before; then, for a non-empty pair, the image updates, the
// draw, the barriers, the multisampled display resolve and the write bookkeeping; then its
// operations after. Operations are recorded whether or not the pair is drawn. The pair is prepared
// again here, so its targets must already have been sized by processWorkload.
void WorkloadQueue::recordFramebufferPair(Workload& workload, std::uint32_t m, const PictureParams& picture,
                                          std::uint32_t& recorded) {
    SharedResources& shared = *links.sharedResources;
    const WorkloadParams& params = *picture.params;
    RenderWorker* worker = links.workloadWorker;
    const ShaderLibrary& shaderLibrary = *links.shaderLibrary;
    FramebufferManager& manager = shared.framebufferManager;
    RenderTargetManager& targets = shared.renderTargetManager;
    const FramebufferPair& pair = workload.framebufferPairs[m];
    const ResolutionScale scale{params.resolutionScale[0], params.resolutionScale[1]};

    PreparedPair prepared;
    const bool ready = prepareFramebufferPair(workload, m, params, prepared);
    manager.recordOperations(worker, workload.storagePool, workload.ramSnapshot, shaderLibrary, links.textureCache,
                             pair.operationsBefore, targets, m, workload.frameIndex);
    if (ready) {
        // Each image: carried over, cleared, or brought up to date from the
        // other kind of target and from the RAM rows not loaded yet.
        const auto bringUp = [&](Framebuffer* framebuffer, RenderTarget* target, std::uint32_t kind, bool cleared,
                                 std::uint8_t format) {
            // When either side is missing, nothing is loaded.
            if (framebuffer == nullptr || target == nullptr) return false;
            if (cleared) {
                framebuffer->clearLastWrite();
            } else if (framebuffer->lastWriteDiffers(kind)) {
                RenderTarget* other = targets.get(RenderTargetKey(framebuffer->address, framebuffer->width,
                                                                  framebuffer->siz, framebuffer->lastWriteKind));
                copyDirtyRectangle(worker, target, other, framebuffer->dirtyRect, shaderLibrary);
                framebuffer->clearLastWrite();
            }
            if (cleared) {
                if (kind == RenderTargetKey::kDepth)
                    target->clearDepthTarget(worker);
                else
                    target->clearColorTarget(worker);
                // A cleared image marks every row unloaded, so the RAM draw below covers the full
                // height.
                framebuffer->loadedRows = 0;
            }
            bool loaded = false;
            // Only the rows not yet loaded are drawn: with 100 rows loaded and a height of 240,
            // that is rows 100 to 239, 140 in all.
            if (framebuffer->height > framebuffer->loadedRows) {
                loaded = framebuffer->drawStoredRAM(worker, workload.ramSnapshot, storagePool, target, kind, format, m,
                                                    framebuffer->loadedRows,
                                                    framebuffer->height - framebuffer->loadedRows, shaderLibrary);
                // Rows no snapshot holds keep what the target has: the pair
                // draws over them next, and a later refill would undo that.
                framebuffer->loadedRows = framebuffer->height;
            }
            return loaded;
        };
        bringUp(prepared.color, prepared.colorTarget, RenderTargetKey::kColor, pair.colorChanged != 0,
                pair.colorFormat);
        // For a pair without a color framebuffer, the color change flag decides whether depth is
        // cleared.
        const bool depthCleared = prepared.color == nullptr ? pair.colorChanged != 0 : pair.depthChanged != 0;
        // Read before bringUp, which may forget the last write.
        const std::uint32_t depthLastWrite = prepared.depth != nullptr ? prepared.depth->lastWriteKind : 0;
        const bool depthLoaded =
            bringUp(prepared.depth, prepared.depthTarget, RenderTargetKey::kDepth, depthCleared, 5);

        framebufferRenderer->recordFramebufferPair(worker, recorded);
        std::vector<Tarvis::RenderTextureBarrier> readable;
        // After the draw, non-empty targets move to the shader-read layout so they can be sampled.
        for (RenderTarget* target : {prepared.colorTarget, prepared.depthTarget}) {
            if (target != nullptr && !target->isEmpty())
                readable.emplace_back(target->texture.get(), Tarvis::RenderTextureLayout::SHADER_READ);
        }
        if (!readable.empty())
            worker->commandList->barriers(Tarvis::RenderBarrierStages::GRAPHICS, nullptr, 0, readable.data(),
                                          static_cast<std::uint32_t>(readable.size()));
        // Only with multisampling does the display pair resolve into the picture's target; without
        // it, the target was drawn into directly through the override.
        if (static_cast<std::int32_t>(m) == picture.displayPairIndex && picture.target != nullptr &&
            prepared.colorTarget != nullptr && targets.multisampling.sampleCount >= 2) {
            picture.target->resize(worker, prepared.colorTarget->width, prepared.colorTarget->height);
            picture.target->resolveFromTarget(worker, prepared.colorTarget, *links.shaderLibrary);
        }

        // Color and depth written by this pair share one write timestamp.
        const std::uint64_t stamp = manager.nextWriteTimestamp();
        if (prepared.color != nullptr) {
            // The dirty rectangle grows by the draw area scaled by the picture's resolution scale
            // from the params.
            prepared.color->dirtyRect.merge(pair.colorDrawArea.scaled(scale.x, scale.y));
            prepared.color->lastWriteKind = RenderTargetKey::kColor;
            prepared.color->fmt = pair.colorFormat;
            prepared.color->writeTimestamp = stamp;
        }
        if (prepared.depth != nullptr) {
            // A depth-only pair drew over its color draw area.
            const FixedRect& area = prepared.color != nullptr ? pair.depthDrawArea : pair.colorDrawArea;
            // Depth counts as written when the pair has no color, RAM rows were drawn into it, its
            // last write was color, or the pair writes depth. A null area leaves the depth
            // bookkeeping untouched.
            const bool depthWritten = prepared.color == nullptr || depthLoaded ||
                                      depthLastWrite == RenderTargetKey::kColor || pair.depthWrite != 0;
            if (depthWritten && !area.isNull()) {
                prepared.depth->dirtyRect.merge(area.scaled(scale.x, scale.y));
                prepared.depth->lastWriteKind = RenderTargetKey::kDepth;
                prepared.depth->fmt = 5;
                prepared.depth->writeTimestamp = stamp;
            }
        }
        recorded++;
    }
    // Operations after are recorded even for an empty pair.
    manager.recordOperations(worker, workload.storagePool, workload.ramSnapshot, shaderLibrary, links.textureCache,
                             pair.operationsAfter, targets, m, workload.frameIndex);
}

} // namespace Plix
