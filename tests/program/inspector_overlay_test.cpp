// The inspector overlay end to end: the program with CV_DEVELOPER_MODE=1 on
// a private X server with the Vulkan validation layer on draws the test
// game's scene; F1, typed with xdotool, opens the overlay, and its "Game
// editor" window appears where ImGui places a new window, (60, 60), with the
// title bar colour of ImGui's dark style (TitleBgActive 0.16, 0.29, 0.48:
// 41, 74, 122 in the window's 8-bit UNORM format).

#include "child_process.h"
#include "scene_picture.h"
#include "scene_window.h"
#include "temp_folder.h"
#include "vulkan_validation.h"
#include "x_screenshot.h"
#include "x_server.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace x_test;
using namespace std::chrono_literals;

#if defined(__SANITIZE_THREAD__)
constexpr auto scene_deadline = 300s;
#else
constexpr auto scene_deadline = 90s;
#endif

constexpr Rgb kTitleActive{41, 74, 122};
// ImGui's new window: position (60, 60); its title bar is the font's 13
// pixels plus twice the frame padding of 3, and the title text starts a
// little below its top, so the two rows under the border are plain title
// bar from the left edge to well past the collapse arrow.
constexpr int kTitleLeft = 62;
constexpr int kTitleRight = 120;
constexpr int kTitleTop = 61;
constexpr int kTitleBottom = 62;

bool near(const Rgb& a, const Rgb& b) {
    return std::abs(a.r - b.r) <= 4 && std::abs(a.g - b.g) <= 4 && std::abs(a.b - b.b) <= 4;
}

// The share of the title bar's sample rows in the title colour.
double titleShare(const Picture& picture) {
    int matching = 0;
    int total = 0;
    for (int y = kTitleTop; y <= kTitleBottom; y++) {
        for (int x = kTitleLeft; x <= kTitleRight; x++) {
            total++;
            if (x < picture.width && y < picture.height && near(picture.at(x, y), kTitleActive)) matching++;
        }
    }
    return double(matching) / total;
}

class inspector_overlay : public vulkan_test::ValidatedTest {
protected:
    void SetUp() override {
        ValidatedTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        ASSERT_FALSE(data.path().empty());
        ASSERT_FALSE(appData.path().empty());
    }

    Picture shot(const std::string& id) { return scene_window::shot(x, id, folder / "shot.ppm"); }

    XServer x;
    test_files::TempFolder data{"cv_inspector_overlay_data"};
    test_files::TempFolder appData{"cv_inspector_overlay_appdata"};
};

TEST_F(inspector_overlay, f1_opens_the_game_editor_over_the_scene) {
    std::vector<std::string> environment =
        x_test::program_environment(x.display(), data.path().string(), appData.path().string());
    environment.push_back("CV_DEVELOPER_MODE=1");
    const std::string expected = (folder / "expected.png").string();
    ASSERT_EQ(scene_picture::convert(scene_picture::expectedArguments(TESTGAME_CHECKER_PNG, expected)), "");

    Process program({CORVANE_PROGRAM, "--rom", TESTGAME_ROM, "--profile", "vanilla"}, environment);
    ASSERT_TRUE(program.started());
    const auto deadline = Clock::now() + scene_deadline;
    ASSERT_TRUE(program.wait_for("SDL text input (IME): ", deadline)) << "the program made no window; its output:\n"
                                                                      << program.output();
    const std::string id = scene_window::window_id(x);
    ASSERT_FALSE(id.empty()) << x.xwininfo("-root -tree");

    // The scene first, as the program draws it without the overlay.
    ASSERT_EQ(scene_window::wait_for_scene(program, x, id, expected, folder, deadline), "") << program.output();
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
