#pragma once
// The program's window on a private X server, for the tests that drive the
// developer overlay over the test game's scene: the window found by its
// title, its picture taken with ImageMagick's import, and the wait until it
// shows the scene.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "child_process.h"
#include "scene_picture.h"
#include "shell_run.h"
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
        if (x_test::run_shell("timeout 30 import -display " + x.display() + " -window " + id + " -depth 8 '" + png +
                              "'")
                .status != 0)
            continue;
        fault = scene_picture::judge(png, expected, folder.string());
        if (fault.empty()) break;
    }
    return fault;
}

} // namespace scene_window
