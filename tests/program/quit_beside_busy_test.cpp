// The program's first start beside busy processes of the test's own, pinned
// with it to two processors: making the renderer's device, which the start
// waits for, then takes seconds. A quit while it does, by a signal or by the
// window's close, ends the program within the goal all the same, and
// nothing of the process outlives it: not its output, nor the data folder's
// lock. The busy processes would starve any test beside these: they run
// alone.

#include "busy_loops.h"
#include "first_start_quit.h"
#include "shell_run.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace first_start_quit;

// Beside busy processes, the program and they share this many processors,
// each with this many loops: making the device then takes seconds even on a
// machine with many processors to spare.
constexpr int shared_processors = 2;
constexpr int loops_per_processor = 16;
// A start may still pass a moment before the quit reaches it (the device
// made first): it is tried again, this many times in all.
constexpr int tries_at_a_moment = 3;

constexpr char let_go_line[] = "[Shutdown] The graphics thread did not stop within 2.0 s of the exit";

// Beside busy processes the renderer takes seconds to make its device, and
// the start waits for it; a quit while it does, by a signal or by the
// window's close, does not wait for it past the goal.
TEST_F(quit_first_start, quit_while_the_device_is_made_beside_busy_processes_ends_within_the_goal) {
    const cpu_set_t processors = busy_test::last_processors(shared_processors);
    const busy_test::BusyLoops busy(processors, CPU_COUNT(&processors) * loops_per_processor);
    struct DeviceMoment {
        const char* name;
        Quit quit;
    };
    const DeviceMoment moments[] = {
        {"SIGTERM while the device is made", Quit::sigterm},
        {"window closed while the device is made", Quit::window_close},
    };
    int index = 0;
    for (const DeviceMoment& moment : moments) {
        SCOPED_TRACE(moment.name);
        bool met = false;
        for (int attempt = 0; attempt < tries_at_a_moment && !met; ++attempt) {
            const std::unique_ptr<Process> program = start_first(root.path() / std::to_string(index++), &processors);
            ASSERT_TRUE(program->started());
            Clock::time_point quit_time;
            met = quit_while_the_device_is_made(*program, moment.quit, quit_time);
            if (met) hold_to_goal(*program, moment.name, quit_time);
        }
        EXPECT_TRUE(met) << "the device was made before the quit in each of " << tries_at_a_moment << " starts";
    }
}

// A quit that lets the renderer go (still making its device here) ends the
// process early, its memory left to a keeper. The moment the process is
// gone, its output has ended for whoever reads it, and the data folder's
// lock is free: a copy started at once is not turned away.
TEST_F(quit_first_start, exit_releases_files) {
    const cpu_set_t processors = busy_test::last_processors(shared_processors);
    const busy_test::BusyLoops busy(processors, CPU_COUNT(&processors) * loops_per_processor);
    bool let_go = false;
    for (int attempt = 0; attempt < tries_at_a_moment && !let_go; ++attempt) {
        const fs::path run = root.path() / std::to_string(attempt);
        const std::unique_ptr<Process> program = start_first(run, &processors);
        ASSERT_TRUE(program->started());
        Clock::time_point quit_time;
        if (!quit_while_the_device_is_made(*program, Quit::sigterm, quit_time)) continue;

        bool output_ended = false;
        ASSERT_TRUE(program->wait_gone(quit_time + start_deadline, output_ended)) << program->output();
        // flock(1) of util-linux: -n fails at once while anyone holds the lock.
        const x_test::ShellRun lock =
            x_test::run_shell("flock -n '" + (run / "data" / "CorvaneRecompiled.lock").string() + "' true");
        const int status = program->wait_exit(Clock::now() + own_margin);
        let_go = program->output().find(let_go_line) != std::string::npos;
        if (!let_go) continue;

        EXPECT_TRUE(output_ended) << "the output was still open when the process was gone; its output:\n"
                                  << program->output();
        EXPECT_EQ(lock.status, 0) << "the data folder's lock was still held when the process was gone: " << lock.output;
        EXPECT_EQ(status, 0) << program->output();
    }
    EXPECT_TRUE(let_go) << "the renderer was not let go at the quit in any of " << tries_at_a_moment << " starts";
}

} // namespace
