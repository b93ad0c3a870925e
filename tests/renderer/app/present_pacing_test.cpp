// The present thread's pacing on lavapipe into a window of a private Xvfb,
// which does not hold presents back: with a 20 Hz source and a 60 Hz target
// every present follows the one before by at least 1e9 / 60 ns. The spacing
// is read from the present timer, which logs the difference of the present
// timestamps that pacing works from. When no sleep happens is plain
// arithmetic (frame_plan_test).

#include <gtest/gtest.h>

#include <vector>

#include "app/workload.h"

// Last: it brings Xlib, whose macros would otherwise reach the headers above.
#include "frame_picture_rig.h"

namespace {

class present_pacing : public FramePictureRig {
protected:
    // An empty frame declaring `rate` Hz, published after the present before
    // it, and a request showing it (a VI that shows nothing: black).
    void publishFrame(std::uint64_t id, std::uint32_t rate) {
        Plix::Workload& w = workloads->writeWorkload();
        w.begin(id);
        w.frameRate = rate;
        Plix::RenderWorker* worker = framebufferWorker.get();
        w.computeBufferCounts();
        w.uploadDrawBuffers(worker, uploaders[0].get());
        w.ensureBufferCapacity(device.get());
        w.commitBufferCounts();
        uploaders[0]->wait();
        {
            Plix::RenderWorkerExecution execution(worker);
            uploaders[0]->commandListBeforeBarriers(worker);
            uploaders[0]->commandListCopyResources(worker);
            uploaders[0]->commandListAfterBarriers(worker);
        }
        w.markPublished(id, id - 1, {}, {}, false);
        workloads->advanceCursor();

        Plix::Present& request = presents->writeRequest();
        request.vi = Plix::VI{};
        request.presentId = id;
        request.workloadId = id;
        presents->advanceCursor();
        // One request at a time: a request with a successor queued would be
        // skipped without a present.
        presents->waitForPresentId(id);
    }
};

TEST_F(present_pacing, twenty_hertz_at_sixty_keeps_presents_a_period_apart) {
    shared->userConfig.refreshRate = Plix::UserConfiguration::RefreshRate::Manual;
    shared->userConfig.refreshRateTarget = 60;
    startQueues(Plix::UserConfiguration::Filtering::Nearest);
    constexpr std::uint64_t kFrames = 12;
    for (std::uint64_t id = 1; id <= kFrames; id++)
        publishFrame(id, 20);
    presents->barrier();

    const std::uint32_t logged = presents->presentTimer.index();
    ASSERT_GE(logged, kFrames - 2) << "presents were skipped";
    const std::vector<double> intervals = presents->presentTimer.data();
    for (std::uint32_t i = 0; i < logged; i++)
        EXPECT_GE(intervals[i], 16.666666) << "interval " << i << " in ms";
}

} // namespace
