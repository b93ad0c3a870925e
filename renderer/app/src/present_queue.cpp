/*
 * Runs the present thread, which takes Present requests from a ring of kSlotCount slots: writers
 * fill a slot and move writeCursor through advanceCursor, presentLoop moves readCursor, and
 * handleRequest moves doneCursor when it is finished with a request. Each request is handled under
 * presentMutex, so barrier() returns only between requests. presentedId is published as requests
 * are shown or skipped, for waitForPresentId callers, and stop() ends the thread and wakes every
 * waiter.
 */
#include "app/present_queue.h"

#include <algorithm>

#include "app/application_window.h"
#include "app/render_worker.h"
#include "app/shared_resources.h"
#include "app/slot_ring.h"
#include "app/thread_util.h"
#include "app/workload_queue.h"
#include "inspector/inspector.h"
#include "rhi/render_interface.h"
#include "rhi/render_swap_chain.h"

namespace Plix {

PresentQueue::PresentQueue() = default;

PresentQueue::~PresentQueue() {
    // stop() joins the present thread first, so no draw is using the inspector when it is reset
    // under its lock.
    stop();
    std::lock_guard<std::recursive_mutex> lock(inspectorMutex);
    inspector.reset();
}

void PresentQueue::setup(const PresentQueueSetup& setup) {
    links = setup;
    viRenderer = std::make_unique<VIRenderer>();
    // running is set before the thread starts, or presentLoop would shut down on its first check.
    running.exchange(true);
    presentThread = std::thread(&PresentQueue::presentLoop, this);
}

void PresentQueue::stop() {
    running.exchange(false);
    // Wakes presentLoop if it is waiting for a new request, now that running is false.
    wakeAll(ringMutex, ringCondition);
    // The thread may be waiting for a workload.
    if (links.workloadQueue != nullptr && presentThread.joinable()) links.workloadQueue->wakeProcessedWaiters();
    if (presentThread.joinable()) presentThread.join();
    // With running false every waitForPresentId predicate holds, so its callers return.
    wakePresentedWaiters();
}

void PresentQueue::advanceCursor() {
    advanceRingCursor(ringMutex, ringCondition, writeCursor, doneCursor, kSlotCount);
}

// writeCursor points one past the newest request, wrapping: with writeCursor 0 the newest is slot
// kSlotCount - 1.
std::uint32_t PresentQueue::lastRequestIndex() const { return writeCursor == 0 ? kSlotCount - 1 : writeCursor - 1; }

void PresentQueue::repeatLastRequest() {
    {
        std::lock_guard<std::mutex> lock(ringMutex);
        // Moving readCursor back to the newest slot makes it pending again, so presentLoop handles
        // that request once more.
        readCursor = lastRequestIndex();
    }
    ringCondition.notify_all();
}

// Taking and dropping presentMutex blocks until a request being handled has finished.
void PresentQueue::barrier() { std::lock_guard<std::mutex> lock(presentMutex); }

void PresentQueue::waitForPresentId(std::uint64_t id, const std::atomic<bool>* callerRunning) {
    std::unique_lock<std::mutex> lock(presentedMutex);
    presentedCondition.wait(lock, [&] {
        // Also returns when the queue or the caller stops, so no waiter is left blocked at
        // shutdown.
        return presentedId >= id || !running || (callerRunning != nullptr && !callerRunning->load());
    });
}

void PresentQueue::wakePresentedWaiters() { wakeAll(presentedMutex, presentedCondition); }

void PresentQueue::publishPresentedId(std::uint64_t id) {
    {
        std::lock_guard<std::mutex> lock(presentedMutex);
        presentedId = id;
    }
    presentedCondition.notify_all();
}

void PresentQueue::ensureReleaseSemaphores() {
    // One release semaphore per swap-chain image, indexed by image; the list only grows, so a
    // smaller swap chain keeps the extra ones.
    while (releaseSemaphores.size() < links.swapChain->getTextureCount())
        releaseSemaphores.push_back(links.device->createCommandSemaphore());
}

void PresentQueue::resizeSwapChain(ThreadState& state) {
    RenderWorker* worker = links.presentWorker;
    // Nothing of the old images may be in flight.
    worker->commandList->begin();
    worker->commandList->end();
    worker->execute();
    worker->wait();
    state.swapChainValid = links.swapChain->resize();
    // The framebuffers wrapped the old images; presentRequest rebuilds them when it finds the list
    // empty.
    swapChainFramebuffers.clear();
    if (!state.swapChainValid) return;

    const std::uint32_t width = links.swapChain->getWidth();
    const std::uint32_t height = links.swapChain->getHeight();
    SharedResources& shared = *links.sharedResources;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        // The flag is raised only when the size actually differs, and it is not cleared here.
        if (shared.swapChainWidth != width || shared.swapChainHeight != height) shared.swapChainSizeChanged = true;
        shared.swapChainWidth = width;
        shared.swapChainHeight = height;
    }
    ensureReleaseSemaphores();
}

void PresentQueue::presentLoop() {
    setCurrentThreadName("Plix Present");
    acquireSemaphore = links.device->createCommandSemaphore();
    ensureReleaseSemaphores();
    const Tarvis::RenderDeviceCapabilities& capabilities = links.device->getCapabilities();
    presentWaitSupported = capabilities.presentWait;
    ThreadState state;
    state.displayTiming = capabilities.displayTiming;
    // A swap chain that already needs a resize starts invalid, so the first request resizes it.
    state.swapChainValid = !links.swapChain->needsResize();

    for (;;) {
        if (!running) {
            shutdownStep();
            return;
        }
        // kSlotCount stands for no slot taken, which happens when stop() ends the wait.
        std::uint32_t index = kSlotCount;
        bool anotherWaiting = false;
        {
            std::unique_lock<std::mutex> lock(ringMutex);
            ringCondition.wait(lock, [&] { return writeCursor != readCursor || !running; });
            if (running) {
                index = readCursor;
                readCursor = (index + 1) % kSlotCount;
                // anotherWaiting is true when a newer request is already queued; handleRequest
                // then skips showing this one.
                anotherWaiting = writeCursor != readCursor;
            }
        }
        if (index == kSlotCount) continue;

        std::lock_guard<std::mutex> presentLock(presentMutex);
        handleRequest(requests[index], anotherWaiting, state);
    }
}

void PresentQueue::handleRequest(Present& request, bool anotherWaiting, ThreadState& state) {
    SharedResources& shared = *links.sharedResources;
    Tarvis::RenderSwapChain* swapChain = links.swapChain;

    windowTimer.start();
    bool followWindow = false;
    // A failed acquire or present leaves swapChainValid false, which forces a resize here on the
    // next request; after a resize or a window move the window's refresh rate is measured again.
    if (swapChain->needsResize() || !state.swapChainValid) {
        resizeSwapChain(state);
        followWindow = true;
    } else {
        followWindow = links.window != nullptr && links.window->detectWindowMoved();
    }
    if (followWindow && links.window != nullptr) {
        links.window->detectRefreshRate();
        const std::uint32_t windowRate = links.window->refreshRate();
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.displayRefreshRate = std::min(windowRate, state.timingRate);
    }
    if (state.displayTiming) {
        std::uint32_t rate = swapChain->getRefreshRate();
        // A rate of 0 becomes the largest value so the minimum picks the window's rate: a window
        // at 60 with a timing rate of 0 gives 60.
        if (rate == 0) rate = 0xFFFFFFFF;
        if (rate != state.timingRate) {
            const std::uint32_t windowRate = links.window != nullptr ? links.window->refreshRate() : rate;
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.displayRefreshRate = std::min(rate, windowRate);
            state.timingRate = rate;
        }
    }

    windowTimer.end();
    windowTimer.log();
    windowTimer.clear();

    // A skipped request still waits for its workload, then marks all its frames presented and
    // publishes its id so waiters move on.
    const bool skipped = anotherWaiting || swapChain->isEmpty();
    workloadWaitTimer.start();
    if (links.workloadQueue != nullptr) links.workloadQueue->waitForWorkloadId(request.workloadId, &running);
    workloadWaitTimer.end();
    if (!skipped) workloadWaitTimer.log();
    workloadWaitTimer.clear();
    if (running) {
        if (skipped) {
            {
                std::lock_guard<std::mutex> lock(shared.progressMutex);
                PresentProgress& progress = shared.progress[shared.progressIndex];
                progress.presentedCount = progress.frameCount;
            }
            shared.progressCondition.notify_all();
            publishPresentedId(request.presentId);
        } else {
            presentRequest(request, state);
        }
        // Only a request not marked repeated returns its storage, named by its first framebuffer
        // operation, and advances doneCursor to retire the slot.
        if (!request.repeated) {
            {
                std::lock_guard<std::mutex> lock(storagePoolMutex);
                if (!request.framebufferOperations.empty()) {
                    presentStoragePool.release(request.framebufferOperations.front().writeChanges.storageId);
                    request.framebufferOperations.clear();
                }
            }
            std::lock_guard<std::mutex> lock(ringMutex);
            doneCursor = (doneCursor + 1) % kSlotCount;
        }
    }
}

void PresentQueue::shutdownStep() {
    Tarvis::RenderSwapChain* swapChain = links.swapChain;
    // Nothing to release when the swap chain has no images or no semaphore was made.
    if (swapChain->isEmpty() || acquireSemaphore == nullptr) return;
    std::uint32_t imageIndex = 0;
    if (!swapChain->acquireTexture(acquireSemaphore.get(), &imageIndex)) return;
    // The acquisition's semaphore is consumed before it goes.
    RenderWorker* worker = links.presentWorker;
    Tarvis::RenderCommandList* list = worker->commandList.get();
    list->begin();
    const Tarvis::RenderTextureBarrier writable(swapChain->getTexture(imageIndex),
                                                Tarvis::RenderTextureLayout::COLOR_WRITE);
    // The layout change gives the submit a list to run while it waits on the acquire semaphore.
    list->barriers(Tarvis::RenderBarrierStages::NONE, nullptr, 0, &writable, 1);
    list->end();
    const Tarvis::RenderCommandList* lists[] = {list};
    Tarvis::RenderCommandSemaphore* waits[] = {acquireSemaphore.get()};
    worker->commandQueue->executeCommandLists(lists, 1, waits, 1, nullptr, 0, worker->commandFence.get());
    worker->wait();
}

} // namespace Plix
