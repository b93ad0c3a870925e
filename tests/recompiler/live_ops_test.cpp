// The live generator's data operations running what they made: hand-written
// functions go through the front end as the mod system sends them and are
// called on a guest context over the real guest-memory reservation, whose
// pages past the readable window and outside the 4 GB fault, so a stray
// access dies instead of passing. Expected values follow the MIPS III
// definition of each instruction and the guest address rule (word at A,
// halfword at A ^ 2, byte at A ^ 3, doublewords high word first).

#include "live_harness.h"
#include "mips_data_words.h"

#include "drummet/guest_memory.h"
#include "pellarin/operation_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace mips_words;
using namespace mips_data_words;

namespace {

constexpr std::uint32_t B = 0x80000000;
constexpr std::uint32_t f2 = 2, f3 = 3, f4 = 4;

gpr at(std::uint32_t address) { return sign_extend_32(address); }

class live_ops : public testing::Test {
protected:
    static void SetUpTestSuite() { memory() = drummet::GuestMemory::reserve(); }
    static void TearDownTestSuite() { memory().release(); }
    static drummet::GuestMemory& memory() {
        static drummet::GuestMemory reserved;
        return reserved;
    }

    void SetUp() override {
        ASSERT_TRUE(memory());
        std::memset(rdram(), 0, 0x100);
        init_guest_context(&ctx);
    }

    std::uint8_t* rdram() { return memory().rdram(); }

    // Recompiles `words` followed by jr ra; nop as one function and calls it.
    void run(std::vector<std::uint32_t> words) {
        words.push_back(jr(ra));
        words.push_back(nop);
        ProgramBuilder builder(B);
        builder.add_function("f", words);
        std::string log;
        const auto output = live_harness::recompile_program(builder.program(), {}, &log);
        ASSERT_TRUE(output.good) << log;
        output.function_entries[0](rdram(), &ctx);
    }

    // f at B and g right after it, at `g`, recompiled as one program; `good`
    // is false (with the reason reported) when g lands elsewhere or the
    // recompilation fails.
    Pellarin::LiveGeneratorOutput recompile_caller_and_callee(const std::vector<std::uint32_t>& f_words,
                                                              std::uint32_t g,
                                                              const std::vector<std::uint32_t>& g_words) {
        ProgramBuilder builder(B);
        builder.add_function("f", f_words);
        if (builder.next_address() != g) {
            ADD_FAILURE() << "g lands at " << builder.next_address() << ", not " << g;
            return {};
        }
        builder.add_function("g", g_words);
        std::string log;
        auto output = live_harness::recompile_program(builder.program(), {}, &log);
        EXPECT_TRUE(output.good) << log;
        return output;
    }

    GuestContext ctx{};
};

struct Case {
    const char* name;
    std::vector<std::uint32_t> words;
    std::function<void(GuestContext&, std::uint8_t*)> setup;
    std::function<void(const GuestContext&, std::uint8_t*)> check;
};

// Guest words 0x80000000 and 0x80000004 as the console holds them: bytes
// 0xA0 0x11 0x82 0x33 and 0x44 0x55 0x66 0x77 at guest addresses 0 to 7.
void two_words(GuestContext&, std::uint8_t* rdram) {
    mem_u32(rdram, at(B)) = 0xA0118233;
    mem_u32(rdram, at(B + 4)) = 0x44556677;
}

TEST_F(live_ops, each_operation_gives_the_guest_result) {
    const std::uint64_t int64_min = std::numeric_limits<std::int64_t>::min();
    const std::vector<Case> cases = {
        {"addiu into register 0 changes nothing",
         {addiu(zero, a0, 5)},
         [](GuestContext& c, std::uint8_t*) { c.r4 = 7; },
         [](const GuestContext& c, std::uint8_t*) { EXPECT_EQ(c.r0, 0u); }},
        {"lw into register 0 from an address that faults touches no memory",
         {lw(zero, 0, a0)},
         [](GuestContext& c, std::uint8_t*) { c.r4 = at(0xC0000000); },
         [](const GuestContext& c, std::uint8_t*) { EXPECT_EQ(c.r0, 0u); }},
        {"addu 0x7FFFFFFF + 1 wraps in 32 bits, sign-extended",
         {addu(v0, a0, a1)},
         [](GuestContext& c, std::uint8_t*) { c.r4 = 0x7FFFFFFF, c.r5 = 1; },
         [](const GuestContext& c, std::uint8_t*) { EXPECT_EQ(c.r2, 0xFFFFFFFF80000000u); }},
        {"srl by 0 keeps a sign-extended word",
         {srl(v0, a0, 0)},
         [](GuestContext& c, std::uint8_t*) { c.r4 = 0xFFFFFFFF80000000; },
         [](const GuestContext& c, std::uint8_t*) { EXPECT_EQ(c.r2, 0xFFFFFFFF80000000u); }},
        {"sltiu 0xFFFF compares with all ones but one as less",
         {sltiu(v0, a0, 0xFFFF), sltiu(v1, a1, 0xFFFF)},
         [](GuestContext& c, std::uint8_t*) { c.r4 = 0xFFFFFFFFFFFFFFFE, c.r5 = ~0ull; },
         [](const GuestContext& c, std::uint8_t*) {
             EXPECT_EQ(c.r2, 1u);
             EXPECT_EQ(c.r3, 0u);
         }},
        {"lb and lh of 0x80000000 read host bytes 3 and 2..3",
         {lb(v0, 0, a0), lh(v1, 0, a0)},
         [](GuestContext& c, std::uint8_t* m) {
             c.r4 = at(B);
             const std::uint8_t bytes[] = {0x11, 0x22, 0x33, 0x84};
             std::memcpy(m, bytes, 4);
         },
         [](const GuestContext& c, std::uint8_t*) {
             EXPECT_EQ(c.r2, 0xFFFFFFFFFFFFFF84u);
             EXPECT_EQ(c.r3, 0xFFFFFFFFFFFF8433u);
         }},
        {"lwl at k = 2 then lwr at + 3 assemble the unaligned word",
         {lwl(v0, 2, a0), lwr(v0, 5, a0)},
         [](GuestContext& c, std::uint8_t* m) {
             two_words(c, m);
             c.r4 = at(B);
             c.r2 = 0x1234567812345678;
         },
         [](const GuestContext& c, std::uint8_t*) { EXPECT_EQ(c.r2, 0xFFFFFFFF82334455u); }},
        {"lwr alone with k = 0 replaces the low byte and keeps the upper 32 bits",
         {lwr(v0, 0, a0)},
         [](GuestContext& c, std::uint8_t* m) {
             two_words(c, m);
             c.r4 = at(B);
             c.r2 = 0x1234567887654321;
         },
         [](const GuestContext& c, std::uint8_t*) { EXPECT_EQ(c.r2, 0x12345678876543A0u); }},
        {"swl at k = 1 and swr at + 3 store an unaligned word",
         {swl(a1, 1, a0), swr(a1, 4, a0)},
         [](GuestContext& c, std::uint8_t* m) {
             two_words(c, m);
             c.r4 = at(B);
             c.r5 = 0xDEADBEEFCAFEF00D;
         },
         [](const GuestContext&, std::uint8_t* m) {
             EXPECT_EQ(mem_u32(m, at(B)), 0xA0CAFEF0u);
             EXPECT_EQ(mem_u32(m, at(B + 4)), 0x0D556677u);
         }},
        {"sb, sh and sd land at A ^ 3, A ^ 2 and as two words high first",
         {sb(a1, 1, a0), sh(a1, 6, a0), sd(a2, 8, a0)},
         [](GuestContext& c, std::uint8_t*) {
             c.r4 = at(B);
             c.r5 = 0x1122;
             c.r6 = 0x0011223344556677;
         },
         [](const GuestContext&, std::uint8_t* m) {
             EXPECT_EQ(m[1 ^ 3], 0x22);
             EXPECT_EQ(mem_u32(m, at(B + 4)), 0x00001122u);
             EXPECT_EQ(mem_u32(m, at(B + 8)), 0x00112233u);
             EXPECT_EQ(mem_u32(m, at(B + 12)), 0x44556677u);
         }},
        {"ld reads the high word first",
         {ld(v0, 0, a0)},
         [](GuestContext& c, std::uint8_t* m) {
             two_words(c, m);
             c.r4 = at(B);
         },
         [](const GuestContext& c, std::uint8_t*) { EXPECT_EQ(c.r2, 0xA011823344556677u); }},
        {"div by zero of -5 gives lo 1 and hi -5",
         {div(a0, a1), mflo(v0), mfhi(v1)},
         [](GuestContext& c, std::uint8_t*) { c.r4 = at(static_cast<std::uint32_t>(-5)), c.r5 = 0; },
         [](const GuestContext& c, std::uint8_t*) {
             EXPECT_EQ(c.r2, 1u);
             EXPECT_EQ(c.r3, at(static_cast<std::uint32_t>(-5)));
         }},
        {"divu by zero of 5 gives lo -1 and hi 5",
         {divu(a0, a1), mflo(v0), mfhi(v1)},
         [](GuestContext& c, std::uint8_t*) { c.r4 = 5, c.r5 = 0; },
         [](const GuestContext& c, std::uint8_t*) {
             EXPECT_EQ(c.r2, ~0ull);
             EXPECT_EQ(c.r3, 5u);
         }},
        {"div of -2^31 by -1 gives -2^31 and 0 without a host trap",
         {div(a0, a1), mflo(v0), mfhi(v1)},
         [](GuestContext& c, std::uint8_t*) { c.r4 = at(0x80000000), c.r5 = ~0ull; },
         [](const GuestContext& c, std::uint8_t*) {
             EXPECT_EQ(c.r2, at(0x80000000));
             EXPECT_EQ(c.r3, 0u);
         }},
        {"ddiv of the most negative value by -1 gives it back with remainder 0",
         {ddiv(a0, a1), mflo(v0), mfhi(v1)},
         [=](GuestContext& c, std::uint8_t*) { c.r4 = int64_min, c.r5 = ~0ull; },
         [=](const GuestContext& c, std::uint8_t*) {
             EXPECT_EQ(c.r2, int64_min);
             EXPECT_EQ(c.r3, 0u);
         }},
        {"mult and multu split the 64-bit product into sign-extended halves",
         {mult(a0, a1), mflo(v0), mfhi(v1), multu(a0, a1), mflo(a2), mfhi(a3)},
         [](GuestContext& c, std::uint8_t*) { c.r4 = ~0ull, c.r5 = 0x7FFFFFFF; },
         [](const GuestContext& c, std::uint8_t*) {
             // -1 * 0x7FFFFFFF = 0xFFFFFFFF80000001; 0xFFFFFFFF * 0x7FFFFFFF = 0x7FFFFFFE80000001.
             EXPECT_EQ(c.r2, 0xFFFFFFFF80000001u);
             EXPECT_EQ(c.r3, ~0ull);
             EXPECT_EQ(c.r6, 0xFFFFFFFF80000001u);
             EXPECT_EQ(c.r7, 0x7FFFFFFEu);
         }},
        {"dmultu gives the full 128-bit product",
         {dmultu(a0, a1), mflo(v0), mfhi(v1)},
         [](GuestContext& c, std::uint8_t*) { c.r4 = ~0ull, c.r5 = ~0ull; },
         [](const GuestContext& c, std::uint8_t*) {
             EXPECT_EQ(c.r2, 1u);
             EXPECT_EQ(c.r3, 0xFFFFFFFFFFFFFFFEu);
         }},
        {"lwc1 into an odd register with FR clear writes the high half of the even one only",
         {lwc1(f3, 4, a0)},
         [](GuestContext& c, std::uint8_t* m) {
             two_words(c, m);
             c.r4 = at(B);
             c.f2.u64 = 0x1111111122222222;
             c.f3.u64 = 0x3333333344444444;
         },
         [](const GuestContext& c, std::uint8_t*) {
             EXPECT_EQ(c.f2.u64, 0x4455667722222222u);
             EXPECT_EQ(c.f3.u64, 0x3333333344444444u);
         }},
        {"swc1 and mfc1 of an odd register with FR clear read that high half",
         {swc1(f3, 8, a0), mfc1(v0, f3)},
         [](GuestContext& c, std::uint8_t*) {
             c.r4 = at(B);
             c.f2.u64 = 0x8111111122222222;
         },
         [](const GuestContext& c, std::uint8_t* m) {
             EXPECT_EQ(mem_u32(m, at(B + 8)), 0x81111111u);
             EXPECT_EQ(c.r2, 0xFFFFFFFF81111111u);
         }},
        {"mtc1 into an even register keeps the high half of its slot",
         {mtc1(a0, f2)},
         [](GuestContext& c, std::uint8_t*) {
             c.r4 = 0x12345678;
             c.f2.u64 = 0xAAAAAAAABBBBBBBB;
         },
         [](const GuestContext& c, std::uint8_t*) { EXPECT_EQ(c.f2.u64, 0xAAAAAAAA12345678u); }},
        {"mov.s copies the whole slot",
         {mov_s(f2, f4)},
         [](GuestContext& c, std::uint8_t*) { c.f4.u64 = 0x1122334455667788; },
         [](const GuestContext& c, std::uint8_t*) { EXPECT_EQ(c.f2.u64, 0x1122334455667788u); }},
        {"a 64-bit base above 4 GB is accessed at its 32-bit address",
         {lw(v0, 8, a0), sw(a1, 12, a0)},
         [](GuestContext& c, std::uint8_t* m) {
             c.r4 = 0x0000000100000000 | B;
             c.r5 = 0x5A5A5A5A;
             mem_u32(m, at(B + 8)) = 0x87654321;
         },
         [](const GuestContext& c, std::uint8_t* m) {
             EXPECT_EQ(c.r2, 0xFFFFFFFF87654321u);
             EXPECT_EQ(mem_u32(m, at(B + 12)), 0x5A5A5A5Au);
         }},
        {"daddu past 4 GB, then lw through it, stays inside the reservation",
         {daddu(a0, a0, a1), lw(v0, 0, a0)},
         [](GuestContext& c, std::uint8_t* m) {
             c.r4 = at(B + 0x10);
             c.r5 = 0x0000000100000000;
             mem_u32(m, at(B + 0x10)) = 0x13579BDF;
         },
         [](const GuestContext& c, std::uint8_t*) { EXPECT_EQ(c.r2, 0x13579BDFu); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SetUp();
        row.setup(ctx, rdram());
        run(row.words);
        row.check(ctx, rdram());
    }
}

TEST_F(live_ops, c_lt_s_then_bc1t_branches_exactly_when_fs_is_less) {
    // v0 = 1 on the taken path, 0 on the fall-through.
    const std::vector<std::uint32_t> words = {
        c_lt_s(f2, f4), bc1t(B + 4, B + 0x14), nop, jr(ra), addiu(v0, zero, 0), addiu(v0, zero, 1),
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float fs, ft;
        std::uint64_t taken;
    } rows[] = {{1.0f, 2.0f, 1},   {2.0f, 1.0f, 0}, {2.0f, 2.0f, 0}, {-0.0f, 0.0f, 0},
                {-3.0f, -2.5f, 1}, {nan, 1.0f, 0},  {1.0f, nan, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.fs << " < " << row.ft);
        SetUp();
        ctx.f2.f32 = row.fs;
        ctx.f4.f32 = row.ft;
        ctx.r2 = 99;
        run(words);
        EXPECT_EQ(ctx.r2, row.taken);
    }
}

// Guest registers that a function keeps in host registers: changed before a
// call, the callee must see them; changed by the callee, the caller must
// see that after the call; stores through a base register that moves land
// where the context's value says. Straight-line, so that a lost value
// fails the checks instead of looping.
TEST_F(live_ops, registers_kept_in_host_registers_cross_calls_both_ways) {
    const std::uint32_t g = B + 0x54;
    std::vector<std::uint32_t> f_words = {addiu(a0, zero, 5)};
    for (int call = 0; call < 3; ++call) {
        for (const std::uint32_t word :
             {addiu(a0, a0, 1), jal(g), nop, addu(v1, v1, v0), sw(v1, 0, s0), addiu(s0, s0, 4)})
            f_words.push_back(word);
    }
    f_words.push_back(jr(ra));
    f_words.push_back(nop);
    const std::vector<std::uint32_t> g_words = {addu(v0, a0, a0), addiu(a0, a0, 10), jr(ra), nop};
    const auto output = recompile_caller_and_callee(f_words, g, g_words);
    ASSERT_TRUE(output.good);
    ctx.r16 = at(B + 0x80);
    output.function_entries[0](rdram(), &ctx);
    // g sees a0 = 6, 17, 28 and leaves 16, 27, 38; v0 = 2 * a0 each time.
    EXPECT_EQ(ctx.r4, 38u);
    EXPECT_EQ(ctx.r2, 56u);
    EXPECT_EQ(ctx.r3, 102u);
    EXPECT_EQ(ctx.r16, at(B + 0x8C));
    EXPECT_EQ(mem_u32(rdram(), at(B + 0x80)), 12u);
    EXPECT_EQ(mem_u32(rdram(), at(B + 0x84)), 46u);
    EXPECT_EQ(mem_u32(rdram(), at(B + 0x88)), 102u);
}

// lo from mult is the sign-extended low word of the product wherever it is
// read: after control paths meet, right after mflo by an addition, and in
// a callee. 0x10000 * 0x8000 = 0x80000000, so lo = 0xFFFFFFFF80000000.
TEST_F(live_ops, lo_of_a_multiply_reads_sign_extended_wherever_it_is_read) {
    const std::vector<std::uint32_t> branching = {
        mult(a0, a1), beq(a2, zero, B + 4, B + 0x18), nop, mflo(v0), jr(ra), nop, mflo(v1)};
    const auto product = [](GuestContext& c, std::uint8_t*) { c.r4 = 0x10000, c.r5 = 0x8000; };
    const std::vector<Case> cases = {
        {"mflo where the untaken branch joins", branching,
         [&](GuestContext& c, std::uint8_t* m) { product(c, m), c.r6 = 1; },
         [](const GuestContext& c, std::uint8_t*) { EXPECT_EQ(c.r2, 0xFFFFFFFF80000000u); }},
        {"mflo at the branch target", branching, [&](GuestContext& c, std::uint8_t* m) { product(c, m), c.r6 = 0; },
         [](const GuestContext& c, std::uint8_t*) { EXPECT_EQ(c.r3, 0xFFFFFFFF80000000u); }},
        {"addiu right after mflo",
         {mult(a0, a1), mflo(v0), addiu(v1, v0, 1)},
         product,
         [](const GuestContext& c, std::uint8_t*) {
             EXPECT_EQ(c.r2, 0xFFFFFFFF80000000u);
             EXPECT_EQ(c.r3, 0xFFFFFFFF80000001u);
         }},
        {"addiu into the register mflo just wrote",
         {mult(a0, a1), mflo(v0), addiu(v0, v0, 1)},
         product,
         [](const GuestContext& c, std::uint8_t*) { EXPECT_EQ(c.r2, 0xFFFFFFFF80000001u); }},
        {"addu into the register mflo just wrote, of it and another",
         {mult(a0, a1), mflo(v0), addu(v0, v0, a0)},
         product,
         [](const GuestContext& c, std::uint8_t*) { EXPECT_EQ(c.r2, 0xFFFFFFFF80010000u); }},
        {"addu into the register mflo just wrote, of it twice",
         {mult(a0, a1), mflo(v0), addu(v0, v0, v0)},
         product,
         [](const GuestContext& c, std::uint8_t*) { EXPECT_EQ(c.r2, 0u); }},
        {"addiu after mflo and another multiply reads the register, not the new lo",
         {mult(a0, a1), mflo(v0), mult(a1, a1), addiu(v1, v0, 1), mflo(t0)},
         product,
         [](const GuestContext& c, std::uint8_t*) {
             EXPECT_EQ(c.r3, 0xFFFFFFFF80000001u);
             EXPECT_EQ(c.r8, 0x40000000u);
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SetUp();
        row.setup(ctx, rdram());
        run(row.words);
        row.check(ctx, rdram());
    }

    // A callee reads its caller's lo.
    const std::uint32_t g = B + 0x14;
    const auto output =
        recompile_caller_and_callee({mult(a0, a1), jal(g), nop, jr(ra), nop}, g, {mflo(v0), jr(ra), nop});
    ASSERT_TRUE(output.good);
    SetUp();
    ctx.r4 = 0x10000, ctx.r5 = 0x8000;
    output.function_entries[0](rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF80000000u);
}

// A caller keeps its least used registers in the host registers a leaf
// callee caches its own in: here t0 to t3 are named most in f, so s0 and s1
// share host registers with g's a2 and a3, and must come back unchanged.
TEST_F(live_ops, a_leaf_callee_leaves_the_callers_registers_in_the_host_registers_it_uses) {
    const std::uint32_t g = B + 0x28;
    const std::vector<std::uint32_t> f_words = {addu(t0, t1, t2),
                                                addu(t1, t2, t3),
                                                addu(t2, t3, t0),
                                                addu(t3, t0, t1),
                                                addu(s0, s0, s1),
                                                jal(g),
                                                nop,
                                                addu(s1, s1, s0),
                                                jr(ra),
                                                nop};
    const std::vector<std::uint32_t> g_words = {addu(a2, a2, a3), addu(a3, a3, a2), jr(ra), nop};
    const auto output = recompile_caller_and_callee(f_words, g, g_words);
    ASSERT_TRUE(output.good);
    ctx.r8 = 1, ctx.r9 = 2, ctx.r10 = 4, ctx.r11 = 8;
    ctx.r16 = 100, ctx.r17 = 1000;
    ctx.r6 = 5, ctx.r7 = 7;
    output.function_entries[0](rdram(), &ctx);
    EXPECT_EQ(ctx.r16, 1100u);
    EXPECT_EQ(ctx.r17, 2100u);
    EXPECT_EQ(ctx.r6, 12u);
    EXPECT_EQ(ctx.r7, 19u);
    // t0 = 2 + 4, t1 = 4 + 8, t2 = 8 + 6, t3 = 6 + 12.
    EXPECT_EQ(ctx.r8, 6u);
    EXPECT_EQ(ctx.r9, 12u);
    EXPECT_EQ(ctx.r10, 14u);
    EXPECT_EQ(ctx.r11, 18u);
}

// hi and lo belong to each function: a callee that multiplies or moves to
// them (here one that calls nothing, entered without a frame of its own,
// and short enough to be worth placing in its caller) leaves the caller's
// product as it was.
TEST_F(live_ops, a_callee_that_multiplies_leaves_the_callers_hi_and_lo) {
    const std::uint32_t g = B + 0x1C;
    const std::vector<std::uint32_t> f_words = {mult(a0, a1), jal(g), nop, mflo(v1), mfhi(t0), jr(ra), nop};
    const struct {
        const char* name;
        std::vector<std::uint32_t> g_words;
        std::uint64_t v0;
    } callees[] = {{"multiplies", {mult(a2, a3), mflo(v0), jr(ra), nop}, 42},
                   {"moves to hi and lo", {mtlo(a2), mthi(a3), jr(ra), nop}, 99}};
    for (const auto& callee : callees) {
        SCOPED_TRACE(callee.name);
        SetUp();
        const auto output = recompile_caller_and_callee(f_words, g, callee.g_words);
        ASSERT_TRUE(output.good);
        ctx.r2 = 99;
        ctx.r4 = 0x10000;
        ctx.r5 = 0x30001; // product 0x3'0001'0000
        ctx.r6 = 7;
        ctx.r7 = 6;
        output.function_entries[0](rdram(), &ctx);
        EXPECT_EQ(ctx.r2, callee.v0);
        EXPECT_EQ(ctx.r3, 0x10000u);
        EXPECT_EQ(ctx.r8, 3u);

        // Called from outside, the callee runs as well.
        ctx.r2 = 99;
        output.function_entries[1](rdram(), &ctx);
        EXPECT_EQ(ctx.r2, callee.v0);
    }
}

// A short callee whose words are relocated (here the address of its own
// section's byte 0x10, built by lui and addiu) gives the address of where
// the section was loaded, not where it was linked, however its call is made.
TEST_F(live_ops, a_relocated_callee_gives_the_loaded_address) {
    const std::uint32_t g = B + 0x10;
    ProgramBuilder builder(B);
    builder.add_function("f", {jal(g), nop, jr(ra), nop});
    ASSERT_EQ(builder.next_address(), g);
    builder.add_function("g", {lui(v0, 0), addiu(v0, v0, 0x10), jr(ra), nop});
    for (const auto& [address, type] :
         {std::pair{g, Pellarin::reloc_mips_hi16}, std::pair{g + 4, Pellarin::reloc_mips_lo16}}) {
        Pellarin::RecompReloc reloc;
        reloc.address = address;
        reloc.target_section = 0;
        reloc.target_offset = 0x10;
        reloc.type = type;
        builder.program().sections[0].relocations.push_back(reloc);
    }
    const std::uint32_t loaded_at[] = {0x81000000};
    Pellarin::LiveGeneratorInputs inputs;
    inputs.local_section_addresses = loaded_at;
    inputs.reference_section_addresses = loaded_at;
    std::string log;
    const auto output = live_harness::recompile_program(builder.program(), inputs, &log);
    ASSERT_TRUE(output.good) << log;
    output.function_entries[0](rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF81000010u);
}

// A global's address as mod code builds it, lui with R_MIPS_HI16 then
// addiu or lw with R_MIPS_LO16 of the same target, in the registers the
// function keeps in host registers and in those it does not. Where the
// address's low half is 0x8000 or more, the lui part is one more than its
// upper half (the addition subtracts): 0x81007FF0 + 0x20 = 0x81008010 has
// lui part 0x8101 and low part -0x7FF0.
TEST_F(live_ops, a_relocated_address_and_a_load_through_it_reach_the_loaded_place) {
    const std::vector<std::uint32_t> body = {lui(v0, 0), addiu(v0, v0, 0), lui(v1, 0), lw(v1, 0, v1), jr(ra), nop};
    const std::vector<std::uint32_t> keep = {or_(v0, v0, zero), or_(v1, v1, zero)};
    const std::uint32_t target_offset = 0x20;
    for (const std::uint32_t loaded_at : {0x81000000u, 0x81007FF0u}) {
        for (const bool cached : {false, true}) {
            SCOPED_TRACE(testing::Message() << std::hex << "loaded at 0x" << loaded_at << (cached ? ", cached" : ""));
            SetUp();
            std::vector<std::uint32_t> words = cached ? keep : std::vector<std::uint32_t>{};
            const std::uint32_t first = B + 4 * static_cast<std::uint32_t>(words.size());
            words.insert(words.end(), body.begin(), body.end());
            ProgramBuilder builder(B);
            builder.add_function("f", words);
            for (std::uint32_t i = 0; i < 4; ++i) {
                Pellarin::RecompReloc reloc;
                reloc.address = first + 4 * i;
                reloc.target_section = 0;
                reloc.target_offset = target_offset;
                reloc.type = i % 2 == 0 ? Pellarin::reloc_mips_hi16 : Pellarin::reloc_mips_lo16;
                builder.program().sections[0].relocations.push_back(reloc);
            }
            const std::uint32_t addresses[] = {loaded_at};
            Pellarin::LiveGeneratorInputs inputs;
            inputs.local_section_addresses = addresses;
            inputs.reference_section_addresses = addresses;
            std::string log;
            const auto output = live_harness::recompile_program(builder.program(), inputs, &log);
            ASSERT_TRUE(output.good) << log;
            const std::uint32_t address = loaded_at + target_offset;
            mem_u32(rdram(), at(address)) = 0x5EED1234;
            output.function_entries[0](rdram(), &ctx);
            EXPECT_EQ(ctx.r2, at(address));
            EXPECT_EQ(ctx.r3, 0x5EED1234u);
            mem_u32(rdram(), at(address)) = 0;
        }
    }
}

// hi, like lo, passes into a callee: a caller whose own words never read
// hi must still leave it for a callee that does.
TEST_F(live_ops, a_callee_reads_the_hi_its_caller_multiplied) {
    const std::uint32_t g = B + 0x14;
    const std::vector<std::uint32_t> f_words = {mult(a0, a1), jal(g), nop, jr(ra), nop};
    const std::vector<std::uint32_t> g_words = {mfhi(v0), jr(ra), nop};
    const auto output = recompile_caller_and_callee(f_words, g, g_words);
    ASSERT_TRUE(output.good);
    ctx.r4 = 0x10000;
    ctx.r5 = 0x30001; // product 0x3'0001'0000
    output.function_entries[0](rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 3u);
}

// Unaligned accesses need more scratch registers than the others and
// borrow r8 and r9, which may hold guest registers. Here a0 and v0, the
// base and value of the accesses, are named most, so in this leaf they take
// r9 and r8, and t0 to t3 the other four host registers of the cache.
TEST_F(live_ops, unaligned_accesses_keep_registers_cached_in_their_scratch_registers) {
    const std::vector<std::uint32_t> busy = {addu(t0, t1, t2),  addu(t3, t0, t1),   addu(t2, t3, t0),
                                             addu(t1, t2, t3),  addu(v0, v0, zero), addu(a0, a0, zero),
                                             addu(a0, a0, zero)};
    const auto with_busy = [&](std::vector<std::uint32_t> words) {
        words.insert(words.begin(), busy.begin(), busy.end());
        return words;
    };
    const std::vector<Case> cases = {
        {"lwl at k = 2 then lwr at + 3 assemble the unaligned word", with_busy({lwl(v0, 2, a0), lwr(v0, 5, a0)}),
         [](GuestContext& c, std::uint8_t* m) {
             two_words(c, m);
             c.r4 = at(B);
             c.r2 = 0x1234567812345678;
         },
         [](const GuestContext& c, std::uint8_t*) {
             EXPECT_EQ(c.r2, 0xFFFFFFFF82334455u);
             EXPECT_EQ(c.r4, at(B));
         }},
        {"swl at k = 1 then swr at + 3 store the unaligned word", with_busy({swl(v0, 1, a0), swr(v0, 4, a0)}),
         [](GuestContext& c, std::uint8_t* m) {
             two_words(c, m);
             c.r4 = at(B);
             c.r2 = at(0xCAFEBABE);
         },
         [](const GuestContext& c, std::uint8_t* m) {
             EXPECT_EQ(mem_u32(m, at(B)), 0xA0CAFEBAu);
             EXPECT_EQ(mem_u32(m, at(B + 4)), 0xBE556677u);
             EXPECT_EQ(c.r2, at(0xCAFEBABE));
             EXPECT_EQ(c.r4, at(B));
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SetUp();
        row.setup(ctx, rdram());
        ctx.r8 = 1, ctx.r9 = 2, ctx.r10 = 4, ctx.r11 = 8;
        run(row.words);
        row.check(ctx, rdram());
        // t0 = 2 + 4, t3 = 6 + 2, t2 = 8 + 6, t1 = 14 + 8 from the sums above.
        EXPECT_EQ(ctx.r8, 6u);
        EXPECT_EQ(ctx.r9, 22u);
        EXPECT_EQ(ctx.r10, 14u);
        EXPECT_EQ(ctx.r11, 8u);
    }
}

// A callee that was generated before the generator saw its words (through
// the front end directly) has the full frame; a caller generated later
// through recompile_function_entry must call it as such, and the callee
// planned after being called must come out as its callers expect.
TEST_F(live_ops, calls_reach_callees_generated_with_or_without_their_words) {
    // g at B, f at B + 0x10 calls g, h at B + 0x24 is called by f and
    // generated last.
    const std::vector<std::uint32_t> g_words = {addu(v0, a0, a0), addiu(a0, a0, 10), jr(ra), nop};
    const std::vector<std::uint32_t> f_words = {jal(B), nop, jal(B + 0x24), nop, jr(ra)};
    const std::vector<std::uint32_t> h_words = {addu(v1, v0, a0), jr(ra), nop};
    ProgramBuilder builder(B);
    builder.add_function("g", g_words);
    ASSERT_EQ(builder.next_address(), B + 0x10);
    builder.add_function("f", f_words);
    builder.add_function("h", h_words);
    Pellarin::configure_instruction_decoder();
    Pellarin::LiveGenerator generator(3, {});
    std::ostringstream text;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Pellarin::recompile_function(generator, builder.program(), 0, text, {}, true));
    ASSERT_TRUE(Pellarin::recompile_function_entry(generator, builder.program(), 1, text, {}, true));
    ASSERT_TRUE(Pellarin::recompile_function_entry(generator, builder.program(), 2, text, {}, true));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    Pellarin::LiveGeneratorOutput output;
    generator.finish(output);
    ASSERT_TRUE(output.good);
    ctx.r4 = 5;
    output.function_entries[1](rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 10u);
    EXPECT_EQ(ctx.r4, 15u);
    EXPECT_EQ(ctx.r3, 25u);
}

// The FPU condition belongs to each function like hi and lo: a callee starts
// with the one its caller left and branches on it before any compare of its
// own, and its own compare is gone when it returns. Both when the callee
// calls nothing (entered without a frame) and when it has a frame.
TEST_F(live_ops, a_callee_reads_its_callers_fpu_condition_and_leaves_it) {
    const std::uint32_t g = B + 0x28;
    const std::vector<std::uint32_t> f_words = {
        c_eq_s(f2, f4),     jal(g), nop, bc1t(B + 0xC, B + 0x1C), nop, jr(ra), addiu(v1, zero, 0),
        addiu(v1, zero, 1), jr(ra), nop,
    };
    // v0 = 1 when the condition on entry is true; then f4 < f2 becomes it.
    const std::vector<std::uint32_t> g_start = {bc1t(g, g + 0xC), addiu(v0, zero, 1), addiu(v0, zero, 0),
                                                c_lt_s(f4, f2)};
    const struct {
        const char* name;
        bool calls;
        bool branches = true;
    } callees[] = {{"a callee that calls nothing", false},
                   {"a callee with a frame", true},
                   {"a short straight callee that only compares", false, false}};
    const struct {
        float f2, f4;
        std::uint64_t condition; // of the caller's c.eq.s; the callee's c.lt.s gives the other
    } rows[] = {{1.5f, 1.5f, 1}, {2.0f, 1.0f, 0}};
    for (const auto& callee : callees) {
        std::vector<std::uint32_t> g_words = g_start;
        if (!callee.branches) g_words = {c_lt_s(f4, f2)};
        const std::uint32_t h = g + 4 * static_cast<std::uint32_t>(g_words.size() + 4);
        if (callee.calls) g_words.insert(g_words.end(), {jal(h), nop});
        g_words.insert(g_words.end(), {jr(ra), nop});
        ProgramBuilder builder(B);
        builder.add_function("f", f_words);
        ASSERT_EQ(builder.next_address(), g);
        builder.add_function("g", g_words);
        if (callee.calls) {
            ASSERT_EQ(builder.next_address(), h);
            builder.add_function("h", {jr(ra), nop});
        }
        std::string log;
        const auto output = live_harness::recompile_program(builder.program(), {}, &log);
        ASSERT_TRUE(output.good) << log;
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << callee.name << ", caller's condition " << row.condition);
            SetUp();
            ctx.f2.f32 = row.f2;
            ctx.f4.f32 = row.f4;
            ctx.r2 = ctx.r3 = 99;
            output.function_entries[0](rdram(), &ctx);
            if (callee.branches) {
                EXPECT_EQ(ctx.r2, row.condition) << "the condition the callee started with";
            }
            EXPECT_EQ(ctx.r3, row.condition) << "the caller's condition after the call";
        }
    }
}

// A function that never touches hi, lo or the FPU condition keeps guest
// registers in theirs once the six cache registers are taken: g names t0
// to t7 and s0, nine registers. Its caller's hi, lo and condition must
// still reach a callee of g (one without a frame, one with) and come back
// to the caller unchanged, also when g calls nothing. Hand-worked: t0 to
// t7 start at 1 to 8 and become 5, 7, 9, 11, 13, 15, 13, 12; s0 = 25; the
// product 0x10000 × 0x30001 is 0x3'0001'0000 (hi 3, lo 0x10000).
TEST_F(live_ops, a_function_that_lends_hi_lo_and_condition_to_its_cache_keeps_them_for_others) {
    constexpr std::uint32_t t4 = 12, t5 = 13, t6 = 14, t7 = 15, s2 = 18;
    const std::uint32_t g = B + 0x2C;
    const std::vector<std::uint32_t> f_words = {
        mult(a0, a1),       c_eq_s(f2, f4),     jal(g), nop, mflo(s1), mfhi(s2), bc1t(B + 0x18, B + 0x24),
        addiu(a2, zero, 1), addiu(a2, zero, 0), jr(ra), nop};
    const std::vector<std::uint32_t> busy = {addu(t0, t1, t2), addu(t1, t2, t3), addu(t2, t3, t4), addu(t3, t4, t5),
                                             addu(t4, t5, t6), addu(t5, t6, t7), addu(t6, t7, t0), addu(t7, t0, t1)};
    const struct {
        const char* name;
        bool calls;
        bool callee_has_frame = false;
    } shapes[] = {{"g calls nothing", false},
                  {"g calls h, which calls nothing", true},
                  {"g calls h, which has a frame", true, true}};
    const struct {
        float f2, f4;
        std::uint64_t condition;
    } rows[] = {{1.5f, 1.5f, 1}, {2.0f, 1.0f, 0}};
    for (const auto& shape : shapes) {
        std::vector<std::uint32_t> g_words = busy;
        if (shape.calls) g_words.insert(g_words.end(), {jal(0), nop});
        g_words.insert(g_words.end(), {addu(s0, t6, t7), jr(ra), nop});
        const std::uint32_t h = g + 4 * static_cast<std::uint32_t>(g_words.size());
        if (shape.calls) g_words[busy.size()] = jal(h);
        // h reads what g's caller left: v0 = hi, v1 = lo, a3 = the condition.
        std::vector<std::uint32_t> h_words = {mfhi(v0), mflo(v1), bc1t(h + 8, h + 0x14), addiu(a3, zero, 1),
                                              addiu(a3, zero, 0)};
        const std::uint32_t k = h + 4 * static_cast<std::uint32_t>(h_words.size() + 4);
        if (shape.callee_has_frame) h_words.insert(h_words.end(), {jal(k), nop});
        h_words.insert(h_words.end(), {jr(ra), nop});
        ProgramBuilder builder(B);
        builder.add_function("f", f_words);
        ASSERT_EQ(builder.next_address(), g);
        builder.add_function("g", g_words);
        if (shape.calls) {
            ASSERT_EQ(builder.next_address(), h);
            builder.add_function("h", h_words);
        }
        if (shape.callee_has_frame) {
            ASSERT_EQ(builder.next_address(), k);
            builder.add_function("k", {jr(ra), nop});
        }
        std::string log;
        const auto output = live_harness::recompile_program(builder.program(), {}, &log);
        ASSERT_TRUE(output.good) << log;
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << shape.name << ", condition " << row.condition);
            SetUp();
            ctx.r4 = 0x10000;
            ctx.r5 = 0x30001;
            ctx.f2.f32 = row.f2;
            ctx.f4.f32 = row.f4;
            gpr* const t_registers[] = {&ctx.r8, &ctx.r9, &ctx.r10, &ctx.r11, &ctx.r12, &ctx.r13, &ctx.r14, &ctx.r15};
            for (std::uint32_t n = 0; n < 8; ++n)
                *t_registers[n] = n + 1;
            ctx.r2 = ctx.r3 = ctx.r7 = 99;
            output.function_entries[0](rdram(), &ctx);
            const std::uint64_t t[] = {5, 7, 9, 11, 13, 15, 13, 12};
            for (std::uint32_t n = 0; n < 8; ++n)
                EXPECT_EQ(*t_registers[n], t[n]) << "t" << n;
            EXPECT_EQ(ctx.r16, 25u);
            EXPECT_EQ(ctx.r17, 0x10000u) << "the caller's lo after the call";
            EXPECT_EQ(ctx.r18, 3u) << "the caller's hi after the call";
            EXPECT_EQ(ctx.r6, row.condition) << "the caller's condition after the call";
            if (shape.calls) {
                EXPECT_EQ(ctx.r2, 3u) << "hi as h saw it";
                EXPECT_EQ(ctx.r3, 0x10000u) << "lo as h saw it";
                EXPECT_EQ(ctx.r7, row.condition) << "the condition as h saw it";
            }
        }
    }
}

// A register the function keeps in a host register and writes only by a
// move from the FPU (mfc1: the low word of f2, sign-extended) must still
// reach the context when the function returns; one it only reads keeps its
// value there.
TEST_F(live_ops, a_cached_register_written_only_by_a_move_from_the_fpu_reaches_the_context) {
    ctx.f2.u64 = 0x1234567880000001;
    ctx.r4 = 0x0000000100000002; // read only: its context value is whole as it was
    run({mfc1(v0, f2), addu(a1, v0, a0), addu(a2, v0, a0), addu(a3, a1, a2)});
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF80000001u);
    EXPECT_EQ(ctx.r4, 0x0000000100000002u);
    EXPECT_EQ(ctx.r7, 0x6u); // (0x80000001 + 2) * 2 in 32 bits
}

// A lw of a word the straight code has just stored or loaded takes the
// register that holds it instead of memory, as long as nothing may have
// changed the word or either register. Each row does one thing that
// must end that: a store through another register holding the same
// address, a byte or halfword stored into the word, a change of the base
// or of the value register, a label another path reaches. Every register
// of a row is named twice first, so that it lives in a host register.
// sp = a2 = B + 0x80; a0 = 0x11223344; the words at sp and sp + 4 start
// as 0x01020304 and 0x55667788. Results hand-worked from the MIPS
// definitions (a byte at A is the word's byte 3 - (A & 3) from the low end).
TEST_F(live_ops, a_word_reloaded_from_a_register_holds_what_memory_holds) {
    const std::vector<std::uint32_t> keep = {or_(a0, a0, zero), or_(a1, a1, zero), or_(a2, a2, zero),
                                             or_(v0, v0, zero), or_(v1, v1, zero), or_(sp, sp, zero)};
    const std::uint32_t start = B + 4 * static_cast<std::uint32_t>(keep.size());
    const auto expect = [](std::uint64_t v0, std::uint64_t v1 = 0) {
        return [=](const GuestContext& c, std::uint8_t*) {
            EXPECT_EQ(c.r2, v0);
            if (v1 != 0) {
                EXPECT_EQ(c.r3, v1);
            }
        };
    };
    const auto with_a1 = [](std::uint64_t a1) {
        return [=](GuestContext& c, std::uint8_t* m) {
            c.r4 = 0x11223344;
            c.r5 = a1;
            c.r6 = c.r29 = at(B + 0x80);
            mem_u32(m, at(B + 0x80)) = 0x01020304;
            mem_u32(m, at(B + 0x84)) = 0x55667788;
        };
    };
    const std::vector<Case> cases = {
        {"a store through another register with the same address",
         {sw(a0, 0, sp), sw(a1, 0, a2), lw(v0, 0, sp)},
         with_a1(0x99),
         expect(0x99)},
        {"a load, a store through another register, the load again",
         {lw(v0, 0, sp), sw(a1, 0, a2), lw(v1, 0, sp)},
         with_a1(0x99),
         expect(0x01020304, 0x99)},
        {"a byte stored into the word",
         {sw(a0, 4, sp), sb(a1, 7, sp), lw(v0, 4, sp)},
         with_a1(0xAB),
         expect(0x112233AB)},
        {"a halfword stored into the word",
         {sw(a0, 4, sp), sh(a1, 6, sp), lw(v0, 4, sp)},
         with_a1(0xABCD),
         expect(0x1122ABCD)},
        {"the base register moved", {sw(a0, 0, a2), addiu(a2, a2, 4), lw(v0, 0, a2)}, with_a1(0), expect(0x55667788)},
        {"the value register changed after the store",
         {sw(a0, 0, sp), addiu(a0, a0, 1), lw(v0, 0, sp)},
         with_a1(0),
         [](const GuestContext& c, std::uint8_t*) {
             EXPECT_EQ(c.r2, 0x11223344u);
             EXPECT_EQ(c.r4, 0x11223345u);
         }},
        {"zero stored", {sw(zero, 0, sp), lw(v0, 0, sp)}, with_a1(0), expect(0)},
        {"a label another path reaches: a3 = 0 skips the second store",
         {sw(a0, 0, sp), beq(a3, zero, start + 4, start + 0x10), nop, sw(a1, 0, sp), lw(v0, 0, sp)},
         with_a1(0x99),
         expect(0x11223344)},
        {"the word of a register whose upper half is no sign extension",
         {sw(a0, 0, sp), lw(v0, 0, sp), lw(a0, 0, sp)},
         [](GuestContext& c, std::uint8_t*) {
             c.r4 = 0x0000000180000001;
             c.r29 = at(B + 0x80);
         },
         [](const GuestContext& c, std::uint8_t*) {
             EXPECT_EQ(c.r2, 0xFFFFFFFF80000001u);
             EXPECT_EQ(c.r4, 0xFFFFFFFF80000001u);
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SetUp();
        row.setup(ctx, rdram());
        std::vector<std::uint32_t> words = keep;
        words.insert(words.end(), row.words.begin(), row.words.end());
        run(words);
        row.check(ctx, rdram());
    }
}

// A call between the store and the load: the callee stores a1 over the
// word, whether its body is placed in the caller, it is called without a
// frame, or with one.
TEST_F(live_ops, a_word_stored_before_a_call_is_reloaded_from_memory_after_it) {
    const std::uint32_t g = B + 0x2C;
    const std::vector<std::uint32_t> f_words = {or_(a0, a0, zero),
                                                or_(v0, v0, zero),
                                                or_(sp, sp, zero),
                                                sw(a0, 0, sp),
                                                jal(g),
                                                nop,
                                                lw(v0, 0, sp),
                                                jr(ra),
                                                nop,
                                                nop,
                                                nop};
    const std::uint32_t k = g + 0x10;
    const struct {
        const char* name;
        std::vector<std::uint32_t> g_words;
    } callees[] = {{"placed in its caller", {sw(a1, 0, sp), jr(ra), nop, nop}},
                   {"called without a frame", {beq(zero, zero, g, g + 8), sw(a1, 0, sp), jr(ra), nop}},
                   {"called with a frame", {jal(k), sw(a1, 0, sp), jr(ra), nop}}};
    for (const auto& callee : callees) {
        SCOPED_TRACE(callee.name);
        SetUp();
        ProgramBuilder builder(B);
        builder.add_function("f", f_words);
        ASSERT_EQ(builder.next_address(), g);
        builder.add_function("g", callee.g_words);
        ASSERT_EQ(builder.next_address(), k);
        builder.add_function("k", {jr(ra), nop});
        std::string log;
        const auto output = live_harness::recompile_program(builder.program(), {}, &log);
        ASSERT_TRUE(output.good) << log;
        ctx.r4 = 0x11223344;
        ctx.r5 = 0x99;
        ctx.r29 = at(B + 0x80);
        output.function_entries[0](rdram(), &ctx);
        EXPECT_EQ(ctx.r2, 0x99u);
    }
}

TEST_F(live_ops, writes_to_register_zero_emit_no_code) {
    Pellarin::InstructionFields to_zero;
    to_zero.rs = a0;
    to_zero.imm16 = 5;
    for (const Pellarin::InstrId id : {Pellarin::InstrId::addiu, Pellarin::InstrId::lw}) {
        const Pellarin::BinaryOperation* row = Pellarin::find_binary_operation(id);
        ASSERT_NE(row, nullptr);
        Pellarin::LiveGenerator generator(1, {});
        generator.begin_function("f", 0);
        const std::size_t before = generator.emitted_size();
        generator.emit_binary_operation(*row, to_zero);
        EXPECT_EQ(generator.emitted_size(), before);
        EXPECT_FALSE(generator.failed());
    }
}

} // namespace
