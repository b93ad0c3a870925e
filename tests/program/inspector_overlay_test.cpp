// The inspector overlay end to end: the program with CV_DEVELOPER_MODE=1 on
// a private X server with the Vulkan validation layer on draws the test
// game's scene; F1, typed with xdotool, opens the overlay, and its "Game
// editor" window appears where ImGui places a new window, (60, 60), with the
// title bar colour of ImGui's dark style (TitleBgActive 0.16, 0.29, 0.48:
// 41, 74, 122 in the window's 8-bit UNORM format).

#include "child_process.h"
#include "scene_window.h"
#include "x_screenshot.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace x_test;
using namespace std::chrono_literals;


constexpr Rgb kTitleActive{41, 74, 122};
// ImGui's new window: position (60, 60); its title bar is the font's 13
// pixels plus twice the frame padding of 3, and the title text starts a
// little below its top, so the two rows under the border are plain title
// bar from the left edge to well past the collapse arrow.
constexpr int kTitleLeft = 62;
constexpr int kTitleRight = 120;
constexpr int kTitleTop = 61;
constexpr int kTitleBottom = 62;

// The share of the title bar's sample rows in the title colour.
double titleShare(const Picture& picture) {
    return share_of(picture, kTitleLeft, kTitleTop, kTitleRight, kTitleBottom,
                    [](const Rgb& c) { return near(c, kTitleActive, 4); });
}

class inspector_overlay : public scene_window::SceneProgramTest {};

TEST_F(inspector_overlay, f1_opens_the_game_editor_over_the_scene) {
    std::unique_ptr<Process> started;
    std::string id;
    // The scene first, as the program draws it without the overlay.
    startDeveloperProgram(started, id);
    if (HasFatalFailure()) return;
    Process& program = *started;
    const auto deadline = Clock::now() + scene_window::kSceneDeadline;
    const Picture before = shot(id);
    ASSERT_GT(before.width, kTitleRight);
    EXPECT_LT(titleShare(before), 0.1);

    const std::string focus = "DISPLAY=" + x.display() + " xdotool windowfocus --sync " + id + " key F1";
    ASSERT_EQ(std::system(focus.c_str()), 0) << focus;
    double share = 0.0;
    while (Clock::now() < deadline && share < 0.9) {
        program.read_for(200ms);
        share = titleShare(shot(id));
    }
    EXPECT_GE(share, 0.9) << "no Game editor title bar at (60, 60); output:\n" << program.output();
    // ImGui writes its layout a few seconds after a window first shows, into
    // the renderer's folder.
    const std::filesystem::path layout = data.path() / "plix" / "plix-imgui.ini";
    const auto layoutDeadline = Clock::now() + 30s;
    while (Clock::now() < layoutDeadline && !std::filesystem::exists(layout))
        program.read_for(200ms);
    EXPECT_TRUE(std::filesystem::exists(layout)) << program.output();

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(Clock::now() + 60s), 0) << program.output();
    EXPECT_EQ(program.output().find("Inspector is not available"), std::string::npos) << program.output();
}

} // namespace
