// Hook slots and events: what callbacks see of the hooked function's
// registers, the return-value exports, the order of mods, and the fatal ends.

#include "drummet/mod_hooks.h"
#include "drummet/mods.h"
#include "drummet/sections.h"
#include "fatal_exit_pattern.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace {

using drummet::ModManager;
using test_support::fatal_exit_pattern;

// What the callbacks of one test saw, in call order.
std::vector<std::string> calls;
// Hook and event callbacks here are lambdas without captures passed as plain function pointers, so
// what they see can only be handed back through globals like these; `seen` holds the last context
// a callback copied.
GuestContext seen{};
// What the inner hook's callback read through recomphook_get_return_s32 into a zeroed context of
// its own.
GuestContext inner_seen{};
// The outer callback's context just after it read the return value, once the inner hook had ended.
GuestContext outer_after_inner{};

// Fills r0 to r31 with 0x1000 plus the index (r2 is 0x1002), treating the 32 registers as laid out
// one after another from r0; each register gets a distinct value, so any overwrite or swap shows
// in same_registers.
GuestContext make_context() {
    GuestContext ctx{};
    for (int i = 0; i < 32; ++i)
        (&ctx.r0)[i] = 0x1000 + i;
    return ctx;
}

// Compares every byte of the two contexts, so the float registers count as well as the integer
// ones.
bool same_registers(const GuestContext& a, const GuestContext& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A missing export fails the test here but still returns null, which the caller then calls.
GuestFunction* hook_export(const char* name) {
    GuestFunction* function = drummet::find_base_export(name);
    EXPECT_NE(function, nullptr) << name;
    return function;
}

class ModHooks : public ::testing::Test {
protected:
    // Once per suite, so find_base_export can find the recomphook_* names in every test.
    static void SetUpTestSuite() { drummet::register_hook_exports(); }
    void SetUp() override { calls.clear(); }
    // Slots, callbacks and events are global; clearing them keeps one test's callbacks out of the
    // next.
    void TearDown() override {
        drummet::reset_hooks();
        drummet::reset_events();
    }
    ModManager manager;
};

// Slot 1 of two has no callbacks: running it changes no register and leaves no saved hook context
// behind, current_hook_context reading as all zeros.
TEST_F(ModHooks, mod_hooks_empty_slot_leaves_context_and_stack_alone) {
    drummet::resize_hook_slots(2);
    GuestContext ctx = make_context();
    const GuestContext before = ctx;
    drummet::run_hook(nullptr, &ctx, 1);
    EXPECT_TRUE(same_registers(ctx, before));
    EXPECT_TRUE(same_registers(drummet::current_hook_context(), GuestContext{}));
}

// The first callback writes r2 and f0, yet the second sees the hook point's registers and so does
// the caller afterwards: each callback works on its own copy.
TEST_F(ModHooks, mod_hooks_callbacks_start_from_the_hook_point_registers) {
    drummet::resize_hook_slots(1);
    drummet::add_hook(0, 0, [](std::uint8_t*, GuestContext* ctx) {
        ctx->r2 = 0xBAD;
        ctx->f0.u64 = 7;
    });
    drummet::add_hook(0, 0, [](std::uint8_t*, GuestContext* ctx) { seen = *ctx; });
    GuestContext ctx = make_context();
    const GuestContext before = ctx;
    drummet::run_hook(nullptr, &ctx, 0);
    EXPECT_TRUE(same_registers(seen, before)) << "the second callback saw the first one's r2";
    EXPECT_TRUE(same_registers(ctx, before)) << "the hooked function goes on with the hook point's registers";
}

// The outer hook runs slot 1 inside its callback. The inner callback must read 222 from its own
// saved context, and the outer one 111 after it, so the saved contexts nest and the outer one
// comes back when the inner hook ends.
TEST_F(ModHooks, mod_hooks_nested_hooks_read_the_inner_then_the_outer_context) {
    drummet::resize_hook_slots(2);
    // The outer callback calls a function whose own hook runs inside it.
    drummet::add_hook(0, 0, [](std::uint8_t* rdram, GuestContext* ctx) {
        GuestContext inner = make_context();
        inner.r2 = 222;
        drummet::run_hook(rdram, &inner, 1);
        // Called without a null check; the suite's registration makes the export exist.
        drummet::find_base_export("recomphook_get_return_s32")(rdram, ctx);
        outer_after_inner = *ctx;
    });
    drummet::add_hook(1, 0, [](std::uint8_t* rdram, GuestContext* ctx) {
        GuestContext mine{};
        drummet::find_base_export("recomphook_get_return_s32")(rdram, &mine);
        inner_seen = mine;
        ctx->r2 = 0;
    });
    GuestContext ctx = make_context();
    ctx.r2 = 111;
    drummet::run_hook(nullptr, &ctx, 0);
    EXPECT_EQ(inner_seen.r2, 222u);
    EXPECT_EQ(outer_after_inner.r2, 111u);
    // The inner callback's write of 0 went to a copy, so the caller's r2 stays 111.
    EXPECT_EQ(ctx.r2, 111u);
    EXPECT_TRUE(same_registers(drummet::current_hook_context(), GuestContext{}));
}

// Runs one export inside a hook whose saved registers are `saved`, against a
// caller context `into`, and gives the caller context afterwards.
GuestContext saved_for_export;
GuestContext into_for_export;
GuestFunction* export_under_test = nullptr;

// The arguments go through globals because the callback cannot capture them. The callback ignores
// its own context and calls the export on `into_for_export`; the export takes its values from the
// hook's saved registers, which are `saved`.
GuestContext run_export(const GuestContext& saved, const GuestContext& into, GuestFunction* function) {
    saved_for_export = saved;
    into_for_export = into;
    export_under_test = function;
    drummet::reset_hooks();
    drummet::resize_hook_slots(1);
    drummet::add_hook(0, 0, [](std::uint8_t* rdram, GuestContext*) { export_under_test(rdram, &into_for_export); });
    GuestContext ctx = saved_for_export;
    drummet::run_hook(nullptr, &ctx, 0);
    return into_for_export;
}

// Each row narrows the saved r2 and sign-extends the 32-bit result into r2. For example u8 of 384
// (0x180) keeps the low byte 0x80, giving 128, and s8 of the same byte gives -128. u32 of
// 0x80000000 reads back as -0x80000000 because the 32-bit value is sign-extended to 64 bits.
TEST_F(ModHooks, mod_hooks_return_value_exports_narrow_the_saved_r2) {
    struct Row {
        const char* name;
        std::uint64_t saved_r2;
        std::int64_t r2;
    } const rows[] = {
        {"recomphook_get_return_u16", ~0ull, 65535},
        {"recomphook_get_return_s16", ~0ull, -1},
        {"recomphook_get_return_u8", ~0ull, 255},
        {"recomphook_get_return_s8", ~0ull, -1},
        {"recomphook_get_return_u8", 384, 128},
        {"recomphook_get_return_s8", 384, -128},
        {"recomphook_get_return_s32", ~0ull, -1},
        {"recomphook_get_return_u32", 0x80000000u, -0x80000000ll},
        {"recomphook_get_return_ptr", 0x80001234u, static_cast<std::int32_t>(0x80001234u)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " of " + std::to_string(row.saved_r2));
        GuestContext saved = make_context();
        saved.r2 = row.saved_r2;
        GuestContext into = make_context();
        const GuestContext after = run_export(saved, into, hook_export(row.name));
        EXPECT_EQ(static_cast<std::int64_t>(after.r2), row.r2);
        // After copying the new r2 into `into`, the whole contexts must match, which proves no
        // other register changed.
        into.r2 = after.r2;
        EXPECT_TRUE(same_registers(after, into)) << "only r2 changes";
    }
}

// The 64-bit exports take only the low word of r2 and of r3, each sign-extended: r2's low word 5
// gives 5, and r3's low word 0xFFFFFFFF gives -1. The upper halves are dropped.
TEST_F(ModHooks, mod_hooks_only_the_low_32_bits_of_saved_registers_count) {
    for (const char* name : {"recomphook_get_return_s64", "recomphook_get_return_u64"}) {
        SCOPED_TRACE(name);
        GuestContext saved = make_context();
        saved.r2 = 0x12345678'00000005ull;
        saved.r3 = 0x0000ABCD'FFFFFFFFull;
        const GuestContext after = run_export(saved, make_context(), hook_export(name));
        EXPECT_EQ(after.r2, 5u);
        EXPECT_EQ(static_cast<std::int64_t>(after.r3), -1);
    }
    GuestContext saved = make_context();
    // Low word 0x80000000 with a nonzero upper half: s32 gives -0x80000000, so the upper half
    // plays no part.
    saved.r2 = 0x7FFFFFFF'80000000ull;
    EXPECT_EQ(static_cast<std::int64_t>(run_export(saved, make_context(), hook_export("recomphook_get_return_s32")).r2),
              -0x80000000ll);
}

// The double export copies all 64 bits of f0 and leaves f1 as the caller had it.
TEST_F(ModHooks, mod_hooks_a_hooked_function_returning_a_double_or_a_float) {
    GuestContext saved = make_context();
    saved.f0.f64 = -1234.5678901234; // both halves of the slot differ from zero
    saved.f1.u64 = 0x1111111122222222ull;
    GuestContext into = make_context();
    into.f0.u64 = 0;
    into.f1.u64 = 0x3333333344444444ull;
    const GuestContext after = run_export(saved, into, hook_export("recomphook_get_return_double"));
    EXPECT_EQ(after.f0.f64, -1234.5678901234);
    EXPECT_EQ(after.f1.u64, 0x3333333344444444ull) << "f1 is no part of a double here";

    // Writes 2.5f into the same f0 slot that held the double. The float export then may replace
    // only the low 32 bits, so the caller's 0xDEADBEEF upper half must survive.
    saved.f0.f32 = 2.5f;
    into.f0.u64 = 0xDEADBEEF'00000000ull;
    const GuestContext single = run_export(saved, into, hook_export("recomphook_get_return_float"));
    EXPECT_EQ(single.f0.f32, 2.5f);
    EXPECT_EQ(single.f0.u64 >> 32, 0xDEADBEEFu) << "the upper half of f0 is not touched";
}

// With no hook running there is no saved context, and the export writes zeros to r2 and r3.
TEST_F(ModHooks, mod_hooks_without_a_running_hook_every_result_is_zero) {
    GuestContext ctx = make_context();
    hook_export("recomphook_get_return_s64")(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(ctx.r3, 0u);
}

// Mods with indices 0, 1 and 2 whose load positions are 1, 2 and 0: the
// callbacks go by load position, not by mod index or the order added.
template <int Mod> void record(std::uint8_t*, GuestContext*) { calls.push_back("mod " + std::to_string(Mod)); }

// With load_positions {1, 2, 0}, mod 0 loads second, mod 1 third and mod 2 first. Entry order is
// therefore mod 2, mod 0, mod 1. Slot 1 is marked reversed, so it runs mod 1, mod 0, mod 2. Events
// follow entry order. The callbacks are added in the order 1, 0, 2, so only the sort can give
// these orders.
TEST_F(ModHooks, mod_hooks_run_in_load_order_at_entry_and_reversed_at_return) {
    manager.load_positions = {1, 2, 0};
    drummet::resize_hook_slots(2);
    drummet::resize_event_table(1);
    drummet::set_hook_slot_order(1, 1);
    for (std::uint64_t slot : {0, 1}) {
        drummet::add_hook(slot, 1, &record<1>);
        drummet::add_hook(slot, 0, &record<0>);
        drummet::add_hook(slot, 2, &record<2>);
    }
    drummet::add_event_callback(0, 1, &record<1>);
    drummet::add_event_callback(0, 0, &record<0>);
    drummet::add_event_callback(0, 2, &record<2>);
    drummet::sort_hooks(manager);
    drummet::sort_event_callbacks(manager);

    GuestContext ctx = make_context();
    drummet::run_hook(nullptr, &ctx, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"mod 2", "mod 0", "mod 1"}));
    calls.clear();
    drummet::run_hook(nullptr, &ctx, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"mod 1", "mod 0", "mod 2"}));
    calls.clear();
    drummet::recomp_trigger_event(nullptr, &ctx, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"mod 2", "mod 0", "mod 1"}));
}

// Event callbacks, like hook callbacks, each get a copy of the trigger's registers, so r4 = 99
// reaches neither the second callback nor the caller.
TEST_F(ModHooks, mod_hooks_event_callbacks_each_start_from_the_trigger_registers) {
    drummet::resize_event_table(2);
    drummet::add_event_callback(1, 0, [](std::uint8_t*, GuestContext* ctx) { ctx->r4 = 99; });
    drummet::add_event_callback(1, 0, [](std::uint8_t*, GuestContext* ctx) { seen = *ctx; });
    GuestContext ctx = make_context();
    const GuestContext before = ctx;
    drummet::recomp_trigger_event(nullptr, &ctx, 1);
    EXPECT_TRUE(same_registers(seen, before));
    EXPECT_TRUE(same_registers(ctx, before));
}

// After shrinking to one slot and growing back to three, slot 0 keeps its callback while slot 2
// has lost both its callback and its reversed flag.
TEST_F(ModHooks, mod_hooks_slots_resized_down_and_up_come_back_empty) {
    drummet::resize_hook_slots(3);
    drummet::set_hook_slot_order(2, 1);
    drummet::add_hook(2, 0, &record<0>);
    drummet::add_hook(0, 0, &record<0>);
    drummet::resize_hook_slots(1);
    drummet::resize_hook_slots(3);
    EXPECT_EQ(drummet::hook_slot(0).callbacks.size(), 1u);
    EXPECT_TRUE(drummet::hook_slot(2).callbacks.empty());
    EXPECT_EQ(drummet::hook_slot(2).reverse, 0);
}

using ModHooksDeathTest = ModHooks;

// With two events the valid indices are 0 and 1, so index 2 is fatal. The same holds for slot 1 of
// a one-slot table. After reset_hooks there are no slots at all, so even slot 0 is out of range.
TEST_F(ModHooksDeathTest, mod_hooks_out_of_range_events_and_slots_are_fatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    drummet::resize_event_table(2);
    GuestContext ctx{};
    EXPECT_EXIT(drummet::recomp_trigger_event(nullptr, &ctx, 2), ::testing::ExitedWithCode(1),
                fatal_exit_pattern("Encountered an error with loaded mods: event index out of bounds",
                                   "recomp_trigger_event", "mod_events"));
    drummet::resize_hook_slots(1);
    EXPECT_EXIT(
        drummet::run_hook(nullptr, &ctx, 1), ::testing::ExitedWithCode(1),
        fatal_exit_pattern("Encountered an error with loaded mods: hook slot out of bounds", "run_hook", "mod_hooks"));
    drummet::reset_hooks();
    EXPECT_EXIT(drummet::run_hook(nullptr, &ctx, 0), ::testing::ExitedWithCode(1),
                test_support::exactly("hook slot out of bounds"));
}

// The message on standard output names the index and the table size.
TEST_F(ModHooksDeathTest, mod_hooks_out_of_range_message_names_the_index_and_count) {
    // EXPECT_EXIT matches what the child writes to standard error. The dup2 makes standard output
    // go there too, so the message printed on standard output can be matched exactly.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    drummet::resize_event_table(2);
    GuestContext ctx{};
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            drummet::recomp_trigger_event(nullptr, &ctx, 2);
        },
        ::testing::ExitedWithCode(1),
        test_support::exactly("Event 2 triggered, but only 2 events have been registered!\n"));
    drummet::resize_hook_slots(3);
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            drummet::run_hook(nullptr, &ctx, 7);
        },
        ::testing::ExitedWithCode(1),
        test_support::exactly("Hook slot 7 triggered, but only 3 hook slots have been registered!\n"));
}

} // namespace
