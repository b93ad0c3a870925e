#pragma once
// Carries present requests from the game's screen updates to the "Plix
// Present" thread, which waits until the workload a request names has been
// drawn, shows the framebuffer the VI points at (rendered, or taken from the
// copy of its RDRAM), presents and spaces presents with a precise sleep. It
// keeps the swap chain sized to the window and publishes the display's
// refresh rate.
//
// A ring of four requests. The producer fills the slot at writeCursor
// without a lock and publishes it with advanceCursor; a slot is free again
// once the thread has released it (doneCursor). A request whose successor is
// already queued is skipped, its ids still published, so the thread catches
// up after a stall. A request shows its workload's picture, then the
// pictures interpolated after it as the workload thread renders them, each
// present spaced to the target rate.
//
// Stopping is in two phases: stop() clears `running`, wakes every waiter and
// joins the thread, which first finishes the request at hand and consumes
// its last acquisition; the destructor then releases what it used. Every
// wait of this queue ends once `running` is clear. The two queues wait on
// each other: stop both before destroying either.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/profiling_timer.h"
#include "app/vi.h"
#include "app/vi_history.h"
#include "app/vi_renderer.h"
#include "targets/framebuffer.h"
#include "targets/framebuffer_operation.h"
#include "targets/framebuffer_storage_pool.h"

namespace Tarvis {
class RenderCommandSemaphore;
class RenderDevice;
class RenderFramebuffer;
class RenderSwapChain;
} // namespace Tarvis

namespace Plix {

class ApplicationWindow;
class Inspector;
class RenderTarget;
class RenderWorker;
class ShaderLibrary;
class WorkloadQueue;
struct SharedResources;

struct Present {
    VI vi;
    // The VI framebuffer's bytes as RDRAM holds them (host-order words).
    std::vector<std::uint8_t> ramContent;
    // RAM changes of the shown framebuffer, recorded by the screen update;
    // their storage lives in presentStoragePool.
    std::vector<FramebufferOperation> framebufferOperations;
    std::uint32_t presentFramebufferAddress = 0; // the inspector's choice
    std::uint8_t presentFramebufferSet = 0;
    std::uint8_t repeated = 0; // the previous request published again
    std::uint64_t presentId = 0;
    std::uint64_t workloadId = 0;
};

// Everything borrowed.
struct PresentQueueSetup {
    ApplicationWindow* window = nullptr; // may be null: no window to follow
    Tarvis::RenderDevice* device = nullptr;
    Tarvis::RenderSwapChain* swapChain = nullptr;
    RenderWorker* presentWorker = nullptr;  // "Present Graphics"
    WorkloadQueue* workloadQueue = nullptr; // may be null: no workload is waited for
    SharedResources* sharedResources = nullptr;
    const ShaderLibrary* shaderLibrary = nullptr;
};

class PresentQueue {
public:
    static constexpr std::uint32_t kSlotCount = 4;

    PresentQueue();
    // stop(), then releases what the thread used.
    ~PresentQueue();
    PresentQueue(const PresentQueue&) = delete;
    PresentQueue& operator=(const PresentQueue&) = delete;

    // Copies the record, makes the VI renderer and starts the thread. Once
    // only.
    void setup(const PresentQueueSetup& setup);
    // Clears `running`, wakes every waiter (and, the first time, the
    // thread's wait on the workload queue) and joins the thread. Safe to
    // call more than once; only the first call touches the workload queue.
    void stop();

    // Producer: the slot at writeCursor is filled. Spins while the next slot
    // is not released yet (three requests in flight).
    void advanceCursor();
    // Producer: the slot last published.
    std::uint32_t lastRequestIndex() const;
    // Producer: shows the slot last published once more. The caller has
    // waited for it and rewritten its ids with `repeated` set.
    void repeatLastRequest();
    // Returns once the request in progress, if any, is done.
    void barrier();
    // Returns once the request `id` has been drawn into the swap chain, or
    // the queue stops, or `callerRunning` (when given) is clear; whoever
    // clears it then calls wakePresentedWaiters.
    void waitForPresentId(std::uint64_t id, const std::atomic<bool>* callerRunning = nullptr);
    void wakePresentedWaiters();
    // The slot the producer fills next.
    Present& writeRequest() { return requests[writeCursor]; }

    PresentQueueSetup links;
    std::array<Present, kSlotCount> requests;
    std::uint32_t readCursor = 0;
    std::uint32_t writeCursor = 0;
    std::uint32_t doneCursor = 0; // oldest slot not released
    std::mutex ringMutex;
    std::condition_variable ringCondition;
    std::uint64_t presentedId = 0;
    std::mutex presentedMutex;
    std::condition_variable presentedCondition;
    // Held by the thread for the whole of one request.
    std::mutex presentMutex;
    std::atomic<bool> running = false;
    // Guards `inspector` (its existence and its drawing) and the submission
    // of the present list. Taken before the inspector's own frame mutex.
    std::recursive_mutex inspectorMutex;
    // The developer overlay, drawn over every presented picture; made and
    // destroyed by the application's F1 key, destroyed with the queue.
    std::unique_ptr<Inspector> inspector;
    // Guards presentStoragePool and the requests' framebufferOperations.
    std::mutex storagePoolMutex;
    Framebuffer ramFramebuffer;
    FramebufferStoragePool ramStoragePool;
    FramebufferStoragePool presentStoragePool;
    // Developer switch: show the VI framebuffer from ramContent only.
    std::atomic<bool> ramViewEnabled = false;
    std::vector<std::unique_ptr<Tarvis::RenderFramebuffer>> swapChainFramebuffers; // by texture index
    std::unique_ptr<Tarvis::RenderCommandSemaphore> acquireSemaphore;
    std::vector<std::unique_ptr<Tarvis::RenderCommandSemaphore>> releaseSemaphores; // by texture index
    std::unique_ptr<VIRenderer> viRenderer;
    ProfilingTimer presentTimer; // between swap-chain presents
    // Per request: following the window (the swap chain's resize check, the
    // window's position and the refresh rate).
    ProfilingTimer windowTimer;
    // Per shown request: the wait for its workload, the picture (acquisition,
    // VI output pass and its execution) and the pacing (the precise sleep,
    // the present wait and the present call).
    ProfilingTimer workloadWaitTimer;
    ProfilingTimer pictureTimer;
    ProfilingTimer pacingTimer;
    std::int64_t lastPresentTimestamp = 0; // 0: none yet
    VIHistory viHistory; // shown states, each with the width shown
    bool presentWaitSupported = false;

private:
    // What the thread keeps between requests.
    struct ThreadState {
        bool swapChainValid = false;
        bool displayTiming = false;
        std::uint32_t timingRate = 0xFFFFFFFF; // Hz from the swap chain; none known
    };

    void presentLoop();
    void handleRequest(Present& request, bool skipped, ThreadState& state);
    void presentRequest(Present& request, ThreadState& state);
    void resizeSwapChain(ThreadState& state);
    void ensureReleaseSemaphores();
    void shutdownStep();
    void publishPresentedId(std::uint64_t id);

    std::thread presentThread;
};

} // namespace Plix
