#pragma once
// A stream of frames for the high-frame-rate path: each frame two fills
// into a 320 x 240 framebuffer (the clear colour and a red bar that moves
// one pixel a frame), recorded by hand as the recording state would,
// uploaded as the full sync does, published on the workload queue and shown
// by a VI update of the console's usual 16-bit mode. Fills are drawn by the
// RDP and not blended between frames, so every picture of a frame looks
// alike; what matters is that the workload thread makes several of them.

#include <cstdint>

#include "app/buffer_uploader.h"
#include "app/present_queue.h"
#include "app/render_worker.h"
#include "app/workload_queue.h"
#include "rhi/render_interface.h"

namespace fill_frame_stream {

inline constexpr std::uint32_t kWidth = 320;
inline constexpr std::uint32_t kHeight = 240;
inline constexpr std::uint32_t kFramebuffer = 0x100000;

inline Plix::FixedRect pixels(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    return Plix::FixedRect(left * 4, top * 4, right * 4, bottom * 4);
}

// What the stream draws and publishes with; all borrowed.
struct Stream {
    Tarvis::RenderDevice* device = nullptr;
    Plix::RenderWorker* framebufferWorker = nullptr;
    Plix::BufferUploader* uploader = nullptr;
    Plix::WorkloadQueue* workloads = nullptr;
    Plix::PresentQueue* presents = nullptr;
    std::uint32_t frameRate = 20;

    static void addFill(Plix::Workload& w, Plix::FramebufferPair& pair, Plix::FixedRect area, std::uint16_t rgba5551) {
        if (!pair.findLastProjection(0, Plix::Projection::Rectangle)) pair.addProjection(0, Plix::Projection::Rectangle);
        Plix::DrawCall d;
        d.index = static_cast<std::uint32_t>(w.drawData.shaderDescriptions.size());
        d.rect = area;
        d.scissor = pixels(0, 0, kWidth, kHeight);
        d.rectLeftOrigin = d.rectRightOrigin = 2048;
        d.scissorLeftOrigin = d.scissorRightOrigin = 2048;
        d.otherMode.high = 0x300000; // fill
        d.fillColor = std::uint32_t{rgba5551} << 16 | rgba5551;
        w.drawData.shaderDescriptions.push_back(d.shader);
        w.drawData.drawCallColors.push_back({});
        w.drawCallCount++;
        pair.addDrawCall(d);
        pair.projections[pair.projectionCount - 1].scissorArea = pixels(0, 0, kWidth, kHeight);
    }

    // Frame `id`, published after the present `presentId`: recorded,
    // uploaded and published as the full sync does.
    void publishWorkload(std::uint64_t id, std::uint64_t presentId) {
        Plix::Workload& w = workloads->writeWorkload();
        w.begin(id);
        w.addFramebufferPair(kFramebuffer, 0, 2, kWidth, 0);
        Plix::FramebufferPair& pair = w.framebufferPairs[0];
        pair.scissorUnion = pixels(0, 0, kWidth, kHeight);
        pair.colorDrawArea = pixels(0, 0, kWidth, kHeight);
        addFill(w, pair, pixels(0, 0, kWidth, kHeight), 0x003F);
        const std::int32_t x = static_cast<std::int32_t>(id % 200);
        addFill(w, pair, pixels(x, 30, x + 100, 110), 0xF801);
        w.framebufferPairCount = 1;
        w.viewSize = {kWidth, kHeight, 0, 0};
        w.frameRate = frameRate;

        Plix::RenderWorker* worker = framebufferWorker;
        w.computeBufferCounts();
        w.uploadDrawBuffers(worker, uploader);
        w.ensureBufferCapacity(device);
        w.commitBufferCounts();
        uploader->wait();
        {
            Plix::RenderWorkerExecution execution(worker);
            uploader->commandListBeforeBarriers(worker);
            uploader->commandListCopyResources(worker);
            uploader->commandListAfterBarriers(worker);
        }
        Plix::DebugViewOptions everything;
        everything.viewFramebuffer = -1;
        everything.viewDrawCall = -1;
        w.markPublished(id, presentId, everything, {}, false);
        workloads->advanceCursor();
    }

    // The VI update `presentId` showing frame `workloadId`.
    void publishRequest(std::uint64_t presentId, std::uint64_t workloadId) {
        Plix::Present& request = presents->writeRequest();
        request.vi = Plix::VI{};
        request.vi.status = 0x2;
        request.vi.origin = kFramebuffer + kWidth * 2;
        request.vi.width = kWidth;
        request.vi.hStart = 0x006C02EC;
        request.vi.vStart = 0x002501FF;
        request.vi.xScale = 0x200;
        request.vi.yScale = 0x400;
        request.presentId = presentId;
        request.workloadId = workloadId;
        presents->advanceCursor();
    }

    // Frame `id` and the VI update that shows it.
    void publishFrame(std::uint64_t id) {
        publishWorkload(id, id - 1);
        publishRequest(id, id);
    }
};

} // namespace fill_frame_stream
