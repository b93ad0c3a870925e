#pragma once
// Carries the recorded frames from the display-list thread to the "Plix
// Workload" thread, which draws each of them through the framebuffer
// renderer and tells the present thread how far it has come; and runs the
// "Plix Idle" thread, which keeps the GPU busy with an empty dispatch while
// idle work is on.
//
// A ring of four workloads. The producer (the recording state) fills the
// slot at writeCursor without a lock and publishes it with advanceCursor;
// it never writes the slot at doneCursor, the frame processed last, which
// stays intact for replays. At a target rate above the frame's own the
// frame is matched with the one before and yields several pictures
// (frame_plan.h), blended between the two (interpolation_passes.h); the
// first goes to the real targets, the others to interpolation targets the
// present thread shows in turn.
//
// Stopping is in two phases: stop() clears `running`, wakes every waiter and
// joins both threads; the destructor then releases what they used. Every
// wait of this queue, the producer's included, ends once `running` is clear.
// The two queues wait on each other: stop both before destroying either.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "app/frame_plan.h"
#include "app/interpolation_passes.h"
#include "app/match_state.h"
#include "app/profiling_timer.h"
#include "app/workload.h"
#include "app/workload_params.h"
#include "targets/framebuffer_storage_pool.h"
#include "targets/render_target_manager.h"

namespace Tarvis {
class RenderDevice;
class RenderQueryPool;
} // namespace Tarvis

namespace Plix {

class BufferUploader;
class ComputeBufferDescriptorHolder;
class DrawBufferDescriptorHolder;
class FramebufferRenderer;
class PresentQueue;
class RasterShaderCache;
class RenderFramebufferCache;
class RenderTarget;
class RenderWorker;
class ShaderLibrary;
class TextureCache;
struct SharedResources;

// Everything borrowed; none of it is freed here.
struct WorkloadQueueSetup {
    Tarvis::RenderDevice* device = nullptr;
    RenderWorker* workloadWorker = nullptr; // "Workload Graphics": every list of the queue
    BufferUploader* interpolationUploader = nullptr;
    BufferUploader* tileUploader = nullptr;
    PresentQueue* presentQueue = nullptr; // may be null: no present is waited for
    SharedResources* sharedResources = nullptr;
    RasterShaderCache* rasterShaderCache = nullptr;
    TextureCache* textureCache = nullptr;
    const ShaderLibrary* shaderLibrary = nullptr;
    std::uint32_t graphicsAPI = 4; // 0 D3D12, 1 Vulkan; 4 before setup
};

class WorkloadQueue {
public:
    static constexpr std::uint32_t kSlotCount = 4;

    WorkloadQueue();
    // stop(), then releases what the threads used.
    ~WorkloadQueue();
    WorkloadQueue(const WorkloadQueue&) = delete;
    WorkloadQueue& operator=(const WorkloadQueue&) = delete;

    // Copies the record, makes the renderer's objects on the device and
    // starts the workload thread, then the idle thread. Once only.
    void setup(const WorkloadQueueSetup& setup);
    // Clears `running`, wakes every waiter of the queue (and, the first
    // time, the workload thread's waits on the present side) and joins both
    // threads. The workload in hand is finished first. Safe to call more
    // than once; only the first call touches the present queue.
    void stop();

    // Producer: the slot at writeCursor is filled. Spins while the next slot
    // is the one processed last (three frames in flight).
    void advanceCursor();
    // Producer: the slot last published.
    std::uint32_t lastWorkloadIndex() const;
    // Producer: makes the thread take the slot last published once more. The
    // caller has waited for it and rewritten its ids with `repeated` set.
    void repeatLastWorkload();
    // Returns once the workload in progress, if any, is done.
    void barrier();
    // Returns once the workload `id` has its first picture drawn, or the
    // queue stops, or `callerRunning` (when given) is clear; whoever clears
    // it then calls wakeProcessedWaiters.
    void waitForWorkloadId(std::uint64_t id, const std::atomic<bool>* callerRunning = nullptr);
    void wakeProcessedWaiters();
    // Before a change of sample count, with both queues idle.
    void releaseMultisamplingResources();
    // The slot the producer fills next.
    Workload& writeWorkload() { return workloads[writeCursor]; }

    // Idle work on or off, as the configuration's idleWorkActive does.
    void setIdleWorkActive(bool active);

    // The view parameters under the shared resources' lock, with the side
    // effects of a changed configuration or swap chain: discarded targets,
    // the idle switch. Targets go once the present thread has shown what it
    // still can of the newest progress record; `presentId` is the
    // workload's, compared with lastPresentId to tell whether any request
    // can still show that record. Never waits under the main lock. Run by
    // the workload thread before it takes the workload's record; public for
    // its tests.
    void prepareWorkloadParams(std::uint32_t viewWidth, std::uint32_t viewHeight, std::uint64_t presentId,
                               WorkloadParams& params);

    WorkloadQueueSetup links;
    std::array<Workload, kSlotCount> workloads;
    std::uint32_t readCursor = 0;
    std::uint32_t writeCursor = 0;
    std::uint32_t doneCursor = 3;
    std::mutex ringMutex;
    std::condition_variable ringCondition;
    std::uint64_t processedId = 0;  // newest workload with its first picture drawn
    std::uint64_t lastPresentId = 0; // of the last workload taken
    std::mutex processedMutex;
    std::condition_variable processedCondition;
    std::uint8_t idleWorkActive = 0;
    std::mutex idleMutex;
    std::condition_variable idleCondition;
    // Serialises the workload worker between the two threads.
    std::mutex recordingMutex;
    // Held by the workload thread for the whole of one workload.
    std::mutex processingMutex;
    std::atomic<bool> running = false;
    bool ubershadersOnly = false;
    bool ubershadersVisible = false;
    std::unique_ptr<FramebufferRenderer> framebufferRenderer;
    std::unique_ptr<RenderFramebufferCache> framebufferCache;
    // Bound to the workload worker at setup.
    InterpolationRecord tileInterpolation;
    InterpolationRecord lookAtInterpolation;
    InterpolationRecord worldInterpolation;
    InterpolationRecord viewProjectionInterpolation;
    std::unique_ptr<DrawBufferDescriptorHolder> drawBufferDescriptors;
    std::unique_ptr<ComputeBufferDescriptorHolder> computeBufferDescriptors;
    std::unique_ptr<RenderTarget> depthStandIn; // for pairs without a depth image
    std::unique_ptr<Tarvis::RenderQueryPool> gpuTimestamps;
    FramebufferStoragePool storagePool;
    ProfilingTimer rendererCpuTimer;
    ProfilingTimer rendererGpuTimer;
    ProfilingTimer matchingTimer;
    ProfilingTimer workloadTimer;
    // How long each workload waited for the present requested before it.
    ProfilingTimer presentWaitTimer;
    std::array<MatchState, 2> matchStates;
    std::uint32_t currentMatchIndex = 0;
    std::uint32_t previousMatchIndex = 1;
    // The workload thread's, kept from one workload to the next.
    FramePlan framePlan;

private:
    // One picture of the workloads of the current match state, into the
    // frame's own targets.
    struct PictureParams {
        const WorkloadParams* params = nullptr;
        float previousWeight = 0.0f;
        float currentWeight = 1.0f;
        float frameDelta = 0.0f; // seconds
        RenderTargetKey displayKey;
        std::int32_t displayPairIndex = -1;
        MatchResult matched; // of this workload's matching, when it ran
        RenderTarget* target = nullptr; // the interpolation target, or none: the real targets
        std::uint32_t targetNumber = 0; // the picture's number in the progress record
    };
    struct PreparedPair;

    void workloadLoop();
    void idleLoop();
    // Resets the workload's progress record (flipping to the other one for
    // a new present id) and returns the index of the record before.
    std::uint32_t takeProgressRecord(const Workload& workload, bool interpolating, std::uint32_t count);
    // The planned pictures: weights, targets, lateness, progress.
    void renderPictures(const Workload& workload, const PlannedPictures& planned, PictureParams& picture);
    void processWorkload(const PictureParams& picture);
    bool prepareFramebufferPair(const Workload& workload, std::uint32_t pairIndex, const WorkloadParams& params,
                                PreparedPair& prepared);
    void recordFramebufferPair(Workload& workload, std::uint32_t pairIndex, const PictureParams& picture,
                               std::uint32_t& recordedCount);

    std::thread workloadThread;
    std::thread idleThread;
    std::int64_t workloadStart = 0; // timestamp of the workload in hand
    // Scratch of the workload thread, emptied for each workload.
    std::unordered_set<RenderTarget*> resizedTargets;
    std::vector<std::pair<RenderTarget*, RenderTarget*>> targetPairs;
    std::vector<BufferUploader*> waitList;
};

} // namespace Plix
