// The present thread's pacing on lavapipe into a window of a private Xvfb,
// which does not hold presents back: a 20 Hz stream of frames at a 60 Hz
// target yields interpolated pictures, shown after each frame's own, and
// every present follows the one before by at least 1e9 / 60 ns. The spacing
// is read from the present timer, which logs the difference of the present
// timestamps that pacing works from. When no sleep happens is plain
// arithmetic (frame_plan_test).

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "fill_frame_stream.h"
#include "hang_watchdog.h"

// Last: it brings Xlib, whose macros would otherwise reach the headers above.
#include "frame_picture_rig.h"

namespace {

class present_pacing : public FramePictureRig {};

TEST_F(present_pacing, twenty_hertz_at_sixty_shows_interpolated_pictures_a_period_apart) {
    shared->userConfig.refreshRate = Plix::UserConfiguration::RefreshRate::Manual;
    shared->userConfig.refreshRateTarget = 60;
    startQueues(Plix::UserConfiguration::Filtering::Nearest);
    fill_frame_stream::Stream stream{device.get(), framebufferWorker.get(), uploaders[0].get(), workloads.get(),
                                     presents.get(), 20};
    constexpr std::uint64_t kFrames = 12;
    for (std::uint64_t id = 1; id <= kFrames; id++) {
        stream.publishFrame(id);
        presents->waitForPresentId(id);
        // The game's own pace, so a new frame does not cut the pictures of
        // the one before short.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    presents->barrier();

    // One present per frame at least; more only from interpolated pictures.
    const std::uint32_t logged = presents->presentTimer.index();
    EXPECT_GT(logged, kFrames) << "no interpolated picture was shown";
    const std::vector<double> intervals = presents->presentTimer.data();
    for (std::uint32_t i = 0; i < logged && i < intervals.size(); i++)
        EXPECT_GE(intervals[i], 16.666666) << "interval " << i << " in ms";
}

// Two frames between VI updates, so no request ever shows the first of each
// pair, and the window resized on the way: the targets are discarded while
// pictures are interpolated, and the stream still runs to its end.
TEST_F(present_pacing, resize_while_interpolating_two_frames_a_vi_update) {
    shared->userConfig.refreshRate = Plix::UserConfiguration::RefreshRate::Manual;
    shared->userConfig.refreshRateTarget = 60;
    startQueues(Plix::UserConfiguration::Filtering::Nearest);
    fill_frame_stream::Stream stream{device.get(), framebufferWorker.get(), uploaders[0].get(), workloads.get(),
                                     presents.get(), 20};
    HangWatchdog watchdog("the frame stream across a resize");
    constexpr std::uint64_t kUpdates = 8;
    for (std::uint64_t update = 1; update <= kUpdates; update++) {
        stream.publishWorkload(2 * update - 1, update - 1);
        stream.publishWorkload(2 * update, update - 1);
        stream.publishRequest(update, 2 * update);
        if (update == 3) {
            XResizeWindow(display, window, 960, 540);
            XSync(display, False);
        }
        presents->waitForPresentId(update);
    }
    workloads->waitForWorkloadId(2 * kUpdates);
    presents->barrier();
    workloads->barrier();
    std::lock_guard<std::mutex> lock(presents->presentedMutex);
    EXPECT_EQ(kUpdates, presents->presentedId);
}

// A frame published while the workload thread is still making the pictures
// of the one before cuts them short: frame 2 renders its own picture and one
// interpolated picture of the planned three, and the present thread, which
// waits for each, shows what was rendered and goes on to frame 3. Five
// frames a second into fifteen, so frame 2's pictures are never late for
// their share of the frame's time. How many of frame 3's are drawn depends
// on how long it waits for the present thread to show frame 2's (the
// lateness rule, plain arithmetic in frame_plan_test).
TEST_F(present_pacing, a_new_frame_cuts_the_pictures_of_the_one_before_short) {
    shared->userConfig.refreshRate = Plix::UserConfiguration::RefreshRate::Manual;
    shared->userConfig.refreshRateTarget = 15;
    startQueues(Plix::UserConfiguration::Filtering::Nearest);
    fill_frame_stream::Stream stream{device.get(), framebufferWorker.get(), uploaders[0].get(), workloads.get(),
                                     presents.get(), 5};
    HangWatchdog watchdog("the pictures of a frame cut short");
    stream.publishFrame(1);
    presents->waitForPresentId(1);
    // Every picture of frame 1 shown, so none of frame 2's waits for a target.
    presents->barrier();
    {
        // Both frames are in the queue before frame 2's pictures begin: the
        // workload thread takes the progress lock before its first picture.
        std::lock_guard<std::mutex> hold(shared->progressMutex);
        stream.publishFrame(2);
        stream.publishFrame(3);
    }
    presents->waitForPresentId(3);
    workloads->waitForWorkloadId(3);
    presents->barrier();
    workloads->barrier();

    std::lock_guard<std::mutex> lock(shared->progressMutex);
    const Plix::PresentProgress& second = shared->progress[shared->progressIndex ^ 1];
    const Plix::PresentProgress& third = shared->progress[shared->progressIndex];
    EXPECT_EQ(3u, second.frameCount);
    EXPECT_EQ(1u, second.renderedCount) << "interpolated pictures of frame 2";
    EXPECT_TRUE(second.renderingDone);
    EXPECT_EQ(3u, third.frameCount);
}

} // namespace
