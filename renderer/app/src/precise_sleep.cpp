/*
 * Waits until a deadline given in nanosecond timestamps: it sleeps in 100-microsecond requests
 * while the time left exceeds a per-thread estimate of how long one such sleep really takes, then
 * spins for the rest. The estimate is the mean of observed sleeps plus two standard deviations,
 * kept with Welford's running variance.
 */
#include "app/precise_sleep.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "app/timestamp.h"

namespace Plix {

void PreciseSleepStatistics::fold(double observed) {
    // Sleeps at or above longestStep stay out of the statistics, so one long stall does not
    // inflate the estimate.
    if (observed >= longestStep) return;
    const std::uint64_t n = count;
    count = n + 1;
    const double delta = observed - mean;
    mean += delta / static_cast<double>(n + 1);
    m2 += (observed - mean) * delta;
    estimate = mean + 2.0 * std::sqrt(m2 / static_cast<double>(n));
}

PreciseSleepStatistics& preciseSleepStatistics() {
    thread_local PreciseSleepStatistics statistics;
    return statistics;
}

void preciseSleep(std::int64_t deadline) {
    std::int64_t t0 = currentTimestamp();
    const std::int64_t remaining = deadline - t0;
    if (remaining < 0) return;
    PreciseSleepStatistics& statistics = preciseSleepStatistics();
    double seconds = static_cast<double>(remaining) / 1e9;
    while (seconds > statistics.estimate) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        const std::int64_t t1 = currentTimestamp();
        const double observed = static_cast<double>(t1 - t0) / 1e9;
        statistics.fold(observed);
        seconds -= observed;
        t0 = t1;
    }
    while (currentTimestamp() < deadline) {
    }
}

} // namespace Plix
