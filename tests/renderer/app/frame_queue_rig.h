#pragma once
// The two frame queues on the recording device, each with the other side
// replaced by a gate the test opens: a workload queue that is never set up
// but counts as running stands for the workload thread (the test publishes
// processed ids), and a present queue likewise for the present thread (the
// test publishes presented ids).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/present_queue.h"
#include "app/render_worker.h"
#include "app/shared_resources.h"
#include "app/workload_queue.h"
#include "recording_command_queue.h"
#include "recording_render_device.h"
#include "targets/raster_shader_cache.h"
#include "targets/shader_library.h"
#include "textures/texture_cache.h"

namespace frame_queue_rig {

// Lets a queue's waiters through up to `id`.
inline void publishProcessedId(Plix::WorkloadQueue& queue, std::uint64_t id) {
    {
        std::lock_guard<std::mutex> lock(queue.processedMutex);
        queue.processedId = id;
    }
    queue.processedCondition.notify_all();
}

inline void publishPresentedId(Plix::PresentQueue& queue, std::uint64_t id) {
    {
        std::lock_guard<std::mutex> lock(queue.presentedMutex);
        queue.presentedId = id;
    }
    queue.presentedCondition.notify_all();
}

// Spins until the thread has taken the request or workload before `cursor`:
// whatever it decided about a successor was decided by then.
template <typename Queue> void waitUntilTaken(Queue& queue, std::uint32_t readCursor) {
    for (;;) {
        std::lock_guard<std::mutex> lock(queue.ringMutex);
        if (queue.readCursor == readCursor) return;
    }
}

// Spins until someone holds `mutex`.
inline void waitUntilHeld(std::mutex& mutex) {
    for (;;) {
        if (!mutex.try_lock()) return;
        mutex.unlock();
    }
}

struct Rig {
    Rig() {
        library.setupCommonShaders(renderInterface, device);
        workloadWorker = Plix::createRenderWorker(&device, "Workload Graphics", Tarvis::RenderCommandListType::DIRECT);
        presentWorker = Plix::createRenderWorker(&device, "Present Graphics", Tarvis::RenderCommandListType::DIRECT);
        copyWorker = Plix::createRenderWorker(&device, "Texture Copy", Tarvis::RenderCommandListType::COPY);
        queue = device.createCommandQueue(Tarvis::RenderCommandListType::DIRECT);
        Tarvis::RenderSwapChainDescription description;
        description.textureCount = 2;
        ownedSwapChain = queue->createSwapChain(description);
        swapChain = static_cast<render_double::RecordingSwapChain*>(ownedSwapChain.get());
    }

    // The present thread may wait on the workload queue: it stops first.
    ~Rig() {
        presents.stop();
        workloads.stop();
    }

    // The workload queue on the recording device, waiting for presents on
    // `presents` (a gate, or the real queue).
    void setupWorkloadQueue(Plix::PresentQueue* presents) {
        textureCache = std::make_unique<Plix::TextureCache>(workloadWorker.get(), copyWorker.get(), &library);
        Plix::WorkloadQueueSetup setup;
        setup.device = &device;
        setup.workloadWorker = workloadWorker.get();
        setup.interpolationUploader = &interpolationUploader;
        setup.tileUploader = &tileUploader;
        setup.presentQueue = presents;
        setup.sharedResources = &shared;
        setup.rasterShaderCache = &shaderCache;
        setup.textureCache = textureCache.get();
        setup.shaderLibrary = &library;
        setup.graphicsAPI = 1;
        workloads.setup(setup);
    }

    void setupPresentQueue(Plix::WorkloadQueue* workloadQueue) {
        Plix::PresentQueueSetup setup;
        setup.device = &device;
        setup.swapChain = swapChain;
        setup.presentWorker = presentWorker.get();
        setup.workloadQueue = workloadQueue;
        setup.sharedResources = &shared;
        setup.shaderLibrary = &library;
        presents.setup(setup);
    }

    // Fills and publishes the next workload.
    void publishWorkload(std::uint64_t id, std::uint64_t presentId) {
        Plix::Workload& workload = workloads.writeWorkload();
        workload.reset();
        workload.markPublished(id, presentId, {}, {}, false);
        workloads.advanceCursor();
    }

    // Fills and publishes the next present request.
    Plix::Present& publishRequest(std::uint64_t presentId, std::uint64_t workloadId, const Plix::VI& vi = {}) {
        Plix::Present& request = presents.writeRequest();
        request.vi = vi;
        request.presentId = presentId;
        request.workloadId = workloadId;
        request.repeated = 0;
        presents.advanceCursor();
        return request;
    }

    render_double::RecordingRenderInterface renderInterface;
    render_double::RecordingRenderDevice device;
    Plix::ShaderLibrary library{false, false};
    std::unique_ptr<Plix::RenderWorker> workloadWorker;
    std::unique_ptr<Plix::RenderWorker> presentWorker;
    std::unique_ptr<Plix::RenderWorker> copyWorker;
    std::unique_ptr<Tarvis::RenderCommandQueue> queue;
    std::unique_ptr<Tarvis::RenderSwapChain> ownedSwapChain;
    render_double::RecordingSwapChain* swapChain = nullptr;
    Plix::BufferUploader interpolationUploader{&device};
    Plix::BufferUploader tileUploader{&device};
    Plix::RasterShaderCache shaderCache{1, 2};
    std::unique_ptr<Plix::TextureCache> textureCache;
    Plix::SharedResources shared;
    // Declared last: they stop first.
    Plix::PresentQueue presents;
    Plix::WorkloadQueue workloads;
};

} // namespace frame_queue_rig
