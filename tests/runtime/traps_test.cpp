// The coprocessor-0 status register, the fatal traps, error reporting and the
// 64-bit arithmetic routines.

#include "recomp.h"
#include "sorvath/errors.h"
#include "sorvath/thread_body.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The one status bit that cop0_status_write takes without exiting. The fatal cases mask it out of
// the report, so writing 0xFFFFFFFF names 0xFBFFFFFF.
constexpr std::uint32_t fr_bit = 0x04000000;

GuestContext fresh_context() {
    GuestContext ctx;
    init_guest_context(&ctx);
    return ctx;
}

// This is the byte distance from the start of the context to where odd_floats points. The tests
// expect 264 with FR set and 260 with FR clear, so flipping FR moves the pointer by one 32-bit
// word.
std::ptrdiff_t odd_pointer_offset(const GuestContext& ctx) {
    return reinterpret_cast<const std::uint8_t*>(ctx.odd_floats) - reinterpret_cast<const std::uint8_t*>(&ctx);
}

// Death tests below check standard output; the child sends it where gtest
// reads (standard error), after flushing what the test runner printed.
void stdout_to_stderr() {
    // The death-test child inherits the parent's unflushed stdout buffer. Flushing first keeps
    // that text out of the output, which the anchored regexes would otherwise reject.
    std::fflush(stdout);
    // File descriptor 1 now refers to standard error, so whatever the routines print on stdout is
    // matched.
    dup2(2, 1);
}

TEST(traps, cop0_fr_flip_repoints_odd_float_registers) {
    GuestContext ctx = fresh_context();
    ctx.f0.u64 = 0x1111111122222222;
    ctx.f1.u64 = 0x3333333344444444;

    // Setting FR sets float_mode to 1 and repoints odd_floats, which the next checks confirm.
    cop0_status_write(&ctx, fr_bit);
    EXPECT_EQ(ctx.float_mode, 1);
    EXPECT_EQ(odd_pointer_offset(ctx), 264);
    // With FR set, f1 is read from its own slot: 0x3333333344444444 gives its low word,
    // 0x44444444.
    EXPECT_EQ(odd_float_word(&ctx, 1), 0x44444444u) << "FR set: f1 is the low half of its own slot";
    EXPECT_EQ(ctx.status, fr_bit);
    EXPECT_EQ(cop0_status_read(&ctx), fr_bit);

    cop0_status_write(&ctx, 0);
    EXPECT_EQ(ctx.float_mode, 0);
    EXPECT_EQ(odd_pointer_offset(ctx), 260);
    // With FR clear, f1 is read from f0's slot: 0x1111111122222222 gives its high word,
    // 0x11111111.
    EXPECT_EQ(odd_float_word(&ctx, 1), 0x11111111u) << "FR clear: f1 is the high half of f0";
}

// Past f1 the odd registers keep their pairing: with FR clear f(2k+1) is the
// high half of f(2k), with FR set its own slot, as the architecture pairs
// them (and as qemu runs them in the live recompiler's differential test).
TEST(traps, odd_float_registers_past_f1_follow_their_pairs) {
    GuestContext ctx = fresh_context();
    ctx.f2.u64 = 0x5555555566666666;
    ctx.f3.u64 = 0x7777777788888888;
    ctx.f30.u64 = 0x99999999AAAAAAAA;
    ctx.f31.u64 = 0xBBBBBBBBCCCCCCCC;

    EXPECT_EQ(odd_float_word(&ctx, 3), 0x55555555u) << "FR clear: f3 is the high half of f2";
    EXPECT_EQ(odd_float_word(&ctx, 31), 0x99999999u) << "FR clear: f31 is the high half of f30";
    cop0_status_write(&ctx, fr_bit);
    EXPECT_EQ(odd_float_word(&ctx, 3), 0x88888888u) << "FR set: f3 is the low half of its own slot";
    EXPECT_EQ(odd_float_word(&ctx, 31), 0xCCCCCCCCu) << "FR set: f31 is the low half of its own slot";
}

TEST(traps, cop0_rewrite_of_same_value_changes_nothing) {
    GuestContext ctx = fresh_context();
    cop0_status_write(&ctx, fr_bit);
    // A whole copy is compared byte for byte, so a second identical write must leave every byte as
    // it was, including float_mode and the odd_floats pointer.
    const GuestContext before = ctx;
    cop0_status_write(&ctx, fr_bit);
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
}

TEST(traps, cop0_status_read_sign_extends) {
    GuestContext ctx = fresh_context();
    ctx.status = 0x80000001;
    // Bit 31 of 0x80000001 is set, so the 64-bit read fills the upper 32 bits with ones.
    EXPECT_EQ(cop0_status_read(&ctx), 0xFFFFFFFF80000001u);
}

struct UnhandledCase {
    std::uint32_t value;
    const char* expected;
};
// Each value is paired with the full anchored message its write must print. In 0x04000002, for
// example, FR is dropped and 0x00000002 is left.
constexpr UnhandledCase unhandled_cases[] = {
    {0x00000001, "^Unhandled status register bits changed: 0x00000001\n$"},
    // FR is handled, so only the other bit is named.
    {0x04000002, "^Unhandled status register bits changed: 0x00000002\n$"},
    {0xFFFFFFFF, "^Unhandled status register bits changed: 0xFBFFFFFF\n$"},
};

TEST(traps, cop0_other_bits_are_fatal) {
    // The threadsafe style re-runs the test binary in the child instead of only forking, which the
    // thread-based case further down relies on.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const UnhandledCase& c : unhandled_cases) {
        GuestContext ctx = fresh_context();
        // The comma expression first redirects stdout and then writes the status in the child, so
        // the printed message reaches the regex.
        EXPECT_EXIT((stdout_to_stderr(), cop0_status_write(&ctx, c.value)), ::testing::ExitedWithCode(1),
                    c.expected)
            << std::hex << c.value;
    }
}

TEST(traps, switch_error_names_function_and_table) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT((stdout_to_stderr(), switch_error("func_80012340", 0x80012368, 0x800F1000)),
                ::testing::ExitedWithCode(1),
                "^Switch-case out of bounds in func_80012340 at 0x80012368 for jump table at 0x800F1000\n$");
}

TEST(traps, do_break_names_address) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT((stdout_to_stderr(), do_break(0x8001ABCC)), ::testing::ExitedWithCode(1),
                "^Encountered break at original vram 0x8001ABCC\n$");
}

TEST(traps, exit_with_error_prints_place_and_status) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(sorvath::exit_with_error("Veltrane/Sorvath/src/renderer_context", 17, "create_render_context", 1),
                ::testing::ExitedWithCode(1),
                "^Exiting with exit status '1'. Function create_render_context, at file "
                "Veltrane/Sorvath/src/renderer_context:17\n$");
}

TEST(traps, exit_with_error_keeps_lines_printed_before_it) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Standard output into a pipe is fully buffered: without a flush before
    // the quick exit this line would be lost.
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            std::setvbuf(stdout, nullptr, _IOFBF, 4096);
            std::printf("last words\n");
            sorvath::exit_with_error("src/main/main", 3, "main", 1);
        },
        ::testing::ExitedWithCode(1), "^last words\nExiting with exit status '1'");
}

TEST(traps, escaped_exception_on_a_runtime_thread_ends_with_status_1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread t([] { sorvath::run_thread_body([] { throw std::runtime_error("No threads left to run!\n"); }); });
            t.join();
        },
        ::testing::ExitedWithCode(1), "^No threads left to run!\nExiting with exit status '1'. Function ");
}

// This is a namespace-level vector, so that record_error, a plain function, can reach it.
std::vector<std::string> shown_errors;
void record_error(const std::string& text) { shown_errors.push_back(text); }

TEST(traps, report_error_prints_text_unchanged_then_shows_it) {
    // An earlier run of this case left its callback registered and its texts recorded.
    sorvath::set_error_callbacks({});
    shown_errors.clear();
    ::testing::internal::CaptureStderr();
    // No callback is registered yet. The text also shows that "%s %d" is printed literally, not
    // used as a format.
    sorvath::report_error("before the callback: %s %d");
    sorvath::set_error_callbacks({record_error});
    // Only this message reaches record_error, since the callback was registered after the first
    // one. "100%" is again printed unchanged.
    sorvath::report_error("100% done");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "before the callback: %s %d\n100% done\n");
    EXPECT_EQ(shown_errors, std::vector<std::string>{"100% done"});
}

// --- 64-bit routines -----------------------------------------------------

struct Int64Row {
    // One fixture line: the operands x and y, then the expected unsigned quotient, signed
    // quotient, product and unsigned remainder, all in hex.
    std::uint64_t x, y, udiv, sdiv, mul, urem;
};

// Results of libgcc's routines on a MIPS o32 toolchain under qemu-user
// (tests/fixtures/int64_ops/gen.sh).
std::vector<Int64Row> load_int64_fixture() {
    // If INT64_FIXTURE cannot be opened, the loop reads nothing and an empty vector comes back,
    // which the test reports as a missing fixture.
    std::ifstream file(INT64_FIXTURE);
    std::vector<Int64Row> rows;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        Int64Row row{};
        std::istringstream fields(line);
        // std::hex stays set on the stream, so all six fields are read as hex.
        fields >> std::hex >> row.x >> row.y >> row.udiv >> row.sdiv >> row.mul >> row.urem;
        // A line with fewer than six parseable fields leaves the stream failed and is skipped.
        if (fields) rows.push_back(row);
    }
    return rows;
}

std::uint64_t run_routine(GuestFunction* routine, std::uint64_t x, std::uint64_t y) {
    GuestContext ctx = fresh_context();
    // Operands arrive as sign-extended 32-bit halves, as guest registers hold them.
    ctx.r4 = sign_extend_32(static_cast<std::uint32_t>(x >> 32));
    ctx.r5 = sign_extend_32(static_cast<std::uint32_t>(x));
    ctx.r6 = sign_extend_32(static_cast<std::uint32_t>(y >> 32));
    ctx.r7 = sign_extend_32(static_cast<std::uint32_t>(y));
    routine(nullptr, &ctx);
    // Results must come back in the same sign-extended form as the operands.
    EXPECT_EQ(ctx.r2, sign_extend_32(static_cast<std::uint32_t>(ctx.r2))) << "r2 not sign-extended";
    EXPECT_EQ(ctx.r3, sign_extend_32(static_cast<std::uint32_t>(ctx.r3))) << "r3 not sign-extended";
    // r2 holds the high half and r3 the low half. The cast drops r3's extension, so r2 = 0 and r3
    // = 0xFFFFFFFFFFFFFFFD join to 0x00000000FFFFFFFD.
    return (ctx.r2 << 32) | static_cast<std::uint32_t>(ctx.r3);
}

TEST(traps, int64_routines_match_mips_toolchain) {
    const std::vector<Int64Row> rows = load_int64_fixture();
    ASSERT_FALSE(rows.empty()) << "fixture " << INT64_FIXTURE << " missing";
    for (const Int64Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << "x=" << row.x << " y=" << row.y);
        // Each call goes through run_routine with a fresh context, so no result leaks into the
        // next routine's registers.
        EXPECT_EQ(run_routine(ull_div_recomp, row.x, row.y), row.udiv);
        EXPECT_EQ(run_routine(ll_div_recomp, row.x, row.y), row.sdiv);
        EXPECT_EQ(run_routine(ll_mul_recomp, row.x, row.y), row.mul);
        EXPECT_EQ(run_routine(ull_rem_recomp, row.x, row.y), row.urem);
    }
}

TEST(traps, int64_routines_worked_examples) {
    GuestContext ctx = fresh_context();
    // 10 / 3: the quotient 3 lands in r3, and r2 keeps the zero high half.
    ctx.r4 = 0, ctx.r5 = 10, ctx.r6 = 0, ctx.r7 = 3;
    ull_div_recomp(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(ctx.r3, 3u);

    // These halves form -7, each sign-extended. Dividing by 2 truncates toward zero to -3, so r2
    // is all ones and r3 is 0xFFFFFFFFFFFFFFFD.
    ctx.r4 = 0xFFFFFFFFFFFFFFFF, ctx.r5 = 0xFFFFFFFFFFFFFFF9, ctx.r6 = 0, ctx.r7 = 2;
    ll_div_recomp(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFFFFFFFFFFu);
    EXPECT_EQ(ctx.r3, 0xFFFFFFFFFFFFFFFDu);

    // x = 0x0000000100000005 and y = 0x0000000100000000, so the remainder is 5, held in the low
    // half.
    ctx.r4 = 1, ctx.r5 = 5, ctx.r6 = 1, ctx.r7 = 0;
    ull_rem_recomp(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(ctx.r3, 5u);
}

// Where the host divider would trap, the routines give the values the
// console's divider leaves.
struct DivideEdge {
    const char* name;
    std::uint64_t x, y, udiv, sdiv, urem;
};
// For a zero divisor, the unsigned quotient is all ones and the remainder is x. A negative x
// divided by zero gives a signed quotient of 1. The most negative value divided by -1 gives itself
// signed, and 0 unsigned, since x is below all ones.
constexpr DivideEdge divide_edges[] = {
    {"positive by zero", 10, 0, ~0ull, ~0ull, 10},
    {"negative by zero", 0xFFFFFFFFFFFFFFF9, 0, ~0ull, 1, 0xFFFFFFFFFFFFFFF9},
    {"zero by zero", 0, 0, ~0ull, ~0ull, 0},
    {"most negative by -1", 0x8000000000000000, ~0ull, 0, 0x8000000000000000, 0x8000000000000000},
};

TEST(traps, int64_division_edges_do_not_trap) {
    for (const DivideEdge& e : divide_edges) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(run_routine(ull_div_recomp, e.x, e.y), e.udiv);
        EXPECT_EQ(run_routine(ll_div_recomp, e.x, e.y), e.sdiv);
        EXPECT_EQ(run_routine(ull_rem_recomp, e.x, e.y), e.urem);
    }
}

} // namespace
