#pragma once
// Timestamps of the renderer: nanoseconds of the platform's monotonic clock,
// signed 64-bit.

#include <cstdint>

namespace Plix {

std::int64_t currentTimestamp();

// Whole microseconds from `timestamp` (a value of currentTimestamp) to now.
std::int64_t elapsedMicroseconds(std::int64_t timestamp);

// (b - a) in whole microseconds, truncated toward zero.
constexpr std::int64_t timestampDeltaMicroseconds(std::int64_t a, std::int64_t b) { return (b - a) / 1000; }

} // namespace Plix
