// Closing the program during its first start, run for real: each run is a
// first start, with an empty data folder and an empty Mesa shader cache of
// its own, so lavapipe builds every pipeline from nothing while the test game
// starts. SIGINT at several moments of that first pipeline build, and the
// window closed as a window manager closes it, each end the program with
// status 0 within the goal: five seconds from the quit to the process gone,
// on a machine busy with other tests. The renderer may be let go at the
// exit (one "[Shutdown]" line says so); the game's save is on disk all the
// same.

#include "first_start_quit.h"
#include "testgame_save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace first_start_quit;
using testgame_save::file_bytes;

// Moments of the first start, in order: the window is up while the renderer
// chooses its device; the renderer builds its first programs; the first
// full sync waits for the ubershader's pipelines, at once and a second in;
// the first frames are drawn back into RDRAM while the shader cache compiles
// the game's first shaders.
TEST_F(quit_first_start, sigint_at_each_moment_of_the_first_pipeline_build_ends_within_the_goal) {
    const Moment moments[] = {
        {"window made", "SDL text input (IME): ", 0ms, Quit::sigint},
        {"device chosen", "Device Name: ", 0ms, Quit::sigint},
        {"ubershader wait begun", "Waiting for the ubershader's pipelines", 0ms, Quit::sigint},
        {"one second into the ubershader wait", "Waiting for the ubershader's pipelines", 1000ms, Quit::sigint},
        {"first frame drawn back", "Ubershader pipelines ready after", 0ms, Quit::sigint},
    };
    quit_at_each(moments);
}

// The window closed by the user (the window manager's close) goes the same
// way as SIGINT, at the two moments that wait longest on the driver.
TEST_F(quit_first_start, window_closed_during_the_first_pipeline_build_ends_within_the_goal) {
    const Moment moments[] = {
        {"window closed as the ubershader wait begins", "Waiting for the ubershader's pipelines", 0ms,
         Quit::window_close},
        {"window closed as the first frame is drawn back", "Ubershader pipelines ready after", 0ms, Quit::window_close},
    };
    quit_at_each(moments);
}

// A quit right after the game saved, its shaders still being compiled: the
// save is in its file when the process is gone, whether or not the renderer
// was let go.
TEST_F(quit_first_start, sigint_after_the_first_save_leaves_the_save_on_disk) {
    const Moment moment{"just after the save", "[testgame] save written and read back through SRAM: ok", 0ms,
                        Quit::sigint};
    const fs::path run = root.path() / "save";
    quit_at(moment, run);
    const std::vector<unsigned char> saved = file_bytes(run / "data" / "saves" / "corvane.testgame.bin");
    ASSERT_EQ(saved.size(), 32768u);
    const std::vector<unsigned char> expected = testgame_save::written_start();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), saved.begin()));
}

} // namespace
