// The renderer's timing utilities: the profiling ring and the precise sleep.
// No assertion here is tighter than a loaded machine allows: the sleep must
// never return early, and how late it returns is only reported.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/precise_sleep.h"
#include "app/profiling_timer.h"
#include "app/timestamp.h"

namespace {

using Plix::PreciseSleepStatistics;
using Plix::ProfilingTimer;

TEST(profiling_timer, ring_wraps_after_n_logs) {
    ProfilingTimer timer;
    EXPECT_EQ(120u, timer.size());
    EXPECT_EQ(0.0, timer.average());
    for (int i = 0; i < 120; i++)
        timer.logValue(i + 1);
    EXPECT_EQ(0u, timer.index());
    EXPECT_DOUBLE_EQ(121.0 / 2.0, timer.average()); // (1 + ... + 120) / 120
    timer.logValue(1000.0);                         // the 121st overwrites slot 0
    EXPECT_EQ(1u, timer.index());
    const std::vector<double> data = timer.data();
    EXPECT_EQ(1000.0, data[0]);
    EXPECT_EQ(2.0, data[1]);
    EXPECT_EQ(120.0, data[119]);
}

TEST(profiling_timer, average_counts_slots_never_written) {
    ProfilingTimer timer(4);
    timer.logValue(8.0);
    EXPECT_EQ(2.0, timer.average());
    ProfilingTimer one(0); // at least one slot
    EXPECT_EQ(1u, one.size());
    one.logValue(3.0);
    one.logValue(5.0);
    EXPECT_EQ(0u, one.index());
    EXPECT_EQ(5.0, one.average());
}

TEST(profiling_timer, start_end_pairs_sum_until_logged) {
    ProfilingTimer timer(8);
    for (int i = 0; i < 2; i++) {
        timer.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        EXPECT_GE(timer.end(), 3000);
    }
    timer.log();
    EXPECT_GE(timer.data()[0], 6.0);
    timer.log(); // log does not clear the sum
    EXPECT_EQ(timer.data()[0], timer.data()[1]);
    timer.clear();
    timer.log();
    EXPECT_EQ(0.0, timer.data()[2]);
}

TEST(profiling_timer, log_and_restart_logs_the_interval_between_calls) {
    ProfilingTimer timer(8);
    timer.logAndRestart(); // fresh: about 0, and timing starts
    EXPECT_LT(timer.data()[0], 1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    timer.logAndRestart();
    EXPECT_GE(timer.data()[1], 4.0);
    EXPECT_EQ(2u, timer.index());
}

TEST(precise_sleep, timestamp_delta_truncates_toward_zero) {
    EXPECT_EQ(1, Plix::timestampDeltaMicroseconds(0, 1999));
    EXPECT_EQ(-1, Plix::timestampDeltaMicroseconds(1999, 0));
    EXPECT_EQ(0, Plix::timestampDeltaMicroseconds(5, 5));
}

// Mean and sample standard deviation by the two-pass formulas, over the
// initial pseudo-step of 0.1 ms and the observed steps.
double expectedEstimate(const std::vector<double>& observed) {
    std::vector<double> all{0.0001};
    all.insert(all.end(), observed.begin(), observed.end());
    double mean = 0.0;
    for (double v : all)
        mean += v;
    mean /= static_cast<double>(all.size());
    double squares = 0.0;
    for (double v : all)
        squares += (v - mean) * (v - mean);
    return mean + 2.0 * std::sqrt(squares / static_cast<double>(all.size() - 1));
}

TEST(precise_sleep, statistics_follow_mean_plus_two_deviations) {
    PreciseSleepStatistics statistics;
    const std::vector<double> steps{0.00015, 0.00011, 0.0009, 0.00018};
    std::vector<double> seen;
    for (double step : steps) {
        statistics.fold(step);
        seen.push_back(step);
        EXPECT_NEAR(expectedEstimate(seen), statistics.estimate, 1e-15);
    }
    EXPECT_EQ(5u, statistics.count);

    // A preempted step says nothing about the sleep's granularity.
    const PreciseSleepStatistics before = statistics;
    statistics.fold(0.003);
    statistics.fold(0.002);
    EXPECT_EQ(before.estimate, statistics.estimate);
    EXPECT_EQ(before.mean, statistics.mean);
    EXPECT_EQ(before.count, statistics.count);
}

TEST(precise_sleep, past_and_near_deadlines_never_sleep) {
    std::thread([] {
        const PreciseSleepStatistics& statistics = Plix::preciseSleepStatistics();
        Plix::preciseSleep(Plix::currentTimestamp() - 1'000'000);
        EXPECT_EQ(1u, statistics.count);

        // 50 us is below the initial estimate of 0.1 ms: spin only.
        const std::int64_t deadline = Plix::currentTimestamp() + 50'000;
        Plix::preciseSleep(deadline);
        EXPECT_GE(Plix::currentTimestamp(), deadline);
        EXPECT_EQ(1u, statistics.count);
        EXPECT_EQ(0.0001, statistics.estimate);
    }).join();
}

TEST(precise_sleep, never_returns_early_and_reports_its_overshoot) {
    constexpr int sleeps = 200;
    std::vector<std::int64_t> overshoot;
    for (int i = 0; i < sleeps; i++) {
        const std::int64_t deadline = Plix::currentTimestamp() + 1'000'000;
        Plix::preciseSleep(deadline);
        const std::int64_t now = Plix::currentTimestamp();
        ASSERT_GE(now, deadline) << "sleep " << i;
        overshoot.push_back(now - deadline);
    }
    // The steps were learned (some of them, at least, shorter than 2 ms).
    EXPECT_GT(Plix::preciseSleepStatistics().count, 1u);
    std::sort(overshoot.begin(), overshoot.end());
    const double median = static_cast<double>(overshoot[sleeps / 2]) / 1000.0;
    const double worst = static_cast<double>(overshoot.back()) / 1000.0;
    std::printf("precise sleep of 1 ms, %d times: overshoot median %.1f us, worst %.1f us, estimate %.1f us\n", sleeps,
                median, worst, Plix::preciseSleepStatistics().estimate * 1e6);
    RecordProperty("overshoot_median_us", std::to_string(median));
    RecordProperty("overshoot_worst_us", std::to_string(worst));
}

} // namespace
