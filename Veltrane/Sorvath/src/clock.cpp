#include "sorvath/clock.h"

#include <atomic>
#include <thread>

namespace sorvath {

namespace {

std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Clock {
    const std::int64_t origin_ns = steady_now_ns();
    // How far tests have moved the clock on; 0 in the program.
    std::atomic<std::int64_t> shift_ns{0};
    // Written by osSetTime and read by osGetTime on game threads, which take
    // turns; atomic only so the turns' ordering need not be proven to tools.
    std::atomic<std::uint64_t> time_offset{0};
};
Clock clock_state; // before main: the origin is the program's start

} // namespace

// A shifted clock is one that started that much earlier: everything measured
// from the origin (counts, timer deadlines, VI pacing) moves on together.
std::int64_t get_clock_origin() { return clock_state.origin_ns - clock_state.shift_ns.load(std::memory_order_relaxed); }

std::int64_t get_elapsed_ns() { return steady_now_ns() - get_clock_origin(); }

void set_clock_shift(std::chrono::nanoseconds shift) {
    clock_state.shift_ns.store(shift.count(), std::memory_order_relaxed);
}

std::uint64_t get_count_ticks() {
    const auto microseconds = static_cast<std::uint64_t>(get_elapsed_ns() / 1000);
    return microseconds * 46875 / 1000;
}

std::uint64_t get_time_ticks() { return get_count_ticks() - clock_state.time_offset.load(std::memory_order_relaxed); }

void set_time_ticks(std::uint64_t ticks) {
    clock_state.time_offset.store(get_count_ticks() - ticks, std::memory_order_relaxed);
}

void sleep_milliseconds(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void sleep_until(std::chrono::steady_clock::time_point when) {
    const auto remaining = when - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::steady_clock::duration::zero()) return;
    std::this_thread::sleep_for(std::chrono::ceil<std::chrono::milliseconds>(remaining));
}

} // namespace sorvath
