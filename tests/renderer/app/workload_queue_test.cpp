// The workload queue on the recording device: its ring, waits and stop, the
// view parameters, the display-framebuffer scan and the idle thread. The
// present side is a gate the test opens (frame_queue_rig.h). Also run under
// ThreadSanitizer (make tsan).

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "app/state_links.h"
#include "frame_queue_rig.h"
#include "hang_watchdog.h"
#include "interpret/state.h"
#include "targets/framebuffer_manager.h"

namespace {

using frame_queue_rig::publishPresentedId;
using frame_queue_rig::Rig;

// A present queue that is never set up but counts as running: the workload
// thread waits at it until the test publishes the present id.
struct GatedRig : Rig {
    GatedRig() {
        gate.running = true;
        setupWorkloadQueue(&gate);
    }
    ~GatedRig() {
        workloads.stop();
        gate.running = false;
    }
    Plix::PresentQueue gate;
};

TEST(workload_queue, producer_never_writes_the_slot_processed_last) {
    GatedRig rig;
    Plix::WorkloadQueue& queue = rig.workloads;
    EXPECT_EQ(3u, queue.doneCursor);
    rig.publishWorkload(1, 1); // slot 0, held at the gate
    rig.publishWorkload(2, 2); // slot 1
    EXPECT_EQ(2u, queue.writeCursor);

    // Publishing slot 2 would make the producer fill slot 3 next, the frame
    // processed last: it spins until the thread has finished slot 0.
    std::atomic<bool> published = false;
    std::thread producer([&] {
        queue.advanceCursor();
        published = true;
    });
    EXPECT_FALSE(published);
    {
        std::lock_guard<std::mutex> lock(queue.ringMutex);
        EXPECT_EQ(2u, queue.writeCursor);
        EXPECT_EQ(3u, queue.doneCursor);
    }
    publishPresentedId(rig.gate, 1);
    producer.join();
    EXPECT_TRUE(published);
    std::lock_guard<std::mutex> lock(queue.ringMutex);
    EXPECT_EQ(3u, queue.writeCursor);
    EXPECT_NE(queue.writeCursor, queue.doneCursor);
}

TEST(workload_queue, barrier_returns_once_the_workload_in_hand_is_done) {
    GatedRig rig;
    rig.publishWorkload(7, 1);
    // The thread holds its processing lock while it waits at the gate.
    frame_queue_rig::waitUntilHeld(rig.workloads.processingMutex);
    std::atomic<std::uint64_t> seenAtBarrier = 0;
    std::thread waiter([&] {
        rig.workloads.barrier();
        std::lock_guard<std::mutex> lock(rig.workloads.processedMutex);
        seenAtBarrier = rig.workloads.processedId;
    });
    publishPresentedId(rig.gate, 1);
    waiter.join();
    EXPECT_EQ(7u, seenAtBarrier);
    std::lock_guard<std::mutex> lock(rig.workloads.ringMutex);
    EXPECT_EQ(0u, rig.workloads.doneCursor);
}

TEST(workload_queue, waits_end_when_the_queue_stops) {
    GatedRig rig;
    // One waiter for a workload that never comes, and the thread itself held
    // at the gate in the middle of a workload.
    rig.publishWorkload(1, 5);
    frame_queue_rig::waitUntilHeld(rig.workloads.processingMutex);
    std::thread waiter([&] { rig.workloads.waitForWorkloadId(9); });
    rig.workloads.stop();
    waiter.join();
    EXPECT_EQ(0u, rig.workloads.processedId);
    // A wait begun after the stop returns at once.
    rig.workloads.waitForWorkloadId(100);
}

TEST(workload_queue, wait_ends_when_the_waiters_own_queue_stops) {
    GatedRig rig;
    std::atomic<bool> callerRunning = true;
    std::thread waiter([&] { rig.workloads.waitForWorkloadId(9, &callerRunning); });
    callerRunning = false;
    rig.workloads.wakeProcessedWaiters();
    waiter.join();
    EXPECT_TRUE(rig.workloads.running);
}

TEST(workload_queue, replayed_workload_keeps_the_done_slot) {
    GatedRig rig;
    rig.publishWorkload(1, 1);
    publishPresentedId(rig.gate, 1);
    rig.workloads.waitForWorkloadId(1);
    rig.workloads.barrier();
    EXPECT_EQ(0u, rig.workloads.doneCursor);

    // The screen update republishes the last slot for the debugger.
    Plix::Workload& last = rig.workloads.workloads[rig.workloads.lastWorkloadIndex()];
    last.markPublished(2, 1, {}, {}, true);
    rig.workloads.repeatLastWorkload();
    rig.workloads.waitForWorkloadId(2);
    rig.workloads.barrier();
    std::lock_guard<std::mutex> lock(rig.workloads.ringMutex);
    EXPECT_EQ(0u, rig.workloads.doneCursor);
    EXPECT_EQ(1u, rig.workloads.readCursor);
}

// One picture per frame: the progress record names one frame and the
// source rate reaches the present thread.
TEST(workload_queue, publishes_its_progress_and_source_rate) {
    GatedRig rig;
    Plix::Workload& workload = rig.workloads.writeWorkload();
    workload.reset();
    workload.frameRate = 20;
    workload.markPublished(1, 4, {}, {}, false);
    rig.workloads.advanceCursor();
    publishPresentedId(rig.gate, 4);
    rig.workloads.waitForWorkloadId(1);
    rig.workloads.barrier();
    {
        std::lock_guard<std::mutex> lock(rig.shared.progressMutex);
        EXPECT_EQ(1u, rig.shared.progressIndex);
        EXPECT_EQ(1u, rig.shared.progress[1].frameCount);
        EXPECT_EQ(0u, rig.shared.progress[1].presentedCount);
    }
    std::lock_guard<std::mutex> sharedLock(rig.shared.mutex);
    EXPECT_EQ(20u, rig.shared.sourceRate);
    EXPECT_TRUE(rig.shared.configurationApplied);
    EXPECT_FALSE(rig.shared.configurationChanged);
}

TEST(workload_queue, idle_thread_dispatches_only_while_on) {
    GatedRig rig;
    const auto dispatches = [&] { return rig.device.log().count(render_double::Dispatch::operation); };
    // Off by the configuration: a whole workload later nothing was
    // dispatched.
    {
        std::lock_guard<std::mutex> lock(rig.shared.mutex);
        rig.shared.userConfig.idleWorkActive = false;
    }
    rig.publishWorkload(1, 1);
    publishPresentedId(rig.gate, 1);
    rig.workloads.waitForWorkloadId(1);
    rig.workloads.barrier();
    EXPECT_EQ(0u, rig.workloads.idleWorkActive);
    EXPECT_EQ(0u, dispatches());

    rig.workloads.setIdleWorkActive(true);
    while (dispatches() == 0) {
    }
    std::vector<render_double::Dispatch> recorded = rig.device.log().all<render_double::Dispatch>();
    EXPECT_EQ(1u, recorded.front().threadGroupCountX);
    EXPECT_EQ(1u, recorded.front().threadGroupCountY);
    EXPECT_EQ(1u, recorded.front().threadGroupCountZ);
    // Stopping ends the idle thread while it is on.
    rig.workloads.stop();
}

// The recording state publishes on these queues and records into the slot
// the producer owns, whichever that is.
TEST(workload_queue, state_records_into_the_write_slot) {
    Rig rig;
    rig.publishWorkload(1, 0);
    rig.publishWorkload(2, 0);
    std::vector<std::uint8_t> memory(0x1000);
    Plix::State state(Plix::GuestMemoryView(memory.data(), memory.size()));
    state.frameCounter = 9;
    Plix::StateSetup setup;
    setup.device = &rig.device;
    setup.shaderLibrary = &rig.library;
    Plix::linkStateToQueues(state, setup, rig.workloads, rig.presents, rig.shared);
    EXPECT_EQ(&rig.workloads.workloads[2], state.workload);
    EXPECT_EQ(nullptr, state.nextWorkload);
    EXPECT_EQ(9u, state.workload->frameIndex);
    EXPECT_EQ(&rig.workloads, state.links.workloadQueue);
    EXPECT_EQ(&rig.presents, state.links.presentQueue);
    EXPECT_EQ(&rig.shared, state.links.sharedResources);
    EXPECT_EQ(&rig.device, state.links.device);
}

// The configuration's settings as the workload thread applies them; the
// expected values follow the rules' worked cases.
TEST(workload_queue, workload_params_table) {
    using UC = Plix::UserConfiguration;
    struct Row {
        const char* name;
        std::uint32_t viewWidth, viewHeight;
        std::uint32_t swapWidth, swapHeight, display;
        UC::Resolution resolution;
        double multiplier;
        UC::AspectRatio aspect;
        UC::AspectRatio extAspect;
        UC::RefreshRate rate;
        std::uint32_t rateTarget;
        float aspectRatio, targetAspect, scaleX, scaleY, extFactor;
        std::uint32_t targetRate;
    };
    const float fourThirds = 4.0f / 3.0f;
    const float wide = 1280.0f / 720.0f;
    const Row rows[] = {
        {"no view height: 240 lines at 4:3, integer scale 3 on 720", 0, 0, 1280, 720, 60,
         UC::Resolution::WindowIntegerScale, 2.0, UC::AspectRatio::Original, UC::AspectRatio::Original,
         UC::RefreshRate::Original, 60, fourThirds, fourThirds, 3.0f, 3.0f, 0.0f, 0},
        {"integer scale rounds up: 1080 over 240 lines is 5", 320, 240, 1920, 1080, 0,
         UC::Resolution::WindowIntegerScale, 2.0, UC::AspectRatio::Original, UC::AspectRatio::Original,
         UC::RefreshRate::Display, 60, fourThirds, fourThirds, 5.0f, 5.0f, 0.0f, 0},
        {"integer scale without a swap chain is 1", 320, 240, 0, 0, 0, UC::Resolution::WindowIntegerScale, 2.0,
         UC::AspectRatio::Original, UC::AspectRatio::Original, UC::RefreshRate::Original, 60, fourThirds,
         fourThirds, 1.0f, 1.0f, 0.0f, 0},
        {"manual multiplier, original resolution", 320, 240, 1280, 720, 60, UC::Resolution::Manual, 2.5,
         UC::AspectRatio::Original, UC::AspectRatio::Original, UC::RefreshRate::Original, 60, fourThirds,
         fourThirds, 2.5f, 2.5f, 0.0f, 0},
        {"expand to the window widens x", 320, 240, 1280, 720, 60, UC::Resolution::Original, 2.0,
         UC::AspectRatio::Expand, UC::AspectRatio::Expand, UC::RefreshRate::Display, 60, fourThirds, wide,
         wide / fourThirds, 1.0f, 1.0f, 60},
        {"expand keeps a view wider than the window", 640, 240, 1280, 720, 60, UC::Resolution::Original, 2.0,
         UC::AspectRatio::Expand, UC::AspectRatio::Original, UC::RefreshRate::Original, 60, 640.0f / 240.0f,
         640.0f / 240.0f, 1.0f, 1.0f, 0.0f, 0},
        {"manual aspect 16:9 with manual extended aspect half way", 320, 240, 1280, 720, 60,
         UC::Resolution::Original, 2.0, UC::AspectRatio::Manual, UC::AspectRatio::Manual, UC::RefreshRate::Manual,
         50, fourThirds, 1.7777778f, 1.7777778f / fourThirds, 1.0f, 1.0f, 50},
        {"a manual rate is capped by the display's", 320, 240, 1280, 720, 60, UC::Resolution::Original, 2.0,
         UC::AspectRatio::Original, UC::AspectRatio::Original, UC::RefreshRate::Manual, 120, fourThirds,
         fourThirds, 1.0f, 1.0f, 0.0f, 60},
        {"a manual rate stands when the display's is unknown", 320, 240, 1280, 720, 0, UC::Resolution::Original,
         2.0, UC::AspectRatio::Original, UC::AspectRatio::Original, UC::RefreshRate::Manual, 120, fourThirds,
         fourThirds, 1.0f, 1.0f, 0.0f, 120},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Plix::ViewSettings settings;
        settings.swapChainWidth = row.swapWidth;
        settings.swapChainHeight = row.swapHeight;
        settings.displayRefreshRate = row.display;
        settings.user.resolution = row.resolution;
        settings.user.resolutionMultiplier = row.multiplier;
        settings.user.aspectRatio = row.aspect;
        settings.user.extAspectRatio = row.extAspect;
        settings.user.refreshRate = row.rate;
        settings.user.refreshRateTarget = row.rateTarget;
        settings.user.downsampleMultiplier = 3;
        const Plix::WorkloadParams params = Plix::computeWorkloadParams(settings, row.viewWidth, row.viewHeight);
        EXPECT_FLOAT_EQ(row.aspectRatio, params.aspectRatio);
        EXPECT_FLOAT_EQ(row.targetAspect, params.targetAspectRatio);
        EXPECT_FLOAT_EQ(row.targetAspect / row.aspectRatio, params.aspectScale);
        EXPECT_FLOAT_EQ(row.scaleX, params.resolutionScale[0]);
        EXPECT_FLOAT_EQ(row.scaleY, params.resolutionScale[1]);
        EXPECT_FLOAT_EQ(row.extFactor, params.extendedAspectFactor);
        EXPECT_EQ(row.targetRate, params.targetRate);
        EXPECT_EQ(3u, params.downsampleMultiplier);
        EXPECT_TRUE(params.postBlendNoise);
        EXPECT_FALSE(params.postBlendNoiseNegative);
    }
}

// The extended aspect factor of "Manual": how far the extended target lies
// between the view's aspect and the target aspect.
TEST(workload_queue, workload_params_extended_aspect_is_a_share_of_the_widening) {
    Plix::ViewSettings settings;
    settings.swapChainWidth = 1280;
    settings.swapChainHeight = 720;
    settings.user.aspectRatio = Plix::UserConfiguration::AspectRatio::Manual;
    settings.user.aspectTarget = 2.0;
    settings.user.extAspectRatio = Plix::UserConfiguration::AspectRatio::Manual;
    settings.user.extAspectTarget = 5.0 / 3.0; // half way from 4:3 to 2:1
    EXPECT_NEAR(0.5f, Plix::computeWorkloadParams(settings, 320, 240).extendedAspectFactor, 1e-6f);
    settings.user.extAspectTarget = 3.0; // beyond the target: all of it
    EXPECT_FLOAT_EQ(1.0f, Plix::computeWorkloadParams(settings, 320, 240).extendedAspectFactor);
    settings.user.extAspectTarget = 1.0; // narrower than the view: none
    EXPECT_FLOAT_EQ(0.0f, Plix::computeWorkloadParams(settings, 320, 240).extendedAspectFactor);
}

// Applied under the shared lock: the swap chain's change and the discard
// request drop the targets once, and a changed configuration sets the idle
// switch.
TEST(workload_queue, prepare_workload_params_applies_changes_once) {
    Rig rig;
    Plix::WorkloadQueueSetup setup;
    setup.sharedResources = &rig.shared;
    rig.workloads.links = setup;
    rig.shared.swapChainWidth = 1280;
    rig.shared.swapChainHeight = 720;
    rig.shared.swapChainSizeChanged = true;
    rig.shared.userConfig.idleWorkActive = true;
    rig.shared.renderTargetManager.get(Plix::RenderTargetKey(0x100, 320, 2, 1));
    ASSERT_EQ(1u, rig.shared.renderTargetManager.targets.size());

    Plix::WorkloadParams params;
    rig.workloads.prepareWorkloadParams(320, 240, 1, params);
    EXPECT_FALSE(rig.shared.swapChainSizeChanged);
    EXPECT_FALSE(rig.shared.discardTargets);
    EXPECT_TRUE(rig.shared.renderTargetManager.targets.empty());
    EXPECT_EQ(1u, rig.workloads.idleWorkActive);
    EXPECT_FLOAT_EQ(3.0f, rig.shared.resolutionScale[1]);

    rig.shared.renderTargetManager.get(Plix::RenderTargetKey(0x100, 320, 2, 1));
    rig.workloads.prepareWorkloadParams(320, 240, 1, params);
    EXPECT_EQ(1u, rig.shared.renderTargetManager.targets.size());
}

// Discarding targets waits for the present thread to show the newest
// record's pictures. The record below stands for an interpolating workload
// with two pictures in interpolation targets and none shown yet.
struct DiscardRig : GatedRig {
    DiscardRig() {
        publishWorkload(1, 5);
        publishPresentedId(gate, 5);
        workloads.waitForWorkloadId(1);
        workloads.barrier();
        {
            std::lock_guard<std::mutex> lock(shared.progressMutex);
            Plix::PresentProgress& progress = shared.progress[shared.progressIndex];
            progress.frameCount = 3;
            progress.renderedCount = 2;
            progress.presentedCount = 0;
        }
        std::lock_guard<std::mutex> targetsLock(shared.targetsMutex);
        shared.renderTargetManager.get(Plix::RenderTargetKey(0x100, 320, 2, 1));
    }

    std::size_t targetCount() {
        std::lock_guard<std::mutex> lock(shared.targetsMutex);
        return shared.renderTargetManager.targets.size();
    }
};

// Two full syncs without a VI update between them: no present request can
// show the first workload's record, so the second must not wait for it.
TEST(workload_queue, discard_does_not_wait_for_a_record_no_request_can_show) {
    DiscardRig rig;
    {
        std::lock_guard<std::mutex> lock(rig.shared.mutex);
        rig.shared.discardTargets = true;
    }
    rig.publishWorkload(2, 5);
    {
        HangWatchdog watchdog("the second workload with the same present id");
        rig.workloads.waitForWorkloadId(2);
        rig.workloads.barrier();
    }
    EXPECT_EQ(0u, rig.targetCount());
}

// A request came between the two workloads, so the record may still be
// shown: the targets wait for it, and the present side, which needs the main
// lock for each request, can take that lock meanwhile.
TEST(workload_queue, discard_waits_for_the_record_without_the_main_lock) {
    DiscardRig rig;
    {
        std::lock_guard<std::mutex> lock(rig.shared.mutex);
        rig.shared.swapChainSizeChanged = true;
    }
    rig.publishWorkload(2, 6);
    publishPresentedId(rig.gate, 6);
    {
        HangWatchdog watchdog("the main lock while the workload thread waits for the present thread");
        for (;;) {
            std::lock_guard<std::mutex> lock(rig.shared.mutex);
            if (!rig.shared.swapChainSizeChanged) break;
        }
    }
    // Still waiting: nothing of the record has been shown.
    EXPECT_EQ(1u, rig.targetCount());
    {
        std::lock_guard<std::mutex> lock(rig.workloads.processedMutex);
        EXPECT_EQ(1u, rig.workloads.processedId);
    }
    {
        std::lock_guard<std::mutex> lock(rig.shared.progressMutex);
        rig.shared.progress[rig.shared.progressIndex].presentedCount = 2;
    }
    rig.shared.progressCondition.notify_all();
    {
        HangWatchdog watchdog("the workload once its record was shown");
        rig.workloads.waitForWorkloadId(2);
        rig.workloads.barrier();
    }
    EXPECT_EQ(0u, rig.targetCount());
}

// A frame's pairs, newest first, and which one the last present showed.
TEST(workload_queue, display_framebuffer_key_names_the_newest_shown_pair) {
    struct PairSpec {
        std::uint32_t address;
        bool drew;
        bool blendedCopy; // fails the blend check
    };
    struct Row {
        const char* name;
        std::vector<PairSpec> pairs; // oldest first
        std::vector<std::uint32_t> presented;
        std::vector<std::uint32_t> drawn;
        std::uint32_t keyAddress; // 0: no key
        std::int32_t pairIndex;
    };
    const Row rows[] = {
        {"newest first, each address once", {{0x100, true, false}, {0x200, true, false}, {0x100, true, false}},
         {0x100}, {0x100, 0x200}, 0x100, 2},
        {"a pair that drew nothing is passed over", {{0x100, true, false}, {0x200, false, false}}, {0x200},
         {0x100}, 0, -1},
        {"a blended copy is neither listed nor shown", {{0x100, true, false}, {0x200, true, true}}, {0x200, 0x100},
         {0x100}, 0x100, 0},
        {"nothing shown: no key", {{0x100, true, false}}, {}, {0x100}, 0, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Plix::Workload workload;
        Plix::FramebufferManager manager;
        for (const PairSpec& spec : row.pairs) {
            workload.addFramebufferPair(spec.address, 0, 2, 320, 0);
            Plix::FramebufferPair& pair = workload.framebufferPairs[workload.currentFramebufferPairIndex()];
            pair.addProjection(0, Plix::Projection::Rectangle);
            Plix::DrawCall drawCall;
            drawCall.otherMode.low = spec.blendedCopy ? 0x4000 | 0xC840000 : 0;
            pair.addDrawCall(drawCall);
            if (spec.drew) pair.colorDrawArea = Plix::FixedRect(0, 0, 320 * 4, 240 * 4);
        }
        for (std::uint32_t address : row.presented)
            manager.get(address, 2, 320, 240).presented = true;
        std::vector<std::uint32_t> drawn{0xDEAD};
        std::unordered_set<std::uint32_t> seen{0xDEAD};
        const Plix::DisplayFramebuffer display = Plix::scanDisplayFramebuffers(workload, manager, drawn, seen);
        EXPECT_EQ(row.drawn, drawn);
        EXPECT_FALSE(seen.contains(0xDEAD));
        EXPECT_EQ(row.keyAddress, display.key.address);
        EXPECT_EQ(row.keyAddress == 0, display.key.isEmpty());
        EXPECT_EQ(row.pairIndex, display.pairIndex);
        if (row.keyAddress != 0) {
            EXPECT_EQ(320u, display.key.width);
            EXPECT_EQ(2u, display.key.siz);
            EXPECT_EQ(Plix::RenderTargetKey::kColor, display.key.kind);
        }
    }
}

} // namespace
