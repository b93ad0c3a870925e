#pragma once
// A ring of the last N elapsed times in milliseconds, for the inspector's
// timing plots. Written by its owner's thread only; the inspector may read the
// samples from another thread, one slot at a time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Plix {

class ProfilingTimer {
public:
    // Every timer of the renderer keeps this many samples.
    static constexpr std::uint32_t defaultSize = 120;

    // `size` below 1 is taken as 1.
    explicit ProfilingTimer(std::uint32_t size = defaultSize);

    // Drops the time summed by start/end pairs since the last log.
    void clear();
    void start();
    // Adds the time since start to the sum; returns it in whole microseconds.
    std::int64_t end();
    // Logs the summed time (it is not cleared).
    void log();
    void logValue(double milliseconds);
    // Logs the time since the previous call (plus any summed time) and starts
    // timing again; on a fresh timer the first value is about 0.
    void logAndRestart();

    // The slot the next value goes to, which holds the oldest value.
    std::uint32_t index() const { return index_.load(std::memory_order_relaxed); }
    std::uint32_t size() const { return size_; }
    // The samples in slot order, not in time order.
    std::vector<double> data() const;
    // Over all slots, including those never written.
    double average() const;

private:
    void store(double milliseconds);

    std::unique_ptr<std::atomic<double>[]> samples_;
    std::uint32_t size_;
    std::atomic<std::uint32_t> index_ = 0;
    double accumulated_ = 0.0;
    std::int64_t startTimestamp_ = 0; // 0: not started
};

} // namespace Plix
