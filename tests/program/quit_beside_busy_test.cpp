// The program's first start beside busy processes of the test's own, pinned
// with it to two processors: making the renderer's device, which the start
// waits for, then takes seconds. A quit while it does, by a signal or by the
// window's close, ends the program within the goal all the same. The busy
// processes would starve any test beside these: they run alone.

#include "busy_loops.h"
#include "first_start_quit.h"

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

} // namespace
