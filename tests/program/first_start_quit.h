#pragma once
// The program's first start on a private X server, quit while it runs: each
// run a first start, with an empty data folder and an empty Mesa shader
// cache of its own, so lavapipe builds every pipeline from nothing. The
// fixture starts the program, finds its window, quits it by a signal or by
// the window manager's close, and holds it to the goal. Its users define
// CORVANE_PROGRAM and TESTGAME_ROM.

#include "busy_loops.h"
#include "child_process.h"
#include "default_quit_signals.h"
#include "temp_folder.h"
#include "x_server.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

// Last: Xlib's macros would reach the headers after it.
#include "x_window_close.h"

namespace first_start_quit {

using namespace x_test;
namespace fs = std::filesystem;

// From the quit (a signal or the window's close) to the process gone.
inline constexpr auto goal = 5s;
// The test's own margin over the goal for its wait: its polls for the exit
// and its reads of the output.
inline constexpr auto own_margin = 1s;
// How long a moment of the start may take to come; a start that never gets
// there is a fault of its own, not a slow quit.
inline constexpr auto start_deadline = 120s;

inline constexpr char window_title[] = "Corvane Recompiled";

enum class Quit { sigint, sigterm, window_close };

struct Moment {
    const char* name;
    const char* line; // the output line the quit follows
    std::chrono::milliseconds after;
    Quit quit;
};

class quit_first_start : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        ASSERT_FALSE(root.path().empty());
    }

    // A first start's environment: silent audio, and a data folder, a home
    // and a cache folder (where Mesa keeps the pipelines it built) that are
    // all new and empty.
    std::vector<std::string> environment(const fs::path& run) const {
        std::vector<std::string> env;
        for (std::string& variable : current_environment()) {
            const std::string name = variable.substr(0, variable.find('='));
            // Mesa's cache settings would point it at a cache of its own,
            // maybe a warm one, or none.
            if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "SDL_VIDEODRIVER" ||
                name == "SDL_AUDIODRIVER" || name == "CV_DATA_DIR" || name == "HOME" || name.starts_with("XDG_") ||
                name.starts_with("MESA_SHADER_CACHE") || name.starts_with("MESA_DISK_CACHE")) {
                continue;
            }
            env.push_back(std::move(variable));
        }
        env.push_back("DISPLAY=" + x.display());
        env.push_back("SDL_AUDIODRIVER=dummy");
        env.push_back("CV_DATA_DIR=" + (run / "data").string());
        env.push_back("HOME=" + (run / "home").string());
        env.push_back("XDG_CACHE_HOME=" + (run / "cache").string());
        return env;
    }

    // The program's window; 0 while it has none.
    Window program_window() const { return window_named(x, window_title); }

    // As the user's close of the window.
    bool close_window(Window window) const { return send_window_close(x.display(), window); }

    // The program started for the first time in a folder of its own; with
    // every thread of it on `processors` when given.
    std::unique_ptr<Process> start_first(const fs::path& run, const cpu_set_t* processors = nullptr) {
        for (const char* folder : {"data", "home", "cache"})
            fs::create_directories(run / folder);
        std::unique_ptr<busy_test::PinnedThread> pinned;
        if (processors != nullptr) pinned = std::make_unique<busy_test::PinnedThread>(*processors);
        return std::make_unique<Process>(std::vector<std::string>{CORVANE_PROGRAM, "--rom", TESTGAME_ROM},
                                         environment(run));
    }

    bool quit(const Process& program, Quit quit, Window window) const {
        switch (quit) {
        case Quit::sigint:
            program.signal(SIGINT);
            return true;
        case Quit::sigterm:
            program.signal(SIGTERM);
            return true;
        case Quit::window_close:
            return close_window(window);
        }
        return false;
    }

    // Holds the program, quit at `quit_time`, to the goal: gone within it,
    // and a clean end.
    static void hold_to_goal(Process& program, const char* moment, Clock::time_point quit_time) {
        const int status = program.wait_exit(quit_time + goal + own_margin);
        const Clock::duration quit_to_gone = Clock::now() - quit_time;
        const double seconds = std::chrono::duration<double>(quit_to_gone).count();
        std::printf("[quit_first_start] %s: gone %.2f s after the quit\n", moment, seconds);
        std::fflush(stdout);

        EXPECT_LE(quit_to_gone, goal) << "gone " << seconds << " s after the quit; its output:\n" << program.output();
        EXPECT_EQ(status, 0) << "still running " << seconds << " s after the quit, or not a clean end; its output:\n"
                             << program.output();
        EXPECT_EQ(program.output().find("terminate called"), std::string::npos) << program.output();
        EXPECT_EQ(program.output().find("Fatal Error"), std::string::npos) << program.output();
    }

    // Starts the program for the first time in a folder of its own, quits it
    // at the moment, and holds it to the goal.
    void quit_at(const Moment& moment, const fs::path& run) {
        const std::unique_ptr<Process> started = start_first(run);
        Process& program = *started;
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.wait_for(moment.line, Clock::now() + start_deadline))
            << "the start never reached \"" << moment.line << "\"; its output:\n"
            << program.output();
        if (moment.after.count() > 0) program.read_for(moment.after);
        const Window window = program_window();
        ASSERT_NE(window, 0u) << x.xwininfo("-root -tree") << program.output();

        const Clock::time_point quit_time = Clock::now();
        ASSERT_TRUE(quit(program, moment.quit, window));
        hold_to_goal(program, moment.name, quit_time);
    }

    // Each moment in a first start of its own.
    void quit_at_each(std::span<const Moment> moments) {
        int index = 0;
        for (const Moment& moment : moments) {
            SCOPED_TRACE(moment.name);
            quit_at(moment, root.path() / std::to_string(index++));
        }
    }

    // The window is on screen and the graphics thread is making the device
    // (which the start waits for): quits the program there, at `quit_time`.
    // False when the start passed that moment before the quit could come
    // (the device was made): the program is then left running, not quit.
    bool quit_while_the_device_is_made(Process& program, Quit how, Clock::time_point& quit_time) {
        const auto deadline = Clock::now() + start_deadline;
        EXPECT_TRUE(program.wait_for("SDL text input (IME): ", deadline)) << program.output();
        const Window window = program_window();
        EXPECT_NE(window, 0u) << x.xwininfo("-root -tree") << program.output();
        if (window == 0) return false;
        while (!has_thread(program.pid(), "Gfx Thread") && Clock::now() < deadline)
            program.read_for(1ms);
        // What the program printed so far is in: the device is announced as
        // soon as it is made.
        program.read_for(1ms);
        if (program.output().find("Device Name: ") != std::string::npos) return false;
        quit_time = Clock::now();
        return quit(program, how, window);
    }

    // True while the process has a thread of that name.
    static bool has_thread(pid_t pid, const std::string& name) {
        std::error_code failed;
        for (fs::directory_iterator task("/proc/" + std::to_string(pid) + "/task", failed), end; !failed && task != end;
             task.increment(failed)) {
            std::ifstream comm(task->path() / "comm");
            std::string line;
            if (std::getline(comm, line) && line == name) return true;
        }
        return false;
    }

    XServer x;
    test_files::TempFolder root{"cv_quit_first_start"};

private:
    const DefaultQuitSignals quit_signals;
};

} // namespace first_start_quit
