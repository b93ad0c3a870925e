// Frames drawn at their full sync on the display-list thread and read back
// into RDRAM, for games that read what they drew. Pairs go in batches: a
// pair that samples what an earlier pair drew has those drawn and read back
// first, so its textures are hashed from the drawn bytes.

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/buffer_uploader.h"
#include "app/emulator_configuration.h"
#include "app/render_worker.h"
#include "app/workload.h"
#include "interpret/state.h"
#include "targets/dirty_copy.h"
#include "targets/framebuffer_manager.h"
#include "targets/framebuffer_renderer.h"
#include "targets/raster_command.h"
#include "targets/render_framebuffer_cache.h"
#include "targets/render_target.h"
#include "targets/shader_library.h"
#include "targets/vertex_passes.h"
#include "textures/texture_cache.h"

namespace Plix {

namespace {

// Format value passed for depth images both when their RAM is drawn into the target and when they
// are read back, where colour images use the pair's colorFormat.
constexpr std::uint8_t depthFormat = 5;

// Scratch of the display-list thread, emptied between uses and never freed
// while the thread lives.
thread_local std::vector<std::pair<RenderTarget*, RenderTarget*>> framePairs;
// Targets whose size changed; resizeFrameTargets drops their framebuffer cache entries and then
// empties the set.
thread_local std::unordered_set<RenderTarget*> changedTargets;
// Uploaders that recordSetup must wait on for the current batch.
thread_local std::vector<BufferUploader*> uploadersToWait;

// Negative coordinates become 0 and others pass through unchanged, e.g. -3 gives 0 and 7 gives 7.
std::uint32_t roundedUp(std::int32_t value) { return static_cast<std::uint32_t>(std::max(value, 0)); }

} // namespace

// Returns false, leaving out untouched, when the colour draw area is empty. For a pair one row
// high, the read width is cut to the drawn right edge, e.g. colour width 320 with right edge 64
// gives 64. Depth images exist only when the pair reads or writes depth, always with pixel size 2
// at the colour width. Their top and bottom stay at the defaults when the depth area is empty.
bool State::pairDrawsAnything(std::uint32_t pairIndex, PairFramebuffers& out) {
    const FramebufferPair& pair = workload->framebufferPairs[pairIndex];
    if (pair.colorDrawArea.isEmpty()) return false;
    // The reset leaves depth null for pairs without depth, which every caller tests before using
    // it.
    out = PairFramebuffers();
    out.height = roundedUp(pair.colorDrawArea.bottom(true));
    out.colorWidth = pair.colorWidth;
    if (out.height < 2) out.colorWidth = std::min(out.colorWidth, roundedUp(pair.colorDrawArea.right(true)));
    out.colorTop = roundedUp(pair.colorDrawArea.top(false));
    out.colorBottom = out.height;
    out.color = &framebufferManager.get(pair.colorAddress, pair.colorPixelSize, pair.colorWidth, out.height);
    if (pair.depthRead != 0 || pair.depthWrite != 0) {
        out.depth = &framebufferManager.get(pair.depthAddress, 2, pair.colorWidth, out.height);
        out.depth->usedAsDepth = true;
        const FixedRect& area = pair.depthDrawArea;
        out.depthWidth = pair.colorWidth;
        if (out.height < 2) out.depthWidth = std::min(out.depthWidth, roundedUp(area.right(true)));
        if (!area.isEmpty()) {
            out.depthTop = roundedUp(area.top(false));
            out.depthBottom = roundedUp(area.bottom(true));
        }
    }
    return true;
}

// The size asked of the targets is the largest of the framebuffer and both targets' current sizes,
// so a target is never asked to shrink, e.g. a 320x240 framebuffer with a 640x240 colour target
// gives 640x240. The result depends only on the pair's colour draw area, so each of the calls made
// per pair agrees on whether it draws.
bool State::prepareFramebufferPairTargets(std::uint32_t pairIndex, PairTargets& out) {
    if (!pairDrawsAnything(pairIndex, out.framebuffers)) return false;
    const FramebufferPair& pair = workload->framebufferPairs[pairIndex];
    out.colorKey = RenderTargetKey(pair.colorAddress, pair.colorWidth, pair.colorPixelSize, RenderTargetKey::kColor);
    out.colorTarget = renderTargetManager.get(out.colorKey);
    out.depthTarget = nullptr;
    out.depthKey = RenderTargetKey();
    if (out.framebuffers.depth != nullptr) {
        out.depthKey = RenderTargetKey(pair.depthAddress, pair.colorWidth, 2, RenderTargetKey::kDepth);
        out.depthTarget = renderTargetManager.get(out.depthKey);
    }
    out.width = out.framebuffers.color->width;
    out.height = out.framebuffers.height;
    for (const RenderTarget* target : {out.colorTarget, out.depthTarget}) {
        if (target == nullptr) continue;
        out.width = std::max(out.width, target->width);
        out.height = std::max(out.height, target->height);
    }
    return true;
}

// A true return from resize counts as a change; cache entries are dropped for each changed target,
// including targets added to the set by earlier steps.
void State::resizeFrameTargets(bool resize) {
    RenderWorker* worker = links.framebufferWorker;
    if (resize) {
        for (const auto& [color, depth] : framePairs) {
            if (color != nullptr && depth != nullptr && depth->resize(worker, color->width, color->height)) {
                changedTargets.insert(depth);
            }
        }
    }
    for (RenderTarget* target : changedTargets) framebufferCache->removeTarget(target);
    changedTargets.clear();
}

void State::prepareRenderToRAM() {
    RenderWorker* worker = links.framebufferWorker;
    renderedPairCount = 0;
    framePairs.clear();
    changedTargets.clear();
    PairTargets prepared;
    for (std::uint32_t p = 0; p < workload->framebufferPairCount; p++) {
        if (!prepareFramebufferPairTargets(p, prepared)) continue;
        Framebuffer* color = prepared.framebuffers.color;
        Framebuffer* depth = prepared.framebuffers.depth;
        color->changePool.reset();
        if (depth != nullptr) depth->changePool.reset();
        if (prepared.colorTarget->resize(worker, prepared.width, prepared.height)) {
            changedTargets.insert(prepared.colorTarget);
            color->loadedRows = 0;
        }
        if (depth == nullptr) {
            if (depthStandIn == nullptr) {
                depthStandIn = std::make_unique<RenderTarget>(0, RenderTarget::kDepthKind,
                                                              renderTargetManager.multisampling,
                                                              renderTargetManager.usesHDR);
                depthStandIn->setupDepth(worker, prepared.width, prepared.height);
            } else if (depthStandIn->resize(worker, std::max(depthStandIn->width, prepared.width),
                                            std::max(depthStandIn->height, prepared.height))) {
                changedTargets.insert(depthStandIn.get());
            }
            framePairs.emplace_back(prepared.colorTarget, depthStandIn.get());
        } else {
            framePairs.emplace_back(prepared.colorTarget, prepared.depthTarget);
            if (prepared.depthTarget->resize(worker, prepared.width, prepared.height)) {
                changedTargets.insert(prepared.depthTarget);
                depth->loadedRows = 0;
            }
        }
    }
    resizeFrameTargets(true);
    links.textureCache->incrementLock();
    beginRenderToRAMBatch();
}

// Called once when render-to-RAM is prepared and again after each batch, so every batch records
// into a fresh command list.
void State::beginRenderToRAMBatch() {
    RenderWorker* worker = links.framebufferWorker;
    framebufferStorage.resetUsed();
    worker->commandList->begin();
    framebufferManager.resetFrameCounter();
    framebufferRenderer->resetFramebuffers(worker, false, workload->extendedFloat, renderTargetManager.multisampling);
}

// Draws pairs from renderedPairCount up to end as one batch. It sets up their operations,
// registers the pairs, uploads tiles and frame data, and records each pair with its refills and
// readbacks. It then submits, waits for the GPU and copies the read-back rows into RDRAM.
// renderedPairCount moves to end so the next batch starts there.
void State::renderFramebufferPairs(std::uint32_t end) {
    RenderWorker* worker = links.framebufferWorker;
    const ShaderLibrary& library = *links.shaderLibrary;
    TextureCache& textureCache = *links.textureCache;
    const std::uint32_t first = renderedPairCount;
    const ResolutionScale scale{1.0f, 1.0f};
    for (std::uint32_t p = first; p < end; p++) {
        const FramebufferPair& pair = workload->framebufferPairs[p];
        framebufferManager.setupOperations(worker, pair.operationsBefore, scale, renderTargetManager, changedTargets);
        framebufferManager.setupOperations(worker, pair.operationsAfter, scale, renderTargetManager, changedTargets);
    }
    // Depth targets are only resized again once prepareRenderToRAM has filled framePairs.
    resizeFrameTargets(!framePairs.empty());

    PairTargets prepared;
    for (std::uint32_t p = first; p < end; p++) {
        if (!prepareFramebufferPairTargets(p, prepared)) continue;
        RenderTarget* depthTarget = prepared.depthTarget != nullptr ? prepared.depthTarget : depthStandIn.get();
        RenderFramebufferKey key;
        key.colorKey = prepared.colorKey;
        key.depthKey = prepared.depthKey;
        FramebufferPairParams params;
        params.worker = worker;
        params.framebufferEntry = framebufferCache->get(key, prepared.colorTarget, depthTarget);
        params.workload = workload;
        params.pairIndex = p;
        params.nativeWidth = workload->framebufferPairs[p].colorWidth;
        params.nativeHeight = prepared.framebuffers.height;
        params.targetWidth = prepared.width;
        params.targetHeight = prepared.height;
        params.shaderCache = links.rasterShaderCache;
        if (links.emulatorConfiguration != nullptr) {
            params.postBlendNoise = links.emulatorConfiguration->postBlendNoise;
            params.postBlendNoiseNegative = links.emulatorConfiguration->postBlendNoiseNegative;
        }
        framebufferRenderer->addFramebufferPair(params);
    }

    textureCache.waitForGPUUploads();
    framebufferRenderer->updateTextureCache(textureCache);
    DrawData& data = workload->drawData;
    uploadersToWait.clear();
    DrawBufferDescriptorHolder* descriptors = nullptr;
    // Only the first batch, or one before any tile has been resolved, waits on the first two
    // uploaders and passes the draw buffer descriptors; later batches pass none.
    if (first == 0 || resolvedTileCount == 0) {
        uploadersToWait.push_back(links.bufferUploaders[0]);
        uploadersToWait.push_back(links.bufferUploaders[1]);
        descriptors = drawBufferDescriptors.get();
    }
    // Only tiles added since the last resolve are handled, e.g. 10 resolved and 14 present
    // resolves 4 tiles from index 10.
    const std::uint32_t tileCount = static_cast<std::uint32_t>(data.tiles.size());
    static const GPUTile noTile{};
    // The upload also runs when the tile buffer has no GPU buffer yet; with no tiles it uploads
    // one zeroed GPUTile, passing 0 and 1 instead of resolvedTileCount and tileCount.
    if (tileCount > resolvedTileCount || workload->drawBuffers.tileRecords.gpuBuffer == nullptr) {
        if (tileCount > resolvedTileCount) {
            framebufferRenderer->resolveTileTextures(data.tiles.data() + resolvedTileCount,
                                                     tileCount - resolvedTileCount,
                                                     data.tileRecords.data() + resolvedTileCount, framebufferManager,
                                                     textureCache, workload->frameIndex);
        }
        // The raster shaders declare the tile buffer even when no draw call
        // samples: it must exist.
        const bool hasTiles = tileCount > 0;
        links.bufferUploaders[2]->submit(
            worker, {BufferUploadRequest{hasTiles ? static_cast<const void*>(data.tileRecords.data()) : &noTile,
                                         hasTiles ? resolvedTileCount : 0, hasTiles ? tileCount : 1, sizeof(GPUTile),
                                         Tarvis::RenderBufferFlags::STORAGE, {},
                                         &workload->drawBuffers.tileRecords}});
        uploadersToWait.push_back(links.bufferUploaders[2]);
        // Later batches then start from this count.
        resolvedTileCount = tileCount;
    }
    framebufferRenderer->uploadFrameData(worker, workload->drawBuffers, workload->vertexOutputBuffers);
    framebufferRenderer->recordSetup(worker, uploadersToWait, descriptors, nullptr, workload->vertexOutputBuffers);

    // Counts only pairs that draw, matching the order in which addFramebufferPair received them.
    std::uint32_t recorded = 0;
    for (std::uint32_t p = first; p < end; p++) {
        const FramebufferPair& pair = workload->framebufferPairs[p];
        // Operations before and after a pair are recorded even when the pair draws nothing.
        framebufferManager.recordOperations(worker, workload->storagePool, workload->ramSnapshot, library,
                                            links.textureCache, pair.operationsBefore, renderTargetManager, p,
                                            workload->frameIndex);
        if (prepareFramebufferPairTargets(p, prepared)) {
            // Readies a target before the pair draws. A changed pair clears the target and reloads
            // every row. Otherwise, if the last write used the other kind at this address, the
            // dirty rectangle is copied from that target. If nothing was copied and no rows are
            // loaded, the target is cleared. Rows from loadedRows to the end are then drawn from
            // the RAM snapshot, e.g. height 240 with 100 loaded draws 140 rows. Returns whether
            // the target's content changed.
            const auto bringUp = [&](Framebuffer* framebuffer, RenderTarget* target, std::uint32_t kind, bool changed,
                                     std::uint8_t format) {
                bool touched = false;
                bool copied = false;
                if (changed) {
                    framebuffer->clearLastWrite();
                } else if (framebuffer->lastWriteDiffers(kind)) {
                    RenderTarget* other = renderTargetManager.get(RenderTargetKey(
                        framebuffer->address, framebuffer->width, framebuffer->siz, framebuffer->lastWriteKind));
                    copied = copyDirtyRectangle(worker, target, other, framebuffer->dirtyRect, library);
                    framebuffer->clearLastWrite();
                }
                if (changed || (!copied && framebuffer->loadedRows == 0)) {
                    if (kind == RenderTargetKey::kDepth) {
                        target->clearDepthTarget(worker);
                    } else {
                        target->clearColorTarget(worker);
                    }
                    framebuffer->loadedRows = 0;
                    touched = true;
                }
                if (framebuffer->loadedRows < framebuffer->height) {
                    // The whole framebuffer, for the workload thread's own
                    // refills of this step, and at least the rows asked for.
                    const std::uint64_t rowsBytes =
                        std::uint64_t{framebuffer->height} * framebuffer->imageRowBytes(framebuffer->width);
                    const std::uint64_t size = std::max<std::uint64_t>(framebuffer->ramSize, rowsBytes);
                    // When the range lies outside memory, nothing is appended to the snapshot.
                    if (const auto bytes = memory.range(framebuffer->address, size)) {
                        workload->ramSnapshot.append(p, framebuffer->address, bytes->data(),
                                                     static_cast<std::uint32_t>(bytes->size()));
                    }
                    if (framebuffer->drawStoredRAM(worker, workload->ramSnapshot, framebufferStorage, target, kind,
                                                   format, p, framebuffer->loadedRows,
                                                   framebuffer->height - framebuffer->loadedRows, library)) {
                        touched = true;
                    }
                    // Rows no snapshot holds keep what the target has: the
                    // pair draws over them next, and a later refill (or the
                    // clear of a target with no rows) would undo that.
                    framebuffer->loadedRows = framebuffer->height;
                }
                return touched || copied;
            };
            PairFramebuffers& images = prepared.framebuffers;
            bringUp(images.color, prepared.colorTarget, RenderTargetKey::kColor, pair.colorChanged != 0,
                    pair.colorFormat);
            bool depthTouched = false;
            if (images.depth != nullptr) {
                depthTouched = bringUp(images.depth, prepared.depthTarget, RenderTargetKey::kDepth,
                                       pair.depthChanged != 0, depthFormat);
            }
            framebufferRenderer->recordFramebufferPair(worker, recorded++);
            // Colour and depth written by the same pair share one timestamp.
            const std::uint64_t stamp = framebufferManager.nextWriteTimestamp();
            images.color->dirtyRect.merge(pair.colorDrawArea);
            images.color->lastWriteKind = RenderTargetKey::kColor;
            images.color->writeTimestamp = stamp;
            // Depth counts as written only when it was brought up or written and has a width to
            // read back.
            if ((depthTouched || pair.depthWrite != 0) && images.depth != nullptr && images.depthWidth != 0) {
                images.depth->dirtyRect.merge(pair.depthDrawArea);
                images.depth->lastWriteKind = RenderTargetKey::kDepth;
                images.depth->writeTimestamp = stamp;
            }
            // The readback is recorded in the same command list, after the pair's draw.
            images.color->recordTargetReadback(worker, prepared.colorTarget, images.colorWidth, images.colorTop,
                                               images.colorBottom, pair.colorFormat, renderToRAMPassCounter++,
                                               library);
            if (images.depth != nullptr && images.depthWidth != 0) {
                images.depth->recordTargetReadback(worker, prepared.depthTarget, images.depthWidth, images.depthTop,
                                                   images.depthBottom, depthFormat, renderToRAMPassCounter, library);
            }
        }
        framebufferManager.recordOperations(worker, workload->storagePool, workload->ramSnapshot, library,
                                            links.textureCache, pair.operationsAfter, renderTargetManager, p,
                                            workload->frameIndex);
    }
    worker->commandList->end();
    // Nothing is submitted until the uploads that the setup recording depends on have finished.
    framebufferRenderer->waitForUploads();
    if (closing()) {
        // Nothing reads these frames back once the program is closing, and
        // on a software driver the submission may first compile pipelines
        // for seconds: it is not made, and the RDRAM keeps what it has.
        renderedPairCount = end;
        return;
    }
    // Blocks the display-list thread until the GPU is done, so the readback rows are complete
    // before they are copied.
    worker->execute();
    worker->wait();

    // pairDrawsAnything recomputes the same rows used when the readbacks were recorded; bottoms
    // are clamped to each framebuffer's height.
    for (std::uint32_t p = first; p < end; p++) {
        if (!pairDrawsAnything(p, prepared.framebuffers)) continue;
        PairFramebuffers& images = prepared.framebuffers;
        images.color->storeReadbackRows(memory, images.colorWidth, images.colorTop,
                                        std::min(images.color->height, images.colorBottom));
        if (images.depth != nullptr && images.depthWidth != 0) {
            images.depth->storeReadbackRows(memory, images.depthWidth, images.depthTop,
                                            std::min(images.depth->height, images.depthBottom));
        }
    }
    renderedPairCount = end;
}

// Splits the pairs into batches. A pair that needs earlier pairs first flushes every pair before
// it as one batch and opens a new one. Without GPU copies, the first pair never forces a flush and
// every later pair does, e.g. three pairs render as [0,1), [1,2) and [2,3). Tile texture requests
// for a pair come after any flush, and both cursors carry across pairs.
void State::renderToRAMBatches(std::uint32_t& loadCursor, std::uint32_t& tileCursor) {
    const std::uint32_t count = workload->framebufferPairCount;
    const bool gpuCopies = copyWithGPU();
    // Tiles already committed count as resolved, so only tiles added during these batches are
    // resolved here.
    resolvedTileCount = static_cast<std::uint32_t>(workload->bufferCounts.tiles.committed);
    for (std::uint32_t p = 0; p < count; p++) {
        FramebufferPair& pair = workload->framebufferPairs[p];
        bool batch = false;
        if (p == 0) {
            if (!gpuCopies) pair.needsEarlierPairs = 0;
            batch = gpuCopies && pair.needsEarlierPairs != 0;
        } else {
            if (!gpuCopies) pair.needsEarlierPairs = 1;
            batch = pair.needsEarlierPairs != 0;
        }
        if (batch) {
            renderFramebufferPairs(p);
            beginRenderToRAMBatch();
        }
        requestTileTextures(p, loadCursor, tileCursor);
    }
    renderFramebufferPairs(count);
}

// Must follow renderToRAMBatches; the RAM hashes are taken from memory that now holds the
// read-back rows.
void State::finishRenderToRAM() {
    links.textureCache->decrementLock();
    framebufferManager.updateRAMHashes(memory);
    framebufferRenderer->advanceFrame();
    checkFramebufferRAMPending = true;
}

} // namespace Plix
