// The present queue on the recording device with a recording swap chain:
// skipping, repeats, the RAM view, black for an invisible VI, the resize
// after a failed present, and the drawn list read under its lock. The
// workload side is a gate the test opens (frame_queue_rig.h). Also run
// under ThreadSanitizer (make tsan).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "frame_queue_rig.h"
#include "targets/framebuffer_manager.h"

namespace {

using frame_queue_rig::publishProcessedId;
using frame_queue_rig::Rig;

// A workload queue that is never set up but counts as running: the present
// thread waits at it until the test publishes the workload id.
struct GatedRig : Rig {
    GatedRig() {
        gate.running = true;
        setupPresentQueue(&gate);
    }
    ~GatedRig() {
        presents.stop();
        gate.running = false;
    }
    std::size_t count(const char* operation) { return device.log().count(operation); }
    Plix::WorkloadQueue gate;
};

// A 320 × 240 picture of 32-bit pixels at 0x100000.
Plix::VI visibleVI() {
    Plix::VI vi;
    vi.status = 0x3; // 32-bit
    vi.origin = 0x100000 + 320 * 4;
    vi.width = 320;
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

TEST(present_queue, older_of_two_queued_requests_is_skipped_but_published) {
    GatedRig rig;
    {
        std::lock_guard<std::mutex> lock(rig.shared.progressMutex);
        rig.shared.progress[0].frameCount = 3;
    }
    rig.publishRequest(1, 1);
    frame_queue_rig::waitUntilTaken(rig.presents, 1); // alone when taken: shown
    rig.publishRequest(2, 1);                          // a successor is queued when taken: skipped
    rig.publishRequest(3, 2);                          // held at the gate
    publishProcessedId(rig.gate, 1);
    rig.presents.waitForPresentId(2);

    EXPECT_EQ(1u, rig.count(render_double::AcquireTexture::operation));
    EXPECT_EQ(1u, rig.count(render_double::Present::operation));
    {
        std::lock_guard<std::mutex> lock(rig.presents.presentedMutex);
        EXPECT_EQ(2u, rig.presents.presentedId);
    }
    {
        std::lock_guard<std::mutex> lock(rig.shared.progressMutex);
        EXPECT_EQ(3u, rig.shared.progress[0].presentedCount);
    }
    publishProcessedId(rig.gate, 2);
    rig.presents.waitForPresentId(3);
    rig.presents.barrier();
    EXPECT_EQ(2u, rig.count(render_double::Present::operation));
    std::lock_guard<std::mutex> lock(rig.presents.ringMutex);
    EXPECT_EQ(3u, rig.presents.doneCursor);
}

// An empty swap chain shows nothing, yet the request is released and its id
// published, so no producer waits for it.
TEST(present_queue, request_on_an_empty_swap_chain_is_skipped) {
    GatedRig rig;
    rig.swapChain->width = 0;
    rig.publishRequest(1, 0);
    rig.presents.waitForPresentId(1);
    rig.presents.barrier();
    EXPECT_EQ(0u, rig.count(render_double::AcquireTexture::operation));
    EXPECT_EQ(0u, rig.count(render_double::Present::operation));
    std::lock_guard<std::mutex> lock(rig.presents.ringMutex);
    EXPECT_EQ(1u, rig.presents.doneCursor);
}

TEST(present_queue, repeated_request_is_shown_again_without_release) {
    GatedRig rig;
    Plix::FramebufferStorage& storage = rig.presents.presentStoragePool.entries[5];
    storage.id = 5;
    storage.inUse = true;
    Plix::FramebufferOperation change;
    change.type = Plix::FramebufferOperation::Type::WriteChanges;
    change.writeChanges = {0x300000, 5}; // no framebuffer there: nothing to draw

    Plix::Present& first = rig.presents.writeRequest();
    first.framebufferOperations = {change};
    rig.publishRequest(1, 0);
    rig.presents.waitForPresentId(1);
    rig.presents.barrier();
    {
        std::lock_guard<std::mutex> lock(rig.presents.storagePoolMutex);
        EXPECT_FALSE(storage.inUse);
        EXPECT_TRUE(first.framebufferOperations.empty());
    }

    // The screen update republishes the last request for the debugger.
    storage.inUse = true;
    Plix::Present& last = rig.presents.requests[rig.presents.lastRequestIndex()];
    last.framebufferOperations = {change};
    last.presentId = 2;
    last.repeated = 1;
    rig.presents.repeatLastRequest();
    rig.presents.waitForPresentId(2);
    rig.presents.barrier();
    EXPECT_EQ(2u, rig.count(render_double::Present::operation));
    std::lock_guard<std::mutex> lock(rig.presents.ringMutex);
    EXPECT_EQ(1u, rig.presents.doneCursor);
    std::lock_guard<std::mutex> poolLock(rig.presents.storagePoolMutex);
    EXPECT_TRUE(storage.inUse);
    EXPECT_EQ(1u, last.framebufferOperations.size());
}

TEST(present_queue, invisible_vi_shows_black) {
    GatedRig rig;
    Plix::VI blank = visibleVI();
    blank.hStart = 0x000002EC; // no horizontal start
    rig.publishRequest(1, 0, blank);
    rig.presents.waitForPresentId(1);
    Plix::VI noColor = visibleVI();
    noColor.status = 0;
    rig.publishRequest(2, 0, noColor);
    rig.presents.waitForPresentId(2);
    rig.presents.barrier();
    EXPECT_EQ(2u, rig.count(render_double::Present::operation));
    EXPECT_EQ(2u, rig.count(render_double::ClearColor::operation));
    EXPECT_EQ(0u, rig.count(render_double::DrawInstanced::operation));
    EXPECT_TRUE(rig.presents.ramStoragePool.entries.empty());
}

// A rendered target stands at the VI's framebuffer; the RAM view ignores it
// and makes the picture from the request's copy of RDRAM.
TEST(present_queue, ram_view_takes_the_picture_from_ram_content) {
    for (bool ramView : {false, true}) {
        SCOPED_TRACE(ramView ? "RAM view" : "rendered");
        GatedRig rig;
        Plix::Framebuffer& framebuffer = rig.shared.framebufferManager.get(0x100000, 3, 320, 240);
        Plix::RenderTarget* target = rig.shared.renderTargetManager.get(Plix::RenderTargetKey(0x100000, 320, 3, 1));
        target->resize(rig.presentWorker.get(), 320, 240);
        {
            std::lock_guard<std::mutex> lock(rig.shared.framebufferListMutex);
            rig.shared.drawnFramebufferAddresses = {0x100000};
        }
        rig.presents.ramViewEnabled = ramView;
        Plix::Present& request = rig.presents.writeRequest();
        request.ramContent.assign(320 * 240 * 4, 0x7F);
        rig.publishRequest(1, 0, visibleVI());
        rig.presents.waitForPresentId(1);
        rig.presents.barrier();

        std::lock_guard<std::mutex> lock(rig.shared.targetsMutex);
        EXPECT_EQ(ramView ? 1u : 0u, rig.presents.ramStoragePool.entries.size());
        EXPECT_EQ(!ramView, framebuffer.presented);
        EXPECT_LE(1u, rig.count(render_double::DrawInstanced::operation)); // the VI pass
        EXPECT_EQ(320u, rig.presents.viHistory.current().value);
        EXPECT_EQ(0x100000u, rig.presents.viHistory.current().vi.fbAddress());
    }
}

// Two buffers drawn, the newer one shown by an earlier VI state of the same
// shape: skipping buffering shows it although the VI points at the older
// one; the console's mode follows the VI.
TEST(present_queue, skip_buffering_shows_the_newest_drawn_buffer_the_vi_has_shown) {
    using Mode = Plix::EnhancementConfiguration::PresentationMode;
    for (Mode mode : {Mode::SkipBuffering, Mode::Console}) {
        SCOPED_TRACE(mode == Mode::SkipBuffering ? "skip buffering" : "console");
        GatedRig rig;
        rig.shared.enhancementConfig.presentationMode = mode;
        Plix::Framebuffer& older = rig.shared.framebufferManager.get(0x100000, 3, 320, 240);
        Plix::Framebuffer& newer = rig.shared.framebufferManager.get(0x200000, 3, 320, 240);
        rig.shared.drawnFramebufferAddresses = {0x200000, 0x100000};
        Plix::VI shownBefore = visibleVI();
        shownBefore.origin = 0x200000 + 320 * 4;
        rig.presents.viHistory.push(shownBefore, 320);

        rig.publishRequest(1, 0, visibleVI()); // points at the older buffer
        rig.presents.waitForPresentId(1);
        rig.presents.barrier();
        std::lock_guard<std::mutex> lock(rig.shared.targetsMutex);
        EXPECT_EQ(mode == Mode::SkipBuffering, newer.presented);
        EXPECT_EQ(mode == Mode::Console, older.presented);
    }
}

TEST(present_queue, failed_present_resizes_at_the_next_request) {
    GatedRig rig;
    rig.swapChain->presentSucceeds = false;
    rig.publishRequest(1, 0);
    rig.presents.waitForPresentId(1);
    rig.presents.barrier();
    EXPECT_EQ(0u, rig.count(render_double::Resize::operation));

    rig.publishRequest(2, 0);
    rig.presents.waitForPresentId(2);
    rig.presents.barrier();
    const std::vector<std::string> calls = rig.device.log().operations();
    std::vector<std::string> swapCalls;
    for (const std::string& call : calls) {
        if (call == render_double::Resize::operation || call == render_double::AcquireTexture::operation ||
            call == render_double::Present::operation)
            swapCalls.push_back(call);
    }
    const std::vector<std::string> expected{
        render_double::AcquireTexture::operation, render_double::Present::operation,
        render_double::Resize::operation,         render_double::AcquireTexture::operation,
        render_double::Present::operation,
    };
    EXPECT_EQ(expected, swapCalls);
    std::lock_guard<std::mutex> lock(rig.shared.mutex);
    EXPECT_EQ(1280u, rig.shared.swapChainWidth);
    EXPECT_EQ(720u, rig.shared.swapChainHeight);
    EXPECT_TRUE(rig.shared.swapChainSizeChanged);
}

// The workload thread rewrites the drawn list for every frame while the
// present thread walks it: the walk reads a copy taken under the list's
// lock. Under ThreadSanitizer a walk of the shared list itself is a race.
TEST(present_queue, drawn_list_is_read_under_its_lock) {
    GatedRig rig;
    rig.shared.framebufferManager.get(0x100000, 3, 320, 240);
    rig.shared.renderTargetManager.get(Plix::RenderTargetKey(0x100000, 320, 3, 1))
        ->resize(rig.presentWorker.get(), 320, 240);
    std::atomic<bool> writing = true;
    std::thread workloadSide([&] {
        std::uint32_t n = 0;
        while (writing) {
            std::lock_guard<std::mutex> lock(rig.shared.framebufferListMutex);
            rig.shared.drawnFramebufferAddresses.assign(1 + n % 7, 0x100000 + 0x1000 * (n % 3));
            n++;
        }
    });
    for (std::uint64_t id = 1; id <= 20; id++) {
        rig.publishRequest(id, 0, visibleVI());
        rig.presents.waitForPresentId(id);
    }
    writing = false;
    workloadSide.join();
    rig.presents.barrier();
    EXPECT_EQ(20u, rig.count(render_double::Present::operation));
}

} // namespace
