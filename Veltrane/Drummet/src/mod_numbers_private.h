#pragma once
// Numbers from mod files are doubles; converting one that does not fit an
// integer type is undefined behaviour in C++, so conversions saturate.

#include <cmath>
#include <cstdint>
#include <limits>

namespace drummet {

// Truncates toward zero; values beyond the range give its nearest end, NaN gives 0.
inline std::int32_t saturate_to_i32(double value) {
    if (std::isnan(value)) return 0;
    constexpr double low = std::numeric_limits<std::int32_t>::min();
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    if (value <= low) return std::numeric_limits<std::int32_t>::min();
    if (value >= high) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

} // namespace drummet
