#pragma once
// The console's sense of time: a steady clock from an origin taken before
// main, counted in the CPU's 46.875 MHz ticks for the game.

#include <chrono>
#include <cstdint>

namespace sorvath {

inline constexpr std::uint64_t console_ticks_per_second = 46'875'000;

// Nanoseconds on the steady clock at the origin.
std::int64_t get_clock_origin();
std::int64_t get_elapsed_ns();
// Whole microseconds since the origin, times 46.875.
std::uint64_t get_count_ticks();
// Ticks since the origin less the offset set_time_ticks leaves.
std::uint64_t get_time_ticks();
// Makes get_time_ticks read `ticks` now and count on from there.
void set_time_ticks(std::uint64_t ticks);

// For tests only: makes the clock read as if it had started `shift` earlier
// than it did (0 undoes it), so that counts far from the start can be
// reached without waiting for them.
void set_clock_shift(std::chrono::nanoseconds shift);

void sleep_milliseconds(std::uint32_t milliseconds);
// Sleeps until `when`, rounding what remains up to whole milliseconds; returns
// at once when it has passed.
void sleep_until(std::chrono::steady_clock::time_point when);

} // namespace sorvath
