#pragma once
// Host functions that generated mod code calls where MIPS floating point has
// no single host instruction with the same rounding, and for the FPU control
// register. Plain functions of the host calling convention; the guest's FPU
// rounding mode is the calling thread's host rounding mode.
//
// Results that do not fit the integer width, and NaN, give the most negative
// value of the width (0x80000000 or 0x8000000000000000), which is also what
// the host's own conversion instructions produce.

#include <cstdint>

namespace Pellarin {

// cvt.w and cvt.l: round in the current rounding mode.
std::int32_t convert_single_to_word(float value);
std::int32_t convert_double_to_word(double value);
std::int64_t convert_single_to_long(float value);
std::int64_t convert_double_to_long(double value);

// round.w and round.l: to nearest, halfway cases to even, whatever the
// current rounding mode (the VR4300 rounds these to even, not away from zero).
std::int32_t round_single_to_word(float value);
std::int32_t round_double_to_word(double value);
std::int64_t round_single_to_long(float value);
std::int64_t round_double_to_long(double value);

// ceil.w, ceil.l, floor.w and floor.l: toward +infinity or -infinity.
std::int32_t ceil_single_to_word(float value);
std::int32_t ceil_double_to_word(double value);
std::int64_t ceil_single_to_long(float value);
std::int64_t ceil_double_to_long(double value);
std::int32_t floor_single_to_word(float value);
std::int32_t floor_double_to_word(double value);
std::int64_t floor_single_to_long(float value);
std::int64_t floor_double_to_long(double value);

// cfc1 and ctc1 of FCSR: only the rounding-mode field (bits 0 and 1: 0 to
// nearest, 1 toward zero, 2 toward +infinity, 3 toward -infinity) is kept;
// every other FCSR bit reads as 0.
std::uint32_t read_rounding_mode();
void write_rounding_mode(std::uint32_t value);

} // namespace Pellarin
