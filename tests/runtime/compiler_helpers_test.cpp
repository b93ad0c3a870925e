// gcc's run-time helpers that every code mod is given, called as mod code
// calls them (by name among the runtime's exports, registers in the o32
// convention) and judged by the host compiler doing the same operation in
// C++; the memory helpers against the host's memmove, memset and memcmp on
// a copy of the same bytes.

#include "drummet/compiler_helpers.h"
#include "drummet/guest_memory.h"
#include "drummet/sections.h"
#include "guest_bounds.h"
#include "recomp.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using u64 = std::uint64_t;
using s64 = std::int64_t;

// What gcc 12 emits for the modding guide's flags (mips-linux-gnu-nm -u over
// C that needs each, at -O0, -O1, -Os, -O2 and -O3), and the four memory
// functions every freestanding environment owes it.
const std::vector<std::string> provided = {
    "__divdi3",      "__moddi3",   "__udivdi3",    "__umoddi3",    "__ashldi3",   "__ashrdi3",   "__lshrdi3",
    "__fixsfdi",     "__fixdfdi",  "__fixunssfdi", "__fixunsdfdi", "__floatdisf", "__floatdidf", "__floatundisf",
    "__floatundidf", "__powisf2",  "__powidf2",    "__clzsi2",     "__clzdi2",    "__ctzsi2",    "__ctzdi2",
    "__ffssi2",      "__ffsdi2",   "__clrsbsi2",   "__clrsbdi2",   "__paritysi2", "__paritydi2", "__popcountsi2",
    "__popcountdi2", "__bswapsi2", "__bswapdi2",   "memcpy",       "memmove",     "memset",      "memcmp"};

// Inputs the host reads at run time, so that its compiler cannot fold the
// reference in the default rounding mode.
template <typename T> T opaque(T value) {
    volatile T kept = value;
    return kept;
}

class CompilerHelpers : public ::testing::Test {
protected:
    static void SetUpTestSuite() { drummet::register_compiler_helper_exports(); }

    CompilerHelpers() { init_guest_context(&ctx); }

    // Calls the export of `name` with the registers as they are set.
    void call(const std::string& name) {
        GuestFunction* function = drummet::find_base_export(name);
        ASSERT_NE(function, nullptr) << name;
        function(rdram, &ctx);
    }

    // A pair argument: pair 0 is r4:r5, pair 1 r6:r7, high word first.
    void set_pair(int pair, u64 value) {
        (pair == 0 ? ctx.r4 : ctx.r6) = sign_extend_32(static_cast<std::uint32_t>(value >> 32));
        (pair == 0 ? ctx.r5 : ctx.r7) = sign_extend_32(static_cast<std::uint32_t>(value));
    }
    u64 pair_result() const {
        EXPECT_EQ(ctx.r2, sign_extend_32(static_cast<std::uint32_t>(ctx.r2))) << "r2 sign-extended";
        EXPECT_EQ(ctx.r3, sign_extend_32(static_cast<std::uint32_t>(ctx.r3))) << "r3 sign-extended";
        return (u64{static_cast<std::uint32_t>(ctx.r2)} << 32) | static_cast<std::uint32_t>(ctx.r3);
    }
    // The int result, which must be held sign-extended.
    std::int32_t int_result() const {
        EXPECT_EQ(ctx.r2, sign_extend_32(static_cast<std::uint32_t>(ctx.r2))) << "r2 sign-extended";
        return static_cast<std::int32_t>(ctx.r2);
    }

    u64 call_pairs(const std::string& name, u64 x, u64 y) {
        set_pair(0, x);
        set_pair(1, y);
        call(name);
        return pair_result();
    }

    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    std::uint8_t* rdram = memory.rdram();
    GuestContext ctx;
};

TEST_F(CompilerHelpers, every_helper_gcc_emits_is_an_export_and_named_for_cvmod) {
    for (const std::string& name : provided)
        EXPECT_NE(drummet::find_base_export(name), nullptr) << name;
    std::set<std::string> named;
    for (std::string_view name : drummet::compiler_helper_names()) {
        named.insert(std::string(name));
        EXPECT_NE(drummet::find_base_export(name), nullptr) << name << " is named but not registered";
    }
    EXPECT_EQ(named, std::set<std::string>(provided.begin(), provided.end()));
}

const u64 wide_values[] = {0,
                           1,
                           2,
                           3,
                           7,
                           10,
                           0x7F,
                           0xFFFFFFFF,
                           0x100000000,
                           0x123456789ABCDEF0,
                           0x7FFFFFFFFFFFFFFF,
                           0x8000000000000000,
                           0x8000000000000001,
                           0xFFFFFFFF00000000,
                           0xFFFFFFFFFFFFFFFF,
                           0xFFFFFFFFFFFFFFF9,
                           0xFEDCBA9876543210,
                           0x00000001FFFFFFFF,
                           static_cast<u64>(-1000000007)};

TEST_F(CompilerHelpers, divisions_and_remainders_of_64_bits_match_the_host) {
    for (const u64 x : wide_values) {
        for (const u64 y : wide_values) {
            SCOPED_TRACE(::testing::Message() << std::hex << x << " / " << y);
            if (y == 0) continue;
            const auto sx = static_cast<s64>(x);
            const auto sy = static_cast<s64>(y);
            EXPECT_EQ(call_pairs("__udivdi3", x, y), x / y);
            EXPECT_EQ(call_pairs("__umoddi3", x, y), x % y);
            if (sx == std::numeric_limits<s64>::min() && sy == -1) continue;
            EXPECT_EQ(call_pairs("__divdi3", x, y), static_cast<u64>(sx / sy));
            EXPECT_EQ(call_pairs("__moddi3", x, y), static_cast<u64>(sx % sy));
        }
    }
}

// C leaves these undefined; the host would trap on them. They must return.
TEST_F(CompilerHelpers, undefined_divisions_return_without_a_trap) {
    for (const char* name : {"__divdi3", "__moddi3", "__udivdi3", "__umoddi3"}) {
        call_pairs(name, 5, 0);
        call_pairs(name, 0x8000000000000000, 0xFFFFFFFFFFFFFFFF);
    }
    EXPECT_EQ(call_pairs("__moddi3", 0x8000000000000000, 0xFFFFFFFFFFFFFFFF), 0u);
}

TEST_F(CompilerHelpers, shifts_of_64_bits_take_the_count_from_a2) {
    for (const u64 x : wide_values) {
        for (unsigned count = 0; count < 64; ++count) {
            SCOPED_TRACE(::testing::Message() << std::hex << x << " by " << std::dec << count);
            set_pair(0, x);
            ctx.r6 = count;
            ctx.r7 = 0x55; // what the caller leaves there counts for nothing
            call("__ashldi3");
            EXPECT_EQ(pair_result(), x << count);
            call("__lshrdi3");
            EXPECT_EQ(pair_result(), x >> count);
            call("__ashrdi3");
            EXPECT_EQ(pair_result(), static_cast<u64>(static_cast<s64>(x) >> count));
        }
    }
}

const double in_range_floats[] = {0.0,    -0.0,    0.5,           -0.5,           1.0,           -1.0,
                                  1.9999, -1.9999, 123456.75,     -123456.75,     4294967296.0,  -4294967297.0,
                                  1e15,   -1e15,   0x1.fffffep62, -0x1.fffffep62, 0x1p63 - 1024, -0x1p63};

TEST_F(CompilerHelpers, floats_truncate_to_64_bit_integers_as_the_host_casts) {
    for (const double value : in_range_floats) {
        SCOPED_TRACE(value);
        // Values near 2^63 may round up to it as singles, out of range.
        const auto single = static_cast<float>(value);
        const bool single_in_range = single < 0x1p63f;
        ctx.f12.u64 = 0;
        ctx.f12.f32 = single;
        call("__fixsfdi");
        if (single_in_range) {
            EXPECT_EQ(static_cast<s64>(pair_result()), static_cast<s64>(opaque(single)));
        }
        ctx.f12.f64 = value;
        call("__fixdfdi");
        EXPECT_EQ(static_cast<s64>(pair_result()), static_cast<s64>(opaque(value)));
        if (value > -1.0) {
            ctx.f12.u64 = 0;
            ctx.f12.f32 = single;
            call("__fixunssfdi");
            if (single_in_range) {
                EXPECT_EQ(pair_result(), static_cast<u64>(opaque(single)));
            }
            ctx.f12.f64 = value;
            call("__fixunsdfdi");
            EXPECT_EQ(pair_result(), static_cast<u64>(opaque(value)));
        }
    }
    // Past INT64_MAX only the unsigned forms are defined.
    for (const double value : {0x1p63, 0x1.8p63, 0x1.fffffffffffffp63}) {
        ctx.f12.f64 = value;
        call("__fixunsdfdi");
        EXPECT_EQ(pair_result(), static_cast<u64>(opaque(value))) << value;
    }
    for (const float value : {0x1p63f, 0x1.8p63f, 0x1.fffffep63f}) {
        ctx.f12.u64 = 0;
        ctx.f12.f32 = value;
        call("__fixunssfdi");
        EXPECT_EQ(pair_result(), static_cast<u64>(opaque(value))) << value;
    }
}

// Out of range and NaN are undefined in C, and undefined for the host's own
// cast: the helpers must still answer.
TEST_F(CompilerHelpers, undefined_float_conversions_return_without_a_trap) {
    for (const double value : {std::nan(""), 1e300, -1e300, 0x1p64, -2.0}) {
        for (const char* name : {"__fixsfdi", "__fixunssfdi"}) {
            ctx.f12.f32 = static_cast<float>(value);
            call(name);
        }
        for (const char* name : {"__fixdfdi", "__fixunsdfdi"}) {
            ctx.f12.f64 = value;
            call(name);
        }
    }
}

// Each integer in every rounding mode: those of more bits than a float or
// double holds round as the host rounds them in that mode.
TEST_F(CompilerHelpers, integers_become_floats_in_the_current_rounding_mode) {
    const int saved = std::fegetround();
    float toward_positive = 0, toward_negative = 0;
    for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const u64 x : wide_values) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " value " << std::hex << x);
            const float s_single = static_cast<float>(opaque(static_cast<s64>(x)));
            const double s_double = static_cast<double>(opaque(static_cast<s64>(x)));
            const float u_single = static_cast<float>(opaque(x));
            const double u_double = static_cast<double>(opaque(x));
            set_pair(0, x);
            call("__floatdisf");
            EXPECT_EQ(std::bit_cast<std::uint32_t>(ctx.f0.f32), std::bit_cast<std::uint32_t>(s_single));
            call("__floatdidf");
            EXPECT_EQ(ctx.f0.u64, std::bit_cast<u64>(s_double));
            call("__floatundisf");
            EXPECT_EQ(std::bit_cast<std::uint32_t>(ctx.f0.f32), std::bit_cast<std::uint32_t>(u_single));
            call("__floatundidf");
            EXPECT_EQ(ctx.f0.u64, std::bit_cast<u64>(u_double));
        }
        set_pair(0, 0x123456789ABCDEF0);
        call("__floatdisf");
        if (mode == FE_UPWARD) toward_positive = ctx.f0.f32;
        if (mode == FE_DOWNWARD) toward_negative = ctx.f0.f32;
    }
    std::fesetround(saved);
    EXPECT_NE(toward_positive, toward_negative) << "the mode made no difference";
}

TEST_F(CompilerHelpers, powers_with_an_int_exponent_match_the_host_builtin) {
    for (const double base : {0.5, -1.5, 2.0, 3.1, -0.999, 10.0}) {
        for (const int exponent : {0, 1, 2, 3, 7, 16, 31, -1, -2, -5, -30}) {
            SCOPED_TRACE(::testing::Message() << base << " ^ " << exponent);
            ctx.f12.u64 = 0;
            ctx.f12.f32 = static_cast<float>(base);
            ctx.r5 = sign_extend_32(static_cast<std::uint32_t>(exponent));
            call("__powisf2");
            EXPECT_EQ(
                std::bit_cast<std::uint32_t>(ctx.f0.f32),
                std::bit_cast<std::uint32_t>(__builtin_powif(opaque(static_cast<float>(base)), opaque(exponent))));
            ctx.f12.f64 = base;
            ctx.r6 = sign_extend_32(static_cast<std::uint32_t>(exponent));
            call("__powidf2");
            EXPECT_EQ(ctx.f0.u64, std::bit_cast<u64>(__builtin_powi(opaque(base), opaque(exponent))));
        }
    }
}

TEST_F(CompilerHelpers, bit_counts_and_byte_swaps_match_the_host_builtins) {
    for (const u64 x : wide_values) {
        SCOPED_TRACE(::testing::Message() << std::hex << x);
        const auto word = static_cast<std::uint32_t>(x);
        const auto high = static_cast<std::uint32_t>(x >> 32);
        for (const std::uint32_t w : {word, high}) {
            ctx.r4 = sign_extend_32(w);
            ctx.r5 = 0x1234; // not part of a 32-bit argument
            if (w != 0) {
                call("__clzsi2");
                EXPECT_EQ(int_result(), __builtin_clz(w));
                call("__ctzsi2");
                EXPECT_EQ(int_result(), __builtin_ctz(w));
            }
            call("__ffssi2");
            EXPECT_EQ(int_result(), __builtin_ffs(static_cast<int>(w)));
            call("__clrsbsi2");
            EXPECT_EQ(int_result(), __builtin_clrsb(static_cast<int>(w)));
            call("__paritysi2");
            EXPECT_EQ(int_result(), __builtin_parity(w));
            call("__popcountsi2");
            EXPECT_EQ(int_result(), __builtin_popcount(w));
            call("__bswapsi2");
            EXPECT_EQ(int_result(), static_cast<std::int32_t>(__builtin_bswap32(w)));
        }
        set_pair(0, x);
        if (x != 0) {
            call("__clzdi2");
            EXPECT_EQ(int_result(), __builtin_clzll(x));
            call("__ctzdi2");
            EXPECT_EQ(int_result(), __builtin_ctzll(x));
        }
        call("__ffsdi2");
        EXPECT_EQ(int_result(), __builtin_ffsll(static_cast<long long>(x)));
        call("__clrsbdi2");
        EXPECT_EQ(int_result(), __builtin_clrsbll(static_cast<long long>(x)));
        call("__paritydi2");
        EXPECT_EQ(int_result(), __builtin_parityll(x));
        call("__popcountdi2");
        EXPECT_EQ(int_result(), __builtin_popcountll(x));
        call("__bswapdi2");
        EXPECT_EQ(pair_result(), __builtin_bswap64(x));
    }
}

// --- Memory ------------------------------------------------------------------
// A window of guest memory and its copy in guest order: each operation runs
// on both, the helper on guest memory and the host's function on the copy,
// and the whole window must then read the same.

constexpr std::uint32_t window = 0x80100000;
constexpr std::uint32_t window_size = 96;

class MemoryHelpers : public CompilerHelpers {
protected:
    MemoryHelpers() {
        for (std::uint32_t i = 0; i < window_size; ++i) {
            // Bytes above 0x7F too, which memcmp must count as unsigned.
            copy[i] = static_cast<std::uint8_t>(i * 37 + 0x91);
            mem_u8(rdram, sign_extend_32(window + i)) = copy[i];
        }
    }

    void expect_window_matches() {
        for (std::uint32_t i = 0; i < window_size; ++i)
            ASSERT_EQ(mem_u8(rdram, sign_extend_32(window + i)), copy[i]) << "byte " << i;
    }

    void set_args(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2) {
        ctx.r4 = sign_extend_32(a0);
        ctx.r5 = sign_extend_32(a1);
        ctx.r6 = sign_extend_32(a2);
    }

    std::uint8_t copy[window_size];
};

const std::uint32_t sizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 40};

// Every pairing of places within a word, forward and overlapping both ways:
// the destination below the source, above it, and ranges that do not meet.
TEST_F(MemoryHelpers, memcpy_and_memmove_move_guest_bytes_at_any_alignment_and_overlap) {
    for (const char* name : {"memcpy", "memmove"}) {
        for (std::uint32_t to = 0; to < 48; to += 3) {
            for (std::uint32_t from = 0; from < 48; from += 5) {
                for (const std::uint32_t size : sizes) {
                    SCOPED_TRACE(::testing::Message() << name << " to " << to << " from " << from << " size " << size);
                    const bool overlapping = to < from + size && from < to + size;
                    if (std::string_view(name) == "memcpy" && overlapping) continue;
                    set_args(window + to, window + from, size);
                    call(name);
                    std::memmove(copy + to, copy + from, size);
                    EXPECT_EQ(ctx.r2, sign_extend_32(window + to)) << "returns the destination";
                    expect_window_matches();
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

TEST_F(MemoryHelpers, memset_fills_with_the_low_byte_at_any_alignment) {
    for (std::uint32_t to = 0; to < 8; ++to) {
        for (const std::uint32_t size : sizes) {
            SCOPED_TRACE(::testing::Message() << "to " << to << " size " << size);
            const std::uint32_t value = 0xABCD0100u + to * 16 + size;
            set_args(window + to, value, size);
            call("memset");
            std::memset(copy + to, static_cast<int>(value & 0xFF), size);
            EXPECT_EQ(ctx.r2, sign_extend_32(window + to));
            expect_window_matches();
            if (HasFatalFailure()) return;
        }
    }
}

int sign(int value) { return (value > 0) - (value < 0); }

// The first difference decides, as unsigned char, wherever it falls in a
// word: for ranges at every pair of places within their words, one byte of
// the second is changed at each place in turn (or none, for equal ranges).
TEST_F(MemoryHelpers, memcmp_has_the_sign_of_the_first_differing_byte) {
    constexpr std::uint32_t size = 24;
    for (std::uint32_t a = 0; a < 4; ++a) {
        for (std::uint32_t b = 48; b < 52; ++b) {
            for (std::uint32_t i = 0; i < size; ++i)
                copy[b + i] = copy[a + i];
            for (std::uint32_t i = 0; i < window_size; ++i)
                mem_u8(rdram, sign_extend_32(window + i)) = copy[i];
            for (std::uint32_t at = 0; at <= size; ++at) {
                for (const std::uint8_t changed : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x80}}) {
                    SCOPED_TRACE(::testing::Message()
                                 << "a " << a << " b " << b << " at " << at << " byte " << int{changed});
                    const std::uint8_t kept = copy[b + at];
                    if (at < size) {
                        copy[b + at] = changed;
                        mem_u8(rdram, sign_extend_32(window + b + at)) = changed;
                    }
                    set_args(window + a, window + b, size);
                    call("memcmp");
                    EXPECT_EQ(sign(int_result()), sign(std::memcmp(copy + a, copy + b, size)));
                    set_args(window + b, window + a, size);
                    call("memcmp");
                    EXPECT_EQ(sign(int_result()), sign(std::memcmp(copy + b, copy + a, size)));
                    copy[b + at] = kept;
                    mem_u8(rdram, sign_extend_32(window + b + at)) = kept;
                }
            }
        }
    }
    set_args(window, window + 1, 0);
    call("memcmp");
    EXPECT_EQ(int_result(), 0) << "no bytes are equal";
}

// A length or address from the mod that leaves guest memory ends the
// program before a byte is touched, however the range lies.
TEST_F(MemoryHelpers, memory_helpers_refuse_a_range_outside_guest_memory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using namespace guest_bounds;
    constexpr const char* unit = "Veltrane/Drummet/src/compiler_helpers";
    struct Row {
        const char* name;
        std::uint32_t a0, a1, a2;
        const char* what;
        const char* range;
    };
    const Row rows[] = {
        {"memcpy", 0x9FFFFFFC, 0x80000100, 8, "memcpy destination", "address 0x9FFFFFFC, size 0x00000008"},
        {"memcpy", 0x80000100, 0x7FFFFFF0, 0x20, "memcpy source", "address 0x7FFFFFF0, size 0x00000020"},
        {"memmove", 0x80000100, 0x80000200, 0xFFFFFFFF, "memmove destination", "address 0x80000100, size 0xFFFFFFFF"},
        {"memmove", 0x80000100, 0xA0000000, 1, "memmove source", "address 0xA0000000, size 0x00000001"},
        {"memset", 0x9FFFF000, 0xAA, 0x2000, "memset destination", "address 0x9FFFF000, size 0x00002000"},
        {"memcmp", 0x80000100, 0x9FFFFFFF, 2, "memcmp second range", "address 0x9FFFFFFF, size 0x00000002"},
        {"memcmp", 0x00000010, 0x80000100, 4, "memcmp first range", "address 0x00000010, size 0x00000004"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EXIT(
            {
                plant_canaries(rdram);
                report_canaries_at_exit(rdram);
                set_args(row.a0, row.a1, row.a2);
                call(row.name);
            },
            ::testing::ExitedWithCode(1), refusal(outside(row.what, row.range), row.name, unit));
    }
}

} // namespace
