// The game program's small services: the game start on the third VI, the
// CV_PERF report, the error box and the fatal exit.

#include "message_box.h"
#include "perf_report.h"
#include "vi_callback.h"

#include "drummet/runtime.h"
#include "own_process.h"
#include "sorvath/errors.h"
#include "saved_environment.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

// --- Game start -------------------------------------------------------------

// The game starts once per process and the exit request is for good: a
// process of its own.
TEST(program_vi_callback, starts_the_game_once_on_the_third_vi) {
    own_process::run([&] {
        cvrecomp::set_game_to_start("corvane.vi.test");
        for (int vi = 1; vi <= 2; ++vi) {
            cvrecomp::game_vi_callback();
            EXPECT_FALSE(drummet::is_game_started()) << "after VI " << vi;
        }
        cvrecomp::game_vi_callback();
        ASSERT_TRUE(drummet::is_game_started());
        EXPECT_EQ(drummet::get_current_game_id(), "corvane.vi.test");

        // An exit request clears the chosen game; any later start_game would
        // choose it again.
        drummet::request_exit();
        for (int vi = 4; vi <= 200; ++vi) cvrecomp::game_vi_callback();
        EXPECT_THROW(drummet::get_current_game_id(), std::bad_optional_access);
    });
}

// --- Performance report -------------------------------------------------------

using std::chrono::milliseconds;
const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::time_point{} + std::chrono::hours(5);

struct PerfStep {
    int display_lists_before; // counted before this VI
    int vi_at_ms;
    const char* line; // null: no report on this VI
};
constexpr PerfStep perf_steps[] = {
    {0, 0, nullptr}, // the first VI starts the first second
    {3, 250, nullptr},
    {0, 500, nullptr},
    {0, 750, nullptr},
    {0, 999, nullptr},
    {0, 1000, "[perf]   6.00 VI/s    3.00 frames/s  (total vi=6 dl=3)\n"},
    {150, 1500, nullptr},
    {0, 3000, "[perf]   1.00 VI/s   75.00 frames/s  (total vi=8 dl=153)\n"},
    {0, 3999, nullptr},
    {1, 4000, "[perf]   2.00 VI/s    1.00 frames/s  (total vi=10 dl=154)\n"},
};

TEST(program_perf_report, reports_rates_since_the_last_line_once_a_second) {
    cvrecomp::PerfReport report(true);
    for (const PerfStep& step : perf_steps) {
        for (int i = 0; i < step.display_lists_before; ++i) report.count_display_list();
        const std::optional<std::string> line = report.count_vi(origin + milliseconds(step.vi_at_ms));
        if (step.line == nullptr) {
            EXPECT_FALSE(line) << "VI at " << step.vi_at_ms << " ms: " << *line;
        } else {
            EXPECT_EQ(line.value_or("(none)"), step.line) << "VI at " << step.vi_at_ms << " ms";
        }
    }
}

TEST(program_perf_report, off_prints_nothing_and_counts_nothing) {
    cvrecomp::PerfReport report(false);
    for (const PerfStep& step : perf_steps) {
        for (int i = 0; i < step.display_lists_before; ++i) report.count_display_list();
        EXPECT_FALSE(report.count_vi(origin + milliseconds(step.vi_at_ms)));
    }
    EXPECT_EQ(report.vi_total(), 0u);
    EXPECT_EQ(report.display_list_total(), 0u);
}

TEST(program_perf_report, cv_perf_switches_it_on_whatever_its_value) {
    struct SwitchCase {
        const char* value; // null: unset
        bool on;
    };
    constexpr SwitchCase cases[] = {{nullptr, false}, {"", true}, {"0", true}, {"1", true}};
    const test_env::SavedEnvironment saved{"CV_PERF"};
    for (const SwitchCase& c : cases) {
        if (c.value == nullptr) unsetenv("CV_PERF");
        else setenv("CV_PERF", c.value, 1);
        EXPECT_EQ(cvrecomp::perf_report_requested(), c.on) << (c.value ? c.value : "(unset)");
    }
    unsetenv("CV_PERF");
}

// --- Message boxes and the fatal exit -------------------------------------------------

// No display: SDL cannot show a box, so the text goes to standard error.
class ProgramMessages : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }

    const test_env::SavedEnvironment saved{"DISPLAY", "WAYLAND_DISPLAY"};
};

constexpr int fatal_line = __LINE__ + 1;
[[noreturn]] void fail_validation() { cvrecomp::exit_error("ROM validation failed (error 3) for x.z64"); }

using program_messages = ProgramMessages;

TEST_F(program_messages, exit_error_shows_the_text_then_exits_with_status_1) {
    const std::string expected = "^\\[Corvane Recompiled - Fatal Error\\] ROM validation failed \\(error 3\\) for x\\.z64\n"
                                 "Exiting with exit status '1'\\. Function \\(anonymous namespace\\)::exit_error, "
                                 "at file tests/program/program_services_test\\.cpp:" +
                                 std::to_string(fatal_line) + "\n$";
    EXPECT_EXIT(fail_validation(), ::testing::ExitedWithCode(1), expected);
}

// The program's error box is shown by report_error, which has printed the
// text already: without a box it reaches standard error once, as printed.
TEST_F(program_messages, show_error_falls_back_to_standard_error) {
    EXPECT_EXIT(
        {
            sorvath::set_error_callbacks({cvrecomp::show_error_message});
            sorvath::report_error("Error opening stored ROM! Please restart this program.");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^Error opening stored ROM! Please restart this program\\.\n$");
}

} // namespace
