// The draw-call debugger end to end: the program with CV_DEVELOPER_MODE=1 on
// a private X server with the Vulkan validation layer on, driven with
// xdotool. F1 opens the Game editor; a right click on the test game's green
// triangle lists its draw call in the pick popup; hovering the entry lights
// the draw call up in the picture with the hover colour (1, 0, 1, 0.5 mixed
// into the green), choosing it puts the triangle back and shows the Debugger
// tab, and F4 there pauses the game, which the tab shows by naming its button
// "Resume (F4)" while the same picture is presented again.
//
// After a click the program's window sees no pointer motion from an
// absolute xdotool move, only from a relative one; the moves after the
// first click are relative.

#include "child_process.h"
#include "scene_window.h"
#include "x_screenshot.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace x_test;
using namespace std::chrono_literals;

// Window pixels of scene pixels: three times the 320 x 240 picture, centred.
constexpr int windowX(int sceneX) { return sceneX * scene_picture::kScale + scene_picture::kLeft; }
constexpr int windowY(int sceneY) { return sceneY * scene_picture::kScale + scene_picture::kTop; }

// Inside the green triangle (176, 24), (288, 24), (288, 128), right of the
// Game editor window; the popup opens below and right of the click, so the
// triangle is sampled above and left of it.
constexpr int kClickX = windowX(250);
constexpr int kClickY = windowY(50);
constexpr int kSampleLeft = windowX(236);
constexpr int kSampleRight = windowX(246);
constexpr int kSampleTop = windowY(30);
constexpr int kSampleBottom = windowY(44);
// Below the click, ImGui's popup: window padding 8, then entries of the
// font's 13 pixels and item spacing 4.
constexpr int kSecondEntry = 8 + 17 + 7;
// The Debugger tab's first row: its pause button at the window's left
// padding, under the tab bar; the font's glyphs are 7 pixels wide and the
// button's frame padding 4, so "Pause (F4)" ends at 68 + 78 and
// "Resume (F4)" at 68 + 85.
constexpr int kButtonRow = 120;
constexpr int kPauseEnd = 68 + 78;
constexpr int kResumeEnd = 68 + 85;
constexpr int kButtonBeyond = 68 + 100;
// The clear colour's blue, right of the triangle and below the popup.
constexpr int kBackgroundX = windowX(300);
constexpr int kBackgroundY = windowY(150);

// The share of the sampled part of the triangle within `tolerance` of `c`.
double sampleShare(const Picture& picture, const Rgb& c, int tolerance) {
    return share_of(picture, kSampleLeft, kSampleTop, kSampleRight, kSampleBottom,
                    [&](const Rgb& pixel) { return near(pixel, c, tolerance); });
}

// The share of the sampled part of the triangle moved from green toward the
// hover colour: red and blue up, green down (the VI's gamma brightens the
// mix, so its value is not the framebuffer's).
double litShare(const Picture& picture) {
    return share_of(picture, kSampleLeft, kSampleTop, kSampleRight, kSampleBottom,
                    [](const Rgb& c) { return c.r >= 100 && c.b >= 100 && c.g <= 230; });
}

class debugger_overlay : public scene_window::SceneProgramTest {
protected:
    bool xdotool(const std::string& arguments) {
        const std::string command = "DISPLAY=" + x.display() + " timeout 10 xdotool " + arguments;
        return std::system(command.c_str()) == 0;
    }

    // Screenshots until `accept` takes one or the deadline passes; the last.
    Picture waitFor(Process& program, const std::string& id, Clock::time_point deadline,
                    const std::function<bool(const Picture&)>& accept) {
        Picture picture;
        do {
            program.read_for(200ms);
            picture = shot(id);
            if (picture.width > 0 && accept(picture)) break;
        } while (Clock::now() < deadline);
        return picture;
    }
};

TEST_F(debugger_overlay, a_picked_triangle_lights_up_and_f4_pauses) {
    std::unique_ptr<Process> started;
    std::string id;
    startDeveloperProgram(started, id);
    if (HasFatalFailure()) return;
    Process& program = *started;

    constexpr Rgb green{0, 255, 0};
    constexpr Rgb blue{0, 0, 255};
    ASSERT_TRUE(xdotool("windowfocus --sync " + id + " key F1"));
    program.read_for(1000ms);
    ASSERT_TRUE(xdotool("mousemove --window " + id + " " + std::to_string(kClickX) + " " + std::to_string(kClickY)));
    program.read_for(300ms);
    // Held over a few frames, so that the game thread's frame sees it.
    ASSERT_TRUE(xdotool("mousedown 3"));
    program.read_for(150ms);
    ASSERT_TRUE(xdotool("mouseup 3"));
    program.read_for(500ms);
    // The popup's second entry: the rectangles' scissors cover the point
    // as well, and the list puts the later of the two first.
    ASSERT_TRUE(xdotool("mousemove_relative 24 " + std::to_string(kSecondEntry)));
    Picture lit = waitFor(program, id, Clock::now() + 20s,
                          [&](const Picture& p) { return litShare(p) > 0.9; });
    EXPECT_GT(litShare(lit), 0.9) << "the hovered entry's triangle is not lit up";
    EXPECT_TRUE(near(lit.at(kBackgroundX, kBackgroundY), blue, 4)) << lit.at(kBackgroundX, kBackgroundY);

    // Choosing the entry closes the popup: the triangle is drawn as before,
    // and the Debugger tab shows the chosen draw call.
    ASSERT_TRUE(xdotool("mousedown 1"));
    program.read_for(150ms);
    ASSERT_TRUE(xdotool("mouseup 1"));
    const Picture chosen = waitFor(program, id, Clock::now() + 20s,
                                   [&](const Picture& p) { return sampleShare(p, green, 4) > 0.9; });
    EXPECT_GT(sampleShare(chosen, green, 4), 0.9) << "the triangle stays lit after the popup closed";

    // Back to the top of the tab, where the pause button is: the wheel over
    // the tab, which scrolled to the chosen draw call.
    ASSERT_TRUE(xdotool("mousemove_relative -- -700 -50"));
    program.read_for(300ms);
    ASSERT_TRUE(xdotool("click --repeat 40 --delay 20 4"));
    // The tab's first row once the scroll has reached the picture: the same
    // in two screenshots in a row.
    const auto rowOf = [](const Picture& p) {
        std::vector<Rgb> row;
        for (int x = 0; x <= kButtonBeyond && x < p.width && kButtonRow < p.height; x++)
            row.push_back(p.at(x, kButtonRow));
        return row;
    };
    Picture running = shot(id);
    for (const auto deadline = Clock::now() + 20s; Clock::now() < deadline;) {
        program.read_for(500ms);
        Picture next = shot(id);
        const bool settled = rowOf(next).size() > std::size_t(kButtonBeyond) && rowOf(next) == rowOf(running);
        running = std::move(next);
        if (settled) break;
    }
    // "Resume (F4)" is one character wider than "Pause (F4)".
    const auto resumeShown = [&](const Picture& p) {
        if (p.width <= kButtonBeyond || p.height <= kButtonRow) return false;
        for (int x = kPauseEnd + 2; x <= kResumeEnd - 2; x++)
            if (p.at(x, kButtonRow) == running.at(x, kButtonRow)) return false;
        return true;
    };
    // The inspector reads the key once per frame of its own: on a busy
    // machine a short press can fall between two frames and go unseen, so
    // it is pressed again until the button reads "Resume (F4)". Held
    // shorter than ImGui's key-repeat delay, a press seen toggles once.
    Picture paused;
    for (int attempt = 0; attempt < 5 && !resumeShown(paused); attempt++) {
        ASSERT_TRUE(xdotool("keydown F4"));
        program.read_for(150ms);
        ASSERT_TRUE(xdotool("keyup F4"));
        paused = waitFor(program, id, Clock::now() + 10s, resumeShown);
    }
    ASSERT_GT(running.width, kButtonBeyond);
    ASSERT_GT(paused.width, kButtonBeyond);
    for (int x = kPauseEnd + 2; x <= kResumeEnd - 2; x++)
        EXPECT_FALSE(running.at(x, kButtonRow) == paused.at(x, kButtonRow)) << "x " << x << ": F4 did not pause";
    EXPECT_EQ(running.at(kButtonBeyond, kButtonRow), paused.at(kButtonBeyond, kButtonRow));
    // The paused frame is presented again, as it was.
    EXPECT_GT(sampleShare(paused, green, 4), 0.9);

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(Clock::now() + 60s), 0) << program.output();
}

} // namespace
