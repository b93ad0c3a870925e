#include "app/workload_queue.h"

#include <chrono>

#include "app/present_queue.h"
#include "app/render_worker.h"
#include "app/shared_resources.h"
#include "app/slot_ring.h"
#include "app/thread_util.h"
#include "rhi/render_interface.h"
#include "targets/framebuffer_renderer.h"
#include "targets/render_framebuffer_cache.h"
#include "targets/render_target.h"
#include "targets/shader_library.h"
#include "targets/vertex_passes.h"

namespace Plix {

WorkloadQueue::WorkloadQueue() = default;

WorkloadQueue::~WorkloadQueue() {
    stop();
    // Uploads of a frame still in flight must be done before their buffers go.
    if (links.interpolationUploader != nullptr) links.interpolationUploader->wait();
    if (links.tileUploader != nullptr) links.tileUploader->wait();
}

void WorkloadQueue::setup(const WorkloadQueueSetup& setup) {
    links = setup;
    drawBufferDescriptors = std::make_unique<DrawBufferDescriptorHolder>(links.device);
    computeBufferDescriptors = std::make_unique<ComputeBufferDescriptorHolder>(links.device);
    framebufferRenderer = std::make_unique<FramebufferRenderer>(links.device, *links.shaderLibrary);
    framebufferCache = std::make_unique<RenderFramebufferCache>(links.device);
    gpuTimestamps = links.device->createQueryPool(2);
    running.exchange(true);
    workloadThread = std::thread(&WorkloadQueue::workloadLoop, this);
    idleThread = std::thread(&WorkloadQueue::idleLoop, this);
}

void WorkloadQueue::stop() {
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
    wakeProcessedWaiters();
}

void WorkloadQueue::advanceCursor() {
    advanceRingCursor(ringMutex, ringCondition, writeCursor, doneCursor, kSlotCount);
}

std::uint32_t WorkloadQueue::lastWorkloadIndex() const { return writeCursor == 0 ? kSlotCount - 1 : writeCursor - 1; }

void WorkloadQueue::repeatLastWorkload() {
    {
        std::lock_guard<std::mutex> lock(ringMutex);
        readCursor = lastWorkloadIndex();
    }
    ringCondition.notify_all();
}

void WorkloadQueue::barrier() { std::lock_guard<std::mutex> lock(processingMutex); }

void WorkloadQueue::waitForWorkloadId(std::uint64_t id, const std::atomic<bool>* callerRunning) {
    std::unique_lock<std::mutex> lock(processedMutex);
    processedCondition.wait(lock, [&] {
        return processedId >= id || !running || (callerRunning != nullptr && !callerRunning->load());
    });
}

void WorkloadQueue::wakeProcessedWaiters() { wakeAll(processedMutex, processedCondition); }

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

void WorkloadQueue::prepareWorkloadParams(std::uint32_t viewWidth, std::uint32_t viewHeight, WorkloadParams& params) {
    SharedResources& shared = *links.sharedResources;
    std::lock_guard<std::mutex> sharedLock(shared.mutex);
    const bool sizeChanged = shared.swapChainSizeChanged;
    shared.swapChainSizeChanged = false;

    ViewSettings settings;
    settings.swapChainWidth = shared.swapChainWidth;
    settings.swapChainHeight = shared.swapChainHeight;
    settings.displayRefreshRate = shared.displayRefreshRate;
    settings.user = shared.userConfig;
    settings.emulator = shared.emulatorConfig;
    params = computeWorkloadParams(settings, viewWidth, viewHeight);
    shared.resolutionScale = params.resolutionScale;
    shared.targetRate = params.targetRate;

    if (shared.discardTargets || sizeChanged) {
        {
            // No picture the present thread has yet to show may go.
            std::unique_lock<std::mutex> lock(shared.progressMutex);
            shared.progressCondition.wait(lock, [&] {
                const PresentProgress& progress = shared.progress[shared.progressIndex];
                return progress.presentedCount >= progress.renderedCount || !running;
            });
        }
        std::lock_guard<std::mutex> listLock(shared.framebufferListMutex);
        std::lock_guard<std::mutex> targetsLock(shared.targetsMutex);
        if (framebufferCache != nullptr) framebufferCache->reset();
        shared.renderTargetManager.destroyAll();
        shared.framebufferManager.destroyTileCopies();
        shared.discardTargets = false;
        shared.interpolationTargets.clear();
    }

    if (shared.configurationChanged) setIdleWorkActive(shared.userConfig.idleWorkActive);
}

void WorkloadQueue::workloadLoop() {
    setCurrentThreadName("Plix Workload");
    SharedResources& shared = *links.sharedResources;
    WorkloadParams params;
    while (running) {
        std::uint32_t index = kSlotCount;
        {
            std::unique_lock<std::mutex> lock(ringMutex);
            ringCondition.wait(lock, [&] { return writeCursor != readCursor || !running; });
            if (!running) break;
            index = readCursor;
            readCursor = (index + 1) % kSlotCount;
        }

        std::lock_guard<std::mutex> processingLock(processingMutex);
        Workload& workload = workloads[index];
        // The present requested before this frame is shown first.
        presentWaitTimer.start();
        if (links.presentQueue != nullptr) links.presentQueue->waitForPresentId(workload.presentId, &running);
        presentWaitTimer.end();
        presentWaitTimer.log();
        presentWaitTimer.clear();
        if (!running) break;

        workloadTimer.start();
        prepareWorkloadParams(workload.viewSize[0], workload.viewSize[1], params);

        MatchState& current = matchStates[currentMatchIndex];
        if (!workload.repeated || (!current.workloadIndices.empty() && current.workloadIndices.front() != index)) {
            previousMatchIndex = currentMatchIndex;
            currentMatchIndex = 1 - currentMatchIndex;
        }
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

        // One picture per frame: no matching, no interpolation.
        const std::uint32_t rate = workload.frameRate;
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.sourceRate = rate;
        }
        if (workload.presentId != lastPresentId) {
            std::lock_guard<std::mutex> lock(shared.progressMutex);
            shared.progressIndex ^= 1;
            lastPresentId = workload.presentId;
        }
        {
            std::lock_guard<std::mutex> lock(shared.progressMutex);
            PresentProgress& progress = shared.progress[shared.progressIndex];
            progress.presentedCount = 0;
            progress.renderedCount = 0;
            progress.renderingDone = false;
            progress.frameCount = 1;
        }

        PictureParams picture;
        picture.params = &params;
        if (workload.repeated) {
            picture.currentWeight = workload.debuggerSelection.replayWeight;
            picture.previousWeight = 1.0f - picture.currentWeight;
        }
        picture.frameDelta = rate != 0 ? 1.0f / static_cast<float>(rate) : 1.0f / 30.0f;
        picture.displayKey = display.key;
        picture.displayPairIndex = display.pairIndex;
        processWorkload(picture);

        {
            std::lock_guard<std::mutex> lock(processedMutex);
            processedId = workload.id;
        }
        processedCondition.notify_all();

        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            if (shared.configurationChanged) {
                shared.configurationApplied = true;
                shared.configurationChanged = false;
            }
        }
        if (!workload.repeated) {
            std::lock_guard<std::mutex> lock(ringMutex);
            doneCursor = (doneCursor + 1) % kSlotCount;
        }
        workloadTimer.end();
        workloadTimer.log();
        workloadTimer.clear();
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
        std::unique_lock<std::mutex> recording(recordingMutex, std::try_to_lock);
        if (recording.owns_lock()) {
            worker->commandList->begin();
            worker->commandList->setPipeline(idle.pipeline.get());
            worker->commandList->setComputePipelineLayout(idle.layout.get());
            worker->commandList->dispatch(1, 1, 1);
            worker->commandList->end();
            worker->execute();
            worker->wait();
            recording.unlock();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace Plix
