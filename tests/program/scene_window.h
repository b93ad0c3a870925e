#pragma once
// The program's window on a private X server, for the tests that run the
// program over the test game's scene: the window found by its title, its
// picture taken with ImageMagick's import, the wait until it shows the
// scene, and a fixture that starts the program under the validation layer
// and waits for the scene. Its users define CORVANE_PROGRAM, TESTGAME_ROM and
// TESTGAME_CHECKER_PNG.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "scene_picture.h"
#include "shell_run.h"
#include "temp_folder.h"
#include "vulkan_validation.h"
#include "x_screenshot.h"
#include "x_server.h"

namespace scene_window {

inline constexpr char kTitle[] = "Corvane Recompiled";

// Empty while no window has the title.
inline std::string window_id(const x_test::XServer& x) {
    std::smatch id;
    const std::string named = x.xwininfo("-name '" + std::string(kTitle) + "'");
    if (!std::regex_search(named, id, std::regex("Window id: (0x[0-9a-f]+)"))) return {};
    return id[1].str();
}

// The window's picture through `file`; empty when import failed.
inline x_test::Picture shot(const x_test::XServer& x, const std::string& id, const std::filesystem::path& file) {
    std::remove(file.c_str());
    const x_test::ShellRun taken = x_test::run_shell("timeout 30 import -display " + x.display() + " -window " + id +
                                                     " -depth 8 '" + file.string() + "'");
    if (taken.status != 0) return {};
    return x_test::read_ppm(file.string());
}

// Reads the program's output until the window's picture judges as the
// scene drawn in `expected`, or the deadline; the last judgement, empty once
// the scene showed. `folder` takes the pictures.
inline std::string wait_for_scene(x_test::Process& program, const x_test::XServer& x, const std::string& id,
                                  const std::string& expected, const std::filesystem::path& folder,
                                  x_test::Clock::time_point deadline) {
    using namespace std::chrono_literals;
    const std::string png = (folder / "scene.png").string();
    std::string fault = "no screenshot";
    while (x_test::Clock::now() < deadline) {
        program.read_for(200ms);
        std::remove(png.c_str());
        // import waits for good on a window that went away, as it does when
        // the program gives up.
        const x_test::ShellRun taken =
            x_test::run_shell("timeout 30 import -display " + x.display() + " -window " + id + " -depth 8 '" + png + "'");
        if (taken.status != 0) {
            fault = "import: " + taken.output;
            continue;
        }
        fault = scene_picture::judge(png, expected, folder.string());
        if (fault.empty()) break;
    }
    return fault;
}

// Under ThreadSanitizer every allocation of the driver's shader compiler goes
// through the sanitizer: the renderer's pipelines alone then take about a
// minute on an idle machine, and several minutes beside the other tests of
// `make tsan`, before the first frame can be drawn.
#if defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::seconds kSceneDeadline{300};
#else
inline constexpr std::chrono::seconds kSceneDeadline{90};
#endif

class SceneProgramTest : public vulkan_test::ValidatedTest {
protected:
    void SetUp() override {
        ValidatedTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        ASSERT_FALSE(data.path().empty());
        ASSERT_FALSE(appData.path().empty());
    }

    // The program with `extraEnvironment` added and `profile`, once its
    // window shows the scene; `id` is its window. Fails the test otherwise.
    void startOverScene(std::unique_ptr<x_test::Process>& program, std::string& id,
                        const std::vector<std::string>& extraEnvironment, const std::string& profile = "vanilla") {
        std::vector<std::string> environment =
            x_test::program_environment(x.display(), data.path().string(), appData.path().string());
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        const std::string expected = (folder / "expected.png").string();
        ASSERT_EQ(scene_picture::convert(scene_picture::expectedArguments(TESTGAME_CHECKER_PNG, expected)), "");

        program = std::make_unique<x_test::Process>(
            std::vector<std::string>{CORVANE_PROGRAM, "--rom", TESTGAME_ROM, "--profile", profile}, environment);
        ASSERT_TRUE(program->started());
        const auto deadline = x_test::Clock::now() + kSceneDeadline;
        // Printed and flushed right after the window is made.
        ASSERT_TRUE(program->wait_for("SDL text input (IME): ", deadline))
            << "the program made no window; its output:\n" << program->output();
        id = window_id(x);
        ASSERT_FALSE(id.empty()) << x.xwininfo("-root -tree");
        // The scene shows once the renderer has built its shaders and the
        // game has drawn a frame; until then the window may be black.
        ASSERT_EQ(wait_for_scene(*program, x, id, expected, folder, deadline), "") << program->output();
    }

    // In developer mode, where F1 opens the inspector.
    void startDeveloperProgram(std::unique_ptr<x_test::Process>& program, std::string& id) {
        startOverScene(program, id, {"CV_DEVELOPER_MODE=1"});
    }

    x_test::Picture shot(const std::string& id) { return scene_window::shot(x, id, folder / "shot.ppm"); }

    x_test::XServer x;
    test_files::TempFolder data{"cv_scene_program_data"};
    test_files::TempFolder appData{"cv_scene_program_appdata"};
};

} // namespace scene_window
