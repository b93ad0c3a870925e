// The RCP timing hooks: the graphics-task budget, the averaged interval
// between task starts and the hold after each completion, on a clock of the
// test's own whose every yield moves it on by 1 ms.

#include "rcp_timing.h"
#include "renderer_binding.h"

#include "recomp.h"

#include "own_process.h"
#include "saved_environment.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace binding = cvrecomp::renderer;

constexpr std::int64_t ms = 1'000'000;

std::atomic<std::int64_t> fake_now{1000 * ms};
std::atomic<int> yields{0};

std::int64_t fake_clock() { return fake_now.load(); }
void fake_yield(std::uint8_t*) {
    yields.fetch_add(1);
    fake_now.fetch_add(ms);
}
constexpr binding::TimingHost fake_host{fake_clock, fake_yield};

// Holds the guest words the completion hook captures.
struct GuestWords {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(0x200000);
    std::uint8_t* rdram() { return bytes.data(); }
    guest_s32& word(std::uint32_t address) { return mem_s32(rdram(), sign_extend_32(address)); }
};

// --- The budget -------------------------------------------------------------

struct BudgetCase {
    const char* name;
    double configured;
    std::optional<double> variable; // CV_RCP_FRAME_MS as the program checked it
    double budget;
    const char* message;
};

// What CV_RCP_FRAME_MS's text may hold, and its warnings, are env_warnings_test's.
const BudgetCase budget_cases[] = {
    {"built-in budget", 0.0, std::nullopt, 36.5, "[timing] RCP graphics-task budget: 36.500 ms (27.40 fps cap)\n"},
    {"configured budget", 16.5, std::nullopt, 16.5, "[timing] RCP graphics-task budget: 16.500 ms (60.61 fps cap)\n"},
    {"variable 0 turns pacing off and claims no cap", 16.5, 0.0, 0.0,
     "[timing] RCP graphics-task budget: 0 ms (pacing off)\n"},
    {"variable over the configured value", 16.5, 20.0, 20.0,
     "[timing] RCP graphics-task budget: 20.000 ms (50.00 fps cap)\n"},
    {"variable over the built-in budget", 0.0, 25.0, 25.0,
     "[timing] RCP graphics-task budget: 25.000 ms (40.00 fps cap)\n"},
    {"1000 ms is the largest", 0.0, 1000.0, 1000.0, "[timing] RCP graphics-task budget: 1000.000 ms (1.00 fps cap)\n"},
    // The program never hands these over; the hold's arithmetic is kept
    // from them all the same.
    {"negative ignored", 16.5, -5.0, 16.5, "[timing] RCP graphics-task budget: 16.500 ms (60.61 fps cap)\n"},
    {"infinity ignored", 0.0, std::numeric_limits<double>::infinity(), 36.5,
     "[timing] RCP graphics-task budget: 36.500 ms (27.40 fps cap)\n"},
    {"NaN ignored", 0.0, std::numeric_limits<double>::quiet_NaN(), 36.5,
     "[timing] RCP graphics-task budget: 36.500 ms (27.40 fps cap)\n"},
    {"above 1000 ms ignored", 0.0, 1000.5, 36.5, "[timing] RCP graphics-task budget: 36.500 ms (27.40 fps cap)\n"},
};

TEST(rcp_timing, budget_from_configuration_and_variable) {
    // The binding no longer reads the environment: a variable left set
    // changes nothing.
    const test_env::SavedEnvironment saved{"CV_RCP_FRAME_MS"};
    setenv("CV_RCP_FRAME_MS", "5", 1);
    for (const BudgetCase& c : budget_cases) {
        binding::set_rcp_frame_ms(c.configured);
        binding::set_rcp_frame_ms_override(c.variable);
        testing::internal::CaptureStderr();
        const double budget = binding::compute_rcp_frame_budget();
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(budget, c.budget) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
    }
    binding::set_rcp_frame_ms(0.0);
    binding::set_rcp_frame_ms_override(std::nullopt);
}

// --- The averaged interval ---------------------------------------------------

// The average lives once per process and starts at 0.
TEST(rcp_timing, interval_average_takes_samples_from_1_to_250_ms) {
    own_process::run([&] {
        struct Step {
            std::int64_t after_ns;
            double average;
        };
        constexpr Step steps[] = {
            {0, 0.0},             // the first start gives no sample
            {33 * ms, 33.0},      // the first sample is the average
            {50 * ms, 37.25},     // 0.25 x 50 + 0.75 x 33
            {300 * ms, 37.25},    // a pause
            {ms / 2, 37.25},      // too close
            {251 * ms, 37.25},
            {ms, 28.1875},        // 0.25 x 1 + 0.75 x 37.25
        };
        for (const Step& step : steps) {
            fake_now.fetch_add(step.after_ns);
            binding::rcp_timing_task_start(fake_host);
            EXPECT_DOUBLE_EQ(binding::get_frame_interval_ms(), step.average) << step.after_ns << " ns later";
        }
    });
}

// --- The hold after a completion ---------------------------------------------

// The effective budget is fixed at the first completion of the process.
void with_budget(double variable, void (*body)()) {
    own_process::run([&] {
        binding::set_rcp_frame_ms_override(variable);
        binding::set_rcp_frame_ms(0.0);
        testing::internal::CaptureStderr();
        body();
        testing::internal::GetCapturedStderr();
    });
}

struct HoldCase {
    const char* name;
    std::int64_t wait_hook_at; // after the task start; negative: no wait-hook call
    std::int64_t done_at;
    int yields;
};

// Budget 36.5 ms: the hold ends at the first clock reading at or past start +
// 36.5 ms, unless a wait-hook call came less than 5,000,001 ns before.
constexpr HoldCase hold_cases[] = {
    {"held to the budget", -1, 13 * ms, 24},
    {"wait-hook call 3 ms before ends the hold", 10 * ms, 13 * ms, 0},
    {"wait-hook call exactly 5 ms before ends the hold", 8 * ms, 13 * ms, 0},
    {"wait-hook call 6 ms before holds", 7 * ms, 13 * ms, 24},
    {"completion past the budget", -1, 40 * ms, 0},
};

TEST(rcp_timing, completion_holds_until_the_budget_has_passed) {
    with_budget(36.5, [] {
        for (const HoldCase& c : hold_cases) {
            fake_now.fetch_add(1000 * ms);
            const std::int64_t start = fake_now.load();
            binding::rcp_timing_task_start(fake_host);
            GuestWords guest;
            if (c.wait_hook_at >= 0) {
                fake_now.store(start + c.wait_hook_at);
                binding::rcp_timing_wait_hook(guest.rdram(), fake_host);
            }
            fake_now.store(start + c.done_at);
            yields = 0;
            binding::rcp_timing_task_done(guest.rdram(), fake_host);
            EXPECT_EQ(yields.load(), c.yields) << c.name;
        }
    });
}

TEST(rcp_timing, zero_budget_never_holds) {
    with_budget(0.0, [] {
        GuestWords guest;
        binding::rcp_timing_task_start(fake_host);
        yields = 0;
        binding::rcp_timing_task_done(guest.rdram(), fake_host);
        EXPECT_EQ(yields.load(), 0);
    });
}

// A 900 ms budget still holds half a second at most.
TEST(rcp_timing, hold_never_exceeds_half_a_second) {
    with_budget(900.0, [] {
        GuestWords guest;
        fake_now.fetch_add(1000 * ms);
        binding::rcp_timing_task_start(fake_host);
        yields = 0;
        binding::rcp_timing_task_done(guest.rdram(), fake_host);
        EXPECT_EQ(yields.load(), 500);
    });
}

TEST(rcp_timing, completion_captures_the_aim_words) {
    with_budget(0.0, [] {
        GuestWords guest;
        guest.word(0x8011D4BC) = -77;
        guest.word(0x8011D4CC) = 41;
        guest.word(0x8011D1CC) = 5;
        guest.word(0x800EBC00) = static_cast<std::int32_t>(0x8019CF84);
        guest.word(0x8011D4C0) = 999; // player 2's aim x is not captured
        binding::rcp_timing_task_done(guest.rdram(), fake_host);
        const binding::AimStateSnapshot snapshot = binding::get_aim_state_snapshot();
        EXPECT_EQ(snapshot.aim_x, -77);
        EXPECT_EQ(snapshot.aim_y, 41);
        EXPECT_EQ(snapshot.aim_update, 5);
        EXPECT_EQ(snapshot.current_mode, static_cast<std::int32_t>(0x8019CF84));
    });
}

// The scheduler's thread writes what the graphics and game threads read; run
// under ThreadSanitizer, this shows the values are shared without a race.
TEST(rcp_timing, values_shared_across_threads) {
    with_budget(0.0, [] {
        std::atomic<bool> done{false};
        std::thread reader([&] {
            while (!done.load()) {
                EXPECT_GE(binding::get_frame_interval_ms(), 0.0);
                (void)binding::get_aim_state_snapshot();
            }
        });
        GuestWords guest;
        std::thread waiter([&] {
            for (int i = 0; i < 200; ++i) binding::rcp_timing_wait_hook(guest.rdram(), fake_host);
        });
        for (int i = 0; i < 200; ++i) {
            binding::rcp_timing_task_start(fake_host);
            binding::rcp_timing_task_done(guest.rdram(), fake_host);
            fake_now.fetch_add(16 * ms);
        }
        waiter.join();
        done = true;
        reader.join();
    });
}

} // namespace
