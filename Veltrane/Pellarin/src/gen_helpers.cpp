/*
 * Converts floating-point values to 32- and 64-bit integers under four rounding rules, and maps
 * the thread's floating-point rounding mode to and from two-bit codes. Each conversion first
 * rounds to an integral value, then to_integer casts it, so an out-of-range or NaN input yields
 * the integer type's minimum instead of an undefined cast.
 */
#include "pellarin/gen_helpers.h"

#include <cfenv>
#include <cmath>
#include <limits>
#include <math.h> // roundeven and roundevenf (glibc, not yet in <cmath>)

// Built with -frounding-math: the results depend on the thread's rounding
// mode at run time and must not be folded at compile time.

namespace Pellarin {

namespace {

// `integral` already holds an integral value (or NaN or an infinity).
template <typename Int, typename Float> Int to_integer(Float integral) {
    // The limit is 2 to the power of the type's value bits, exact in either float type: for int32
    // it is 2147483648, so 2147483648.0 gives INT32_MIN while -2147483648.0 casts as is; NaN fails
    // both comparisons.
    constexpr Float limit = static_cast<Float>(std::uint64_t{1} << std::numeric_limits<Int>::digits);
    if (!(integral >= -limit && integral < limit)) return std::numeric_limits<Int>::min();
    return static_cast<Int>(integral);
}

} // namespace

// nearbyint rounds by the thread's current mode, the one write_rounding_mode sets.
std::int32_t convert_single_to_word(float value) { return to_integer<std::int32_t>(std::nearbyint(value)); }
std::int32_t convert_double_to_word(double value) { return to_integer<std::int32_t>(std::nearbyint(value)); }
std::int64_t convert_single_to_long(float value) { return to_integer<std::int64_t>(std::nearbyint(value)); }
std::int64_t convert_double_to_long(double value) { return to_integer<std::int64_t>(std::nearbyint(value)); }

// Halves go to the even neighbour whatever the current mode: 2.5 gives 2, 3.5 gives 4.
std::int32_t round_single_to_word(float value) { return to_integer<std::int32_t>(::roundevenf(value)); }
std::int32_t round_double_to_word(double value) { return to_integer<std::int32_t>(::roundeven(value)); }
std::int64_t round_single_to_long(float value) { return to_integer<std::int64_t>(::roundevenf(value)); }
std::int64_t round_double_to_long(double value) { return to_integer<std::int64_t>(::roundeven(value)); }

std::int32_t ceil_single_to_word(float value) { return to_integer<std::int32_t>(std::ceil(value)); }
std::int32_t ceil_double_to_word(double value) { return to_integer<std::int32_t>(std::ceil(value)); }
std::int64_t ceil_single_to_long(float value) { return to_integer<std::int64_t>(std::ceil(value)); }
std::int64_t ceil_double_to_long(double value) { return to_integer<std::int64_t>(std::ceil(value)); }
std::int32_t floor_single_to_word(float value) { return to_integer<std::int32_t>(std::floor(value)); }
std::int32_t floor_double_to_word(double value) { return to_integer<std::int32_t>(std::floor(value)); }
std::int64_t floor_single_to_long(float value) { return to_integer<std::int64_t>(std::floor(value)); }
std::int64_t floor_double_to_long(double value) { return to_integer<std::int64_t>(std::floor(value)); }

std::uint32_t read_rounding_mode() {
    // Code 0 is to nearest, 1 toward zero, 2 upward, 3 downward; a host mode outside these reads
    // as 0.
    switch (std::fegetround()) {
    case FE_TONEAREST:
        return 0;
    case FE_TOWARDZERO:
        return 1;
    case FE_UPWARD:
        return 2;
    case FE_DOWNWARD:
        return 3;
    default:
        return 0;
    }
}

void write_rounding_mode(std::uint32_t value) {
    // The mask keeps the index inside the table, so 5 selects entry 1, toward zero; the order
    // matches read_rounding_mode, so a code written and read back comes back unchanged.
    static constexpr int host_modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    std::fesetround(host_modes[value & 3]);
}

} // namespace Pellarin
