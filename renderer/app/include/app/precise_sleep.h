#pragma once
// Waiting until a deadline with sub-millisecond accuracy although the thread
// sleep of the platform overshoots: sleep in short steps while the remaining
// time is comfortably above what one step has been seen to take, then spin.

#include <cstdint>

namespace Plix {

// What one thread has learned about its sleep steps (Welford's running mean
// and squared deviations). Starts as if one step of 0.1 ms had been seen.
struct PreciseSleepStatistics {
    double estimate = 0.0001; // seconds: remaining time below which sleeping stops
    double mean = 0.0001;     // seconds
    double m2 = 0.0;
    std::uint64_t count = 1; // steps folded in, plus 1

    // Steps of 2 ms and more (a preempted thread) say nothing about the
    // sleep's granularity and are left out.
    static constexpr double longestStep = 0.002;

    // Folds one observed step, in seconds; estimate = mean + 2 standard
    // deviations.
    void fold(double observed);
};

// Returns at or after `deadline` (nanoseconds of the monotonic clock, as
// currentTimestamp gives them); a deadline in the past returns at once.
void preciseSleep(std::int64_t deadline);

// The calling thread's statistics, kept for the thread's whole life.
PreciseSleepStatistics& preciseSleepStatistics();

} // namespace Plix
