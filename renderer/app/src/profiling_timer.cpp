/*
 * Times spans of work and keeps the last size_ results, in milliseconds, in a ring of atomics that
 * data and average read without a lock. start and end add spans into accumulated_, and log stores
 * that total as one sample. logAndRestart stores the running span plus the total and starts the
 * next span at once. store writes the slot at index_ and then moves index_ on, wrapping to 0. Only
 * the samples and the index are atomic; accumulated_ and startTimestamp_ are plain fields.
 */
#include "app/profiling_timer.h"

#include <algorithm>

#include "app/timestamp.h"

namespace Plix {

// A size of 0 is raised to 1, so the ring always has a slot and average never divides by zero.
ProfilingTimer::ProfilingTimer(std::uint32_t size)
    : samples_(std::make_unique<std::atomic<double>[]>(std::max<std::uint32_t>(size, 1))),
      size_(std::max<std::uint32_t>(size, 1)) {
    for (std::uint32_t i = 0; i < size_; i++)
        samples_[i].store(0.0, std::memory_order_relaxed);
}

void ProfilingTimer::clear() { accumulated_ = 0.0; }

void ProfilingTimer::start() { startTimestamp_ = currentTimestamp(); }

std::int64_t ProfilingTimer::end() {
    const std::int64_t microseconds = timestampDeltaMicroseconds(startTimestamp_, currentTimestamp());
    accumulated_ += static_cast<double>(microseconds) / 1000.0;
    // Zero marks that no span is running, which logAndRestart checks.
    startTimestamp_ = 0;
    return microseconds;
}

void ProfilingTimer::log() { store(accumulated_); }

void ProfilingTimer::logValue(double milliseconds) { store(milliseconds); }

void ProfilingTimer::logAndRestart() {
    // With no span running, a new span starts now and any stale total is dropped, so the stored
    // sample is close to zero.
    if (startTimestamp_ == 0) {
        accumulated_ = 0.0;
        startTimestamp_ = currentTimestamp();
    }
    const std::int64_t microseconds = timestampDeltaMicroseconds(startTimestamp_, currentTimestamp());
    store(static_cast<double>(microseconds) / 1000.0 + accumulated_);
    accumulated_ = 0.0;
    startTimestamp_ = currentTimestamp();
}

std::vector<double> ProfilingTimer::data() const {
    std::vector<double> copy(size_);
    for (std::uint32_t i = 0; i < size_; i++)
        copy[i] = samples_[i].load(std::memory_order_relaxed);
    return copy;
}

double ProfilingTimer::average() const {
    double sum = 0.0;
    for (std::uint32_t i = 0; i < size_; i++)
        sum += samples_[i].load(std::memory_order_relaxed);
    // Slots never written hold 0 and still count, so the average reads low until the ring has
    // filled once.
    return sum / size_;
}

void ProfilingTimer::store(double milliseconds) {
    const std::uint32_t slot = index_.load(std::memory_order_relaxed);
    samples_[slot].store(milliseconds, std::memory_order_relaxed);
    // With size 3 the slots go 0, 1, 2, then back to 0, overwriting the oldest sample.
    index_.store(slot + 1 == size_ ? 0 : slot + 1, std::memory_order_relaxed);
}

} // namespace Plix
