// gcc's run-time helpers for mod code, in the console's o32 convention:
// 64-bit integers in the pairs r4:r5 and r6:r7 (high word first) with a
// shift count or int after a pair in r6, a float in the low half of float
// slot 12 and a double in the whole slot; results in r2 (r2:r3 for 64 bits)
// or float slot 0, as the live recompiler's code reads them after a call.
//
// Behaviour that C leaves undefined (a zero divisor, a float out of its
// integer's range, a shift of 64 or more, bit counts of zero) takes whatever
// value is simplest, never a host trap or undefined host code. Conversions
// run in the host thread's rounding mode, which generated code keeps as the
// guest's.

#include "drummet/compiler_helpers.h"

#include "drummet/guest_call.h"
#include "drummet/guest_faults.h"
#include "drummet/guest_range.h"
#include "drummet/sections.h"
#include "recomp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace drummet {

namespace {

constexpr const char* helpers_unit = "Veltrane/Drummet/src/compiler_helpers";

// --- 64-bit integers ---------------------------------------------------------
// Division and the unsigned remainder are the game's own routines of
// int64_routines.cpp (the same registers, and the console divider's values
// for a zero divisor); the signed remainder follows them: the dividend for a
// zero divisor, and 0 for a divisor of -1, where the host would trap on
// INT64_MIN.

void moddi3(std::uint8_t*, GuestContext* ctx) {
    const auto x = static_cast<std::int64_t>(arg_u64(ctx, 0));
    const auto y = static_cast<std::int64_t>(arg_u64(ctx, 1));
    const std::int64_t remainder = y == 0 ? x : y == -1 ? 0 : x % y;
    return_u64(ctx, static_cast<std::uint64_t>(remainder));
}

// Counts of 64 and more wrap as the VR4300's own 64-bit shifts do.
unsigned shift_count(const GuestContext* ctx) { return static_cast<unsigned>(ctx->r6) & 63; }

void ashldi3(std::uint8_t*, GuestContext* ctx) { return_u64(ctx, arg_u64(ctx, 0) << shift_count(ctx)); }

void ashrdi3(std::uint8_t*, GuestContext* ctx) {
    const auto x = static_cast<std::int64_t>(arg_u64(ctx, 0));
    return_u64(ctx, static_cast<std::uint64_t>(x >> shift_count(ctx)));
}

void lshrdi3(std::uint8_t*, GuestContext* ctx) { return_u64(ctx, arg_u64(ctx, 0) >> shift_count(ctx)); }

// --- Floats and 64-bit integers ----------------------------------------------
// Float to integer truncates whatever the rounding mode, as C asks; a value
// out of range saturates and NaN gives 0, where the host cast would be
// undefined.

template <typename Float> std::int64_t to_s64(Float value) {
    if (std::isnan(value)) return 0;
    if (value >= Float(0x1p63)) return std::numeric_limits<std::int64_t>::max();
    if (value < Float(-0x1p63)) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

template <typename Float> std::uint64_t to_u64(Float value) {
    if (std::isnan(value) || value <= Float(-1)) return 0;
    if (value >= Float(0x1p64)) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

double arg_f64(const GuestContext* ctx) { return ctx->f12.f64; }
// A single result leaves the high half of its slot alone, as a single
// instruction of generated code does.
void return_f32(GuestContext* ctx, float value) { ctx->f0.u32 = std::bit_cast<std::uint32_t>(value); }
void return_f64(GuestContext* ctx, double value) { ctx->f0.f64 = value; }

void fixsfdi(std::uint8_t*, GuestContext* ctx) { return_u64(ctx, static_cast<std::uint64_t>(to_s64(arg_f32(ctx)))); }
void fixdfdi(std::uint8_t*, GuestContext* ctx) { return_u64(ctx, static_cast<std::uint64_t>(to_s64(arg_f64(ctx)))); }
void fixunssfdi(std::uint8_t*, GuestContext* ctx) { return_u64(ctx, to_u64(arg_f32(ctx))); }
void fixunsdfdi(std::uint8_t*, GuestContext* ctx) { return_u64(ctx, to_u64(arg_f64(ctx))); }

std::int64_t arg_s64(const GuestContext* ctx) { return static_cast<std::int64_t>(arg_u64(ctx, 0)); }

void floatdisf(std::uint8_t*, GuestContext* ctx) { return_f32(ctx, static_cast<float>(arg_s64(ctx))); }
void floatdidf(std::uint8_t*, GuestContext* ctx) { return_f64(ctx, static_cast<double>(arg_s64(ctx))); }
void floatundisf(std::uint8_t*, GuestContext* ctx) { return_f32(ctx, static_cast<float>(arg_u64(ctx, 0))); }
void floatundidf(std::uint8_t*, GuestContext* ctx) { return_f64(ctx, static_cast<double>(arg_u64(ctx, 0))); }

// x to the power n by squaring, taking the bits of |n| from the lowest; a
// negative n inverts the product at the end. This order of multiplications
// is the one gcc's own helper uses, so results match a host build's
// __builtin_powi.
template <typename Float> Float power(Float x, std::int32_t n) {
    std::uint32_t bits = n < 0 ? 0u - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
    Float product = (bits & 1) != 0 ? x : Float(1);
    while ((bits >>= 1) != 0) {
        x *= x;
        if ((bits & 1) != 0) product *= x;
    }
    return n < 0 ? Float(1) / product : product;
}

// The int follows the float in r5, the double (which takes r4 and r5) in r6.
void powisf2(std::uint8_t*, GuestContext* ctx) {
    return_f32(ctx, power(arg_f32(ctx), static_cast<std::int32_t>(ctx->r5)));
}
void powidf2(std::uint8_t*, GuestContext* ctx) {
    return_f64(ctx, power(arg_f64(ctx), static_cast<std::int32_t>(ctx->r6)));
}

// --- Bit counting ------------------------------------------------------------
// A zero input counts every bit (32 or 64), which C leaves undefined.

std::uint32_t arg_word(const GuestContext* ctx) { return static_cast<std::uint32_t>(ctx->r4); }

void clzsi2(std::uint8_t*, GuestContext* ctx) { return_s32(ctx, std::countl_zero(arg_word(ctx))); }
void clzdi2(std::uint8_t*, GuestContext* ctx) { return_s32(ctx, std::countl_zero(arg_u64(ctx, 0))); }
void ctzsi2(std::uint8_t*, GuestContext* ctx) { return_s32(ctx, std::countr_zero(arg_word(ctx))); }
void ctzdi2(std::uint8_t*, GuestContext* ctx) { return_s32(ctx, std::countr_zero(arg_u64(ctx, 0))); }

template <typename Unsigned> std::int32_t first_set(Unsigned value) {
    return value == 0 ? 0 : std::countr_zero(value) + 1;
}
void ffssi2(std::uint8_t*, GuestContext* ctx) { return_s32(ctx, first_set(arg_word(ctx))); }
void ffsdi2(std::uint8_t*, GuestContext* ctx) { return_s32(ctx, first_set(arg_u64(ctx, 0))); }

// The bits below the sign bit that repeat it.
void clrsbsi2(std::uint8_t*, GuestContext* ctx) {
    const std::uint32_t x = arg_word(ctx);
    const std::uint32_t sign = (x & 0x80000000u) != 0 ? ~0u : 0u;
    return_s32(ctx, std::countl_zero(x ^ sign) - 1);
}
void clrsbdi2(std::uint8_t*, GuestContext* ctx) {
    const std::uint64_t x = arg_u64(ctx, 0);
    const std::uint64_t sign = (x >> 63) != 0 ? ~std::uint64_t{0} : 0;
    return_s32(ctx, std::countl_zero(x ^ sign) - 1);
}

void paritysi2(std::uint8_t*, GuestContext* ctx) { return_s32(ctx, std::popcount(arg_word(ctx)) & 1); }
void paritydi2(std::uint8_t*, GuestContext* ctx) { return_s32(ctx, std::popcount(arg_u64(ctx, 0)) & 1); }
void popcountsi2(std::uint8_t*, GuestContext* ctx) { return_s32(ctx, std::popcount(arg_word(ctx))); }
void popcountdi2(std::uint8_t*, GuestContext* ctx) { return_s32(ctx, std::popcount(arg_u64(ctx, 0))); }

void bswapsi2(std::uint8_t*, GuestContext* ctx) { return_u32(ctx, __builtin_bswap32(arg_word(ctx))); }
void bswapdi2(std::uint8_t*, GuestContext* ctx) { return_u64(ctx, __builtin_bswap64(arg_u64(ctx, 0))); }

// --- Memory ------------------------------------------------------------------
// A byte of guest memory lies at A ^ 3 on the host, but a whole aligned word
// is the same four host bytes wherever it is: between the first and the
// last word boundary of a range, two ranges at the same place within their
// words copy, fill and compare as plain host memory.

guest_u8& guest_byte(std::uint8_t* rdram, std::uint32_t address) { return mem_u8(rdram, sign_extend_32(address)); }

// The bytes of `size` from `address` up to its first word boundary.
std::uint32_t bytes_before_word(std::uint32_t address, std::uint32_t size) {
    return std::min(size, (4 - (address & 3)) & 3);
}

// Copies bytes one by one, upward or downward in guest addresses.
void move_bytes(std::uint8_t* rdram, std::uint32_t to, std::uint32_t from, std::uint32_t size, bool downward) {
    if (downward) {
        for (std::uint32_t i = size; i-- > 0;)
            guest_byte(rdram, to + i) = guest_byte(rdram, from + i);
    } else {
        for (std::uint32_t i = 0; i < size; ++i)
            guest_byte(rdram, to + i) = guest_byte(rdram, from + i);
    }
}

// Both ranges are checked. Overlapping ranges copy as if through a buffer:
// upward when the destination lies below the source, else downward, so no
// byte is overwritten before it is read.
void move_guest_memory(std::uint8_t* rdram, std::uint32_t to, std::uint32_t from, std::uint32_t size) {
    const bool downward = to > from;
    if (((to ^ from) & 3) != 0) {
        move_bytes(rdram, to, from, size, downward);
        return;
    }
    const std::uint32_t head = bytes_before_word(to, size);
    const std::uint32_t words = (size - head) & ~3u;
    const std::uint32_t tail_start = head + words;
    const auto move_words = [&] {
        std::memmove(guest_host_address(rdram, to + head), guest_host_address(rdram, from + head), words);
    };
    if (downward) {
        move_bytes(rdram, to + tail_start, from + tail_start, size - tail_start, true);
        move_words();
        move_bytes(rdram, to, from, head, true);
    } else {
        move_bytes(rdram, to, from, head, false);
        move_words();
        move_bytes(rdram, to + tail_start, from + tail_start, size - tail_start, false);
    }
}

// A range a mod hands over that leaves guest memory is refused as a fault
// of the mod's code: each helper names the call it was made by, from where
// it returns to (see guest_faults.h).

// a0 = destination, a1 = source, a2 = size; r2 = the destination. memcpy's
// overlap is undefined, so it moves as memmove does.
void copy_export(std::uint8_t* rdram, GuestContext* ctx, const GuestCallSite& site, const char* destination,
                 const char* source) {
    const std::uint32_t to = arg_u32(rdram, ctx, 0);
    const std::uint32_t from = arg_u32(rdram, ctx, 1);
    const std::uint32_t size = arg_u32(rdram, ctx, 2);
    check_call_range(site, destination, to, size);
    check_call_range(site, source, from, size);
    move_guest_memory(rdram, to, from, size);
    return_u32(ctx, to);
}

void memcpy_export(std::uint8_t* rdram, GuestContext* ctx) {
    copy_export(rdram, ctx, {{helpers_unit, __LINE__, "memcpy"}, __builtin_return_address(0)}, "memcpy destination",
                "memcpy source");
}

void memmove_export(std::uint8_t* rdram, GuestContext* ctx) {
    copy_export(rdram, ctx, {{helpers_unit, __LINE__, "memmove"}, __builtin_return_address(0)}, "memmove destination",
                "memmove source");
}

// a0 = destination, a1 = value (its low byte), a2 = size; r2 = the destination.
void memset_export(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t to = arg_u32(rdram, ctx, 0);
    const auto value = static_cast<std::uint8_t>(arg_u32(rdram, ctx, 1));
    const std::uint32_t size = arg_u32(rdram, ctx, 2);
    check_call_range({{helpers_unit, __LINE__, "memset"}, __builtin_return_address(0)}, "memset destination", to, size);
    // Every byte is the same, so the middle is filled regardless of order.
    const std::uint32_t head = bytes_before_word(to, size);
    const std::uint32_t words = (size - head) & ~3u;
    for (std::uint32_t i = 0; i < head; ++i)
        guest_byte(rdram, to + i) = value;
    std::memset(guest_host_address(rdram, to + head), value, words);
    for (std::uint32_t i = head + words; i < size; ++i)
        guest_byte(rdram, to + i) = value;
    return_u32(ctx, to);
}

// a0, a1 = the two ranges, a2 = size; r2 = the difference of the first two
// bytes that differ, as unsigned chars, or 0.
void memcmp_export(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t a = arg_u32(rdram, ctx, 0);
    const std::uint32_t b = arg_u32(rdram, ctx, 1);
    const std::uint32_t size = arg_u32(rdram, ctx, 2);
    const GuestCallSite site{{helpers_unit, __LINE__, "memcmp"}, __builtin_return_address(0)};
    check_call_range(site, "memcmp first range", a, size);
    check_call_range(site, "memcmp second range", b, size);
    std::uint32_t i = 0;
    if (((a ^ b) & 3) == 0) {
        // Equal words are skipped whole; the bytes of the first unequal one
        // are compared below, in guest order.
        const std::uint32_t head = bytes_before_word(a, size);
        while (i < head && guest_byte(rdram, a + i) == guest_byte(rdram, b + i))
            ++i;
        if (i == head) {
            while (size - i >= 4 && mem_u32(rdram, sign_extend_32(a + i)) == mem_u32(rdram, sign_extend_32(b + i)))
                i += 4;
        }
    }
    for (; i < size; ++i) {
        const int x = guest_byte(rdram, a + i);
        const int y = guest_byte(rdram, b + i);
        if (x != y) {
            return_s32(ctx, x - y);
            return;
        }
    }
    return_s32(ctx, 0);
}

struct CompilerHelper {
    std::string_view name;
    GuestFunction* function;
};

constexpr CompilerHelper helpers[] = {
#define CV_COMPILER_HELPER(name, function) {#name, function},
#include "compiler_helpers.inc"
#undef CV_COMPILER_HELPER
};

} // namespace

void register_compiler_helper_exports() {
    for (const CompilerHelper& helper : helpers)
        register_base_export(helper.name, helper.function);
}

} // namespace drummet
