/*
 * Runs recorded workloads on a dedicated thread and turns each one into one or more pictures for
 * the present thread. Producers fill slots of a fixed ring and advance writeCursor. workloadLoop
 * takes slots at readCursor, waits for the workload's present, prepares parameters, matches
 * frames, finds the displayed framebuffer, plans and renders pictures, then advances doneCursor.
 * Two PresentProgress records, alternated per present id, tell both threads which pictures are
 * rendered and shown. A second thread keeps a small compute dispatch going while idle work is
 * active. setup must run before use, and stop wakes every wait before joining.
 */
#include "app/workload_queue.h"

#include <chrono>

#include "app/buffer_uploader.h"
#include "app/present_queue.h"
#include "app/render_worker.h"
#include "app/shared_resources.h"
#include "app/slot_ring.h"
#include "app/thread_util.h"
#include "app/timestamp.h"
#include "rhi/render_interface.h"
#include "targets/framebuffer_renderer.h"
#include "targets/render_framebuffer_cache.h"
#include "targets/render_target.h"
#include "targets/shader_library.h"
#include "targets/vertex_passes.h"

namespace Plix {

WorkloadQueue::WorkloadQueue() = default;

// stop comes first, so both threads have been joined before the uploaders are waited on.
WorkloadQueue::~WorkloadQueue() {
    stop();
    // Uploads of a frame still in flight must be done before their buffers go.
    if (links.interpolationUploader != nullptr) links.interpolationUploader->wait();
    if (links.tileUploader != nullptr) links.tileUploader->wait();
    for (InterpolationRecord* record :
         {&tileInterpolation, &lookAtInterpolation, &worldInterpolation, &viewProjectionInterpolation}) {
        if (record->uploader != nullptr) record->uploader->wait();
    }
}

// Everything the threads use is created before they start, and running is set first so neither
// loop leaves at once.
void WorkloadQueue::setup(const WorkloadQueueSetup& setup) {
    links = setup;
    drawBufferDescriptors = std::make_unique<DrawBufferDescriptorHolder>(links.device);
    computeBufferDescriptors = std::make_unique<ComputeBufferDescriptorHolder>(links.device);
    framebufferRenderer = std::make_unique<FramebufferRenderer>(links.device, *links.shaderLibrary);
    framebufferCache = std::make_unique<RenderFramebufferCache>(links.device);
    gpuTimestamps = links.device->createQueryPool(2);
    for (InterpolationRecord* record :
         {&tileInterpolation, &lookAtInterpolation, &worldInterpolation, &viewProjectionInterpolation})
        record->bind(links.workloadWorker);
    running.exchange(true);
    workloadThread = std::thread(&WorkloadQueue::workloadLoop, this);
    idleThread = std::thread(&WorkloadQueue::idleLoop, this);
}

void WorkloadQueue::stop() {
    // running is cleared before any wake, so every wait predicate sees it and returns.
    running.exchange(false);
    wakeAll(ringMutex, ringCondition);
    wakeAll(idleMutex, idleCondition);
    if (workloadThread.joinable()) {
        // The workload thread may be waiting for a present, or for the
        // present thread to show its pictures.
        if (links.presentQueue != nullptr) links.presentQueue->wakePresentedWaiters();
        if (links.sharedResources != nullptr)
            wakeAll(links.sharedResources->progressMutex, links.sharedResources->progressCondition);
    }
    if (workloadThread.joinable()) workloadThread.join();
    if (idleThread.joinable()) idleThread.join();
    // After the joins, waitForWorkloadId callers are woken as well; with running false their wait
    // ends.
    wakeProcessedWaiters();
}

void WorkloadQueue::advanceCursor() {
    advanceRingCursor(ringMutex, ringCondition, writeCursor, doneCursor, kSlotCount);
}

// writeCursor is the next slot to write, so the last written slot is the one before it, wrapping
// from 0 to kSlotCount - 1.
std::uint32_t WorkloadQueue::lastWorkloadIndex() const { return writeCursor == 0 ? kSlotCount - 1 : writeCursor - 1; }

void WorkloadQueue::repeatLastWorkload() {
    {
        std::lock_guard<std::mutex> lock(ringMutex);
        // Rewinding readCursor makes it differ from writeCursor, so the workload thread takes that
        // slot again.
        readCursor = lastWorkloadIndex();
    }
    ringCondition.notify_all();
}

// workloadLoop holds processingMutex for a whole workload, so taking and dropping it waits for the
// current workload to finish.
void WorkloadQueue::barrier() { std::lock_guard<std::mutex> lock(processingMutex); }

void WorkloadQueue::waitForWorkloadId(std::uint64_t id, const std::atomic<bool>* callerRunning) {
    std::unique_lock<std::mutex> lock(processedMutex);
    // processedId is raised after a workload's first picture, so callers are released before its
    // remaining pictures are rendered.
    processedCondition.wait(lock, [&] {
        return processedId >= id || !running || (callerRunning != nullptr && !callerRunning->load());
    });
}

void WorkloadQueue::wakeProcessedWaiters() { wakeAll(processedMutex, processedCondition); }

// The cache and renderer are skipped when setup has not made them yet.
void WorkloadQueue::releaseMultisamplingResources() {
    if (framebufferCache != nullptr) framebufferCache->reset();
    depthStandIn.reset();
    if (framebufferRenderer != nullptr) framebufferRenderer->destroyDummyTargets();
}

void WorkloadQueue::setIdleWorkActive(bool active) {
    {
        std::lock_guard<std::mutex> lock(idleMutex);
        idleWorkActive = active ? 1 : 0;
    }
    idleCondition.notify_all();
}

void WorkloadQueue::prepareWorkloadParams(std::uint32_t viewWidth, std::uint32_t viewHeight, std::uint64_t presentId,
                                          WorkloadParams& params) {
    SharedResources& shared = *links.sharedResources;
    bool discard = false;
    bool configurationChanged = false;
    bool idleActive = false;
    {
        // The settings are copied and the results published back in one hold of the shared mutex,
        // so both stay consistent.
        std::lock_guard<std::mutex> sharedLock(shared.mutex);
        ViewSettings settings;
        settings.swapChainWidth = shared.swapChainWidth;
        settings.swapChainHeight = shared.swapChainHeight;
        settings.displayRefreshRate = shared.displayRefreshRate;
        settings.user = shared.userConfig;
        settings.emulator = shared.emulatorConfig;
        params = computeWorkloadParams(settings, viewWidth, viewHeight);
        shared.resolutionScale = params.resolutionScale;
        shared.targetRate = params.targetRate;
        // Taken now: a request made while the targets go is honoured by the
        // next workload rather than lost.
        discard = shared.discardTargets || shared.swapChainSizeChanged;
        shared.discardTargets = false;
        shared.swapChainSizeChanged = false;
        configurationChanged = shared.configurationChanged;
        idleActive = shared.userConfig.idleWorkActive;
    }

    if (discard) {
        // No picture the present thread has yet to show may go: neither the
        // newest record's nor the one before, which the request that let the
        // newest record's workload start may still be showing. The present
        // thread needs the main lock for every request, so the wait is made
        // without it. Only requests published between the newest record's
        // workload and this one can show that record; with none (two full
        // syncs without a VI update between them) nobody ever will, and
        // waiting for it would hang.
        const bool newestShowable = presentId != lastPresentId;
        std::unique_lock<std::mutex> lock(shared.progressMutex);
        shared.progressCondition.wait(lock, [&] {
            const PresentProgress& newest = shared.progress[shared.progressIndex];
            const PresentProgress& before = shared.progress[shared.progressIndex ^ 1];
            const bool newestShown = !newestShowable || newest.presentedCount >= newest.renderedCount;
            return (newestShown && before.presentedCount >= before.renderedCount) || !running;
        });
        lock.unlock();
        // Same lock order as the scan in workloadLoop: the framebuffer list lock first, then the
        // targets lock.
        std::lock_guard<std::mutex> listLock(shared.framebufferListMutex);
        std::lock_guard<std::mutex> targetsLock(shared.targetsMutex);
        if (framebufferCache != nullptr) framebufferCache->reset();
        shared.renderTargetManager.destroyAll();
        shared.framebufferManager.destroyTileCopies();
        shared.interpolationTargets.clear();
    }

    // Idle work follows the configuration only when it changed; workloadLoop clears that flag
    // after the workload has been rendered.
    if (configurationChanged) setIdleWorkActive(idleActive);
}

void WorkloadQueue::workloadLoop() {
    setCurrentThreadName("Plix Workload");
    SharedResources& shared = *links.sharedResources;
    WorkloadParams params;
    while (running) {
        // kSlotCount is never a valid slot, so it marks that none has been taken yet.
        std::uint32_t index = kSlotCount;
        {
            std::unique_lock<std::mutex> lock(ringMutex);
            // Equal cursors mean every written slot has been read.
            ringCondition.wait(lock, [&] { return writeCursor != readCursor || !running; });
            if (!running) break;
            index = readCursor;
            readCursor = (index + 1) % kSlotCount;
        }

        // Held for the rest of the iteration so that barrier can wait on it.
        std::lock_guard<std::mutex> processingLock(processingMutex);
        Workload& workload = workloads[index];
        // The present requested before this frame is shown first.
        presentWaitTimer.start();
        if (links.presentQueue != nullptr) links.presentQueue->waitForPresentId(workload.presentId, &running);
        presentWaitTimer.end();
        presentWaitTimer.log();
        presentWaitTimer.clear();
        if (!running) break;

        workloadStart = currentTimestamp();
        workloadTimer.start();
        prepareWorkloadParams(workload.viewSize[0], workload.viewSize[1], workload.presentId, params);

        MatchState& current = matchStates[currentMatchIndex];
        // A new workload, or a repeat of a different slot than the current state began with, moves
        // matching to the other state and keeps the old one as previous. Repeating the same slot
        // rebuilds the current state in place.
        if (!workload.repeated || (!current.workloadIndices.empty() && current.workloadIndices.front() != index)) {
            previousMatchIndex = currentMatchIndex;
            currentMatchIndex = 1 - currentMatchIndex;
        }
        // Only this slot's index is given, so the projection groups come from the current workload
        // alone.
        matchStates[currentMatchIndex].buildProjectionGroups(workloads, {index});

        DisplayFramebuffer display;
        {
            std::lock_guard<std::mutex> listLock(shared.framebufferListMutex);
            // The present thread reads `presented` and the manager's map under
            // the targets lock.
            std::lock_guard<std::mutex> targetsLock(shared.targetsMutex);
            display = scanDisplayFramebuffers(workload, shared.framebufferManager, shared.drawnFramebufferAddresses,
                                              shared.seenFramebufferAddresses);
        }

        PictureParams picture;
        picture.params = &params;
        picture.displayKey = display.key;
        picture.displayPairIndex = display.pairIndex;
        const std::uint32_t rate = workload.frameRate;
        // Frames are matched only for target rates that call for it; otherwise picture.matched
        // keeps its default.
        if (FramePlan::runsMatching(params.targetRate)) {
            matchingTimer.clear();
            matchingTimer.start();
            picture.matched = matchStates[currentMatchIndex].matchFrame(links.workloadWorker, workloads,
                                                                        matchStates[previousMatchIndex],
                                                                        *links.interpolationUploader);
            matchingTimer.end();
            matchingTimer.log();
        }
        const PlannedPictures planned =
            framePlan.plan(rate, params.targetRate, workload.repeated != 0, !display.key.isEmpty());
        picture.frameDelta = planned.frameDelta;
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.sourceRate = rate;
        }
        renderPictures(workload, planned, picture);

        if (!running) break;
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            if (shared.configurationChanged) {
                shared.configurationApplied = true;
                shared.configurationChanged = false;
            }
        }
        // A repeated workload's slot was already counted done when first processed, so only new
        // workloads advance doneCursor.
        if (!workload.repeated) {
            std::lock_guard<std::mutex> lock(ringMutex);
            doneCursor = (doneCursor + 1) % kSlotCount;
        }
        workloadTimer.end();
        workloadTimer.log();
        workloadTimer.clear();
    }
}

// A new present id flips to the other record and remembers the id. The chosen record is then
// cleared and given the planned count, and the index that was current before is returned.
std::uint32_t WorkloadQueue::takeProgressRecord(const Workload& workload, bool interpolating, std::uint32_t count) {
    SharedResources& shared = *links.sharedResources;
    std::unique_lock<std::mutex> lock(shared.progressMutex);
    const std::uint32_t oldIndex = shared.progressIndex;
    if (workload.presentId != lastPresentId) {
        shared.progressIndex ^= 1;
        lastPresentId = workload.presentId;
    } else if (interpolating) {
        // The same record again: pictures of it the present thread has begun
        // to show are let through first.
        const PresentProgress& old = shared.progress[oldIndex];
        shared.progressCondition.wait(lock, [&] {
            return old.presentedCount == 0 || old.presentedCount >= old.renderedCount || !running;
        });
    }
    PresentProgress& progress = shared.progress[shared.progressIndex];
    progress.presentedCount = 0;
    progress.renderedCount = 0;
    progress.renderingDone = false;
    progress.frameCount = count;
    return oldIndex;
}

void WorkloadQueue::renderPictures(const Workload& workload, const PlannedPictures& planned, PictureParams& picture) {
    SharedResources& shared = *links.sharedResources;
    const std::uint32_t count = planned.count;
    const bool interpolating = planned.interpolating;
    // Read before takeProgressRecord updates lastPresentId, so newIndex names the record it chose:
    // the other one on a new present id, the same one otherwise.
    const bool flipped = workload.presentId != lastPresentId;
    const std::uint32_t oldIndex = takeProgressRecord(workload, interpolating, count);
    const std::uint32_t newIndex = oldIndex ^ (flipped ? 1u : 0u);
    const bool multisampled = shared.renderTargetManager.multisampling.sampleCount >= 2;

    // One target per interpolated picture; the first goes to the real
    // targets unless they are multisampled.
    {
        // Example: three interpolated pictures need two extra targets, or three when multisampled.
        // The list only grows, and new targets take the current display address.
        const std::uint32_t needed = interpolating ? (multisampled ? count : count - 1) : 0;
        std::lock_guard<std::mutex> lock(shared.framebufferListMutex);
        while (shared.interpolationTargets.size() < needed) {
            shared.interpolationTargets.push_back(std::make_unique<RenderTarget>(
                picture.displayKey.address, RenderTargetKey::kColor, Tarvis::RenderMultisampling(),
                shared.renderTargetManager.usesHDR));
        }
    }

    // The budget comes from the workload's frame rate, the time already spent since the workload
    // began and the picture count.
    const PictureBudget budget = pictureBudget(workload.frameRate, elapsedMicroseconds(workloadStart), count);
    const std::int64_t picturesStart = currentTimestamp();
    std::uint32_t nextTarget = 0;
    std::uint32_t rendered = 0;
    std::int64_t renderSum = 0;
    bool skipped = false;
    bool stopped = false;
    for (std::uint32_t i = 0; i < count && !stopped && running; i++) {
        // A late picture is skipped but the plan still advances, so later weights stay in step
        // with their picture times.
        if (pictureIsLate(budget, i, elapsedMicroseconds(picturesStart), renderSum, rendered)) {
            framePlan.advancePicture();
            skipped = true;
            continue;
        }
        if (interpolating) {
            const PictureWeights weights = framePlan.nextWeights();
            picture.previousWeight = weights.previous;
            picture.currentWeight = weights.current;
        } else if (workload.repeated) {
            // A repeated workload shows the debug interpolation weight, with the rest going to the
            // previous frame.
            picture.currentWeight = workload.debugViewOptions.interpolationWeight;
            picture.previousWeight = 1.0f - picture.currentWeight;
        } else {
            picture.previousWeight = 0.0f;
            picture.currentWeight = 1.0f;
        }

        picture.target = nullptr;
        picture.targetNumber = 0;
        if (interpolating && (i > 0 || multisampled)) {
            {
                // The target may still hold a picture of the other record
                // that the present thread has yet to show: the previous
                // workload's, or, when this workload shares its record with
                // the one before, the picture before that.
                std::unique_lock<std::mutex> lock(shared.progressMutex);
                const PresentProgress& old = shared.progress[newIndex ^ 1];
                // Waits only when target nextTarget holds a picture of the old record that is not
                // yet shown. Example: the old record rendered 2 and presented 1. For nextTarget 1
                // the wait lasts until presented exceeds 1, while nextTarget 2 needs no wait.
                if (old.renderedCount != 0 && nextTarget < old.renderedCount && old.presentedCount <= nextTarget) {
                    framePlan.presentWasBehind = true;
                    shared.progressCondition.wait(lock, [&] { return old.presentedCount > nextTarget || !running; });
                }
            }
            if (!running) break;
            std::lock_guard<std::mutex> lock(shared.framebufferListMutex);
            picture.target = shared.interpolationTargets[nextTarget].get();
            picture.targetNumber = nextTarget + 1;
            nextTarget++;
        }

        const std::int64_t renderStart = currentTimestamp();
        processWorkload(picture);
        renderSum += elapsedMicroseconds(renderStart);
        rendered++;
        if (interpolating) framePlan.advancePicture();

        // The first picture publishes the workload's id, whatever the count.
        if (i == 0) {
            {
                std::lock_guard<std::mutex> lock(processedMutex);
                processedId = workload.id;
            }
            processedCondition.notify_all();
        }
        // Only pictures written to interpolation targets are counted. When more remain and another
        // workload is waiting in the ring, rendering stops here, the record is marked done and the
        // plan is told where it stopped.
        if (interpolating && (multisampled || i > 0)) {
            bool anotherWaiting = false;
            {
                std::lock_guard<std::mutex> lock(ringMutex);
                anotherWaiting = writeCursor != readCursor;
            }
            {
                std::lock_guard<std::mutex> lock(shared.progressMutex);
                PresentProgress& progress = shared.progress[newIndex];
                stopped = i + 1 < count && anotherWaiting;
                progress.renderingDone = stopped;
                progress.renderedCount++;
                if (stopped) framePlan.stopAfter(i, count);
            }
            shared.progressCondition.notify_all();
        }
    }
    // Skipped pictures were never counted, so the record is marked done here as well; a stop has
    // already set the flag.
    if (skipped && !stopped) {
        {
            std::lock_guard<std::mutex> lock(shared.progressMutex);
            shared.progress[newIndex].renderingDone = true;
        }
        shared.progressCondition.notify_all();
    }
}

void WorkloadQueue::idleLoop() {
    setCurrentThreadName("Plix Idle");
    RenderWorker* worker = links.workloadWorker;
    const ShaderLibraryEntry& idle = links.shaderLibrary->idleEntry;
    while (running) {
        {
            std::unique_lock<std::mutex> lock(idleMutex);
            idleCondition.wait(lock, [&] { return idleWorkActive != 0 || !running; });
            if (!running) break;
        }
        // With try_to_lock, a dispatch is skipped rather than waited for while recordingMutex is
        // held elsewhere; the loop then sleeps 1 ms before trying again.
        std::unique_lock<std::mutex> recording(recordingMutex, std::try_to_lock);
        if (recording.owns_lock()) {
            worker->commandList->begin();
            worker->commandList->setPipeline(idle.pipeline.get());
            worker->commandList->setComputePipelineLayout(idle.layout.get());
            worker->commandList->dispatch(1, 1, 1);
            worker->commandList->end();
            worker->execute();
            // The worker waits for the dispatch to finish before the lock is released.
            worker->wait();
            recording.unlock();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace Plix
