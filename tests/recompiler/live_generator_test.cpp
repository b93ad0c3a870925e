// The live generator running what it made: calls between generated
// functions, through the runtime's function lookup and through slots filled
// after generation; conditional branches; jump-table switches and their
// error path; hooks on entry and return; and the forms that make a whole
// recompilation fail. Programs are control flow only, written by hand, and
// go through the front end as the mod system sends them, except where the
// Generator is driven directly to reach a form the front end cannot make on
// its own (a switch without its table load, a label never placed).

#include "live_harness.h"
#include "mips_words.h"

#include "drummet/sections.h"
#include "pellarin/recomp_program.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace mips_words;
using live_harness::call_names;
using live_harness::calls;
using live_harness::Guest;
using live_harness::recompile_program;
using live_harness::record;
using Names = std::vector<std::string>;

namespace {

constexpr std::uint32_t B = 0x80000000;
// Guest addresses where the runtime's lookup finds the recording functions.
constexpr std::uint32_t host_a = 0x80100010;
constexpr std::uint32_t host_b = 0x80100020;
constexpr std::uint32_t t8 = 24, t9 = 25;

constexpr std::uint32_t jalr_ra(std::uint32_t rs) { return jalr(ra, rs); }
constexpr std::uint32_t blez(std::uint32_t rs, std::uint32_t from, std::uint32_t to) {
    return i_type(0x06, rs, 0, offset(from, to));
}
constexpr std::uint32_t bgtz(std::uint32_t rs, std::uint32_t from, std::uint32_t to) {
    return i_type(0x07, rs, 0, offset(from, to));
}
constexpr std::uint32_t bltz(std::uint32_t rs, std::uint32_t from, std::uint32_t to) {
    return i_type(0x01, rs, 0, offset(from, to));
}
constexpr std::uint32_t bgez(std::uint32_t rs, std::uint32_t from, std::uint32_t to) {
    return i_type(0x01, rs, 1, offset(from, to));
}

Pellarin::LiveGeneratorInputs runtime_inputs() {
    Pellarin::LiveGeneratorInputs inputs;
    inputs.get_function = &get_function;
    inputs.switch_error = &switch_error;
    inputs.do_break = &do_break;
    inputs.run_hook = &live_harness::record_hook;
    inputs.trigger_event = &live_harness::record_event;
    return inputs;
}

class live_generator : public testing::Test {
protected:
    void SetUp() override {
        calls().clear();
        drummet::add_loaded_function(host_a, &record<'A'>);
        drummet::add_loaded_function(host_b, &record<'B'>);
    }
    Guest guest;
};

// Pretends to be the front end for a function whose switch on register 4 has
// two cases that call A and B; the table lies at B + 0x100 of section 0.
void switch_function(Pellarin::LiveGenerator& generator, const Pellarin::RecompProgram& program, const char* name,
                     std::size_t index) {
    Pellarin::JumpTable table;
    table.table_address = B + 0x100;
    table.jr_address = B + 0x0C;
    table.entries = {B + 0x10, B + 0x20};
    generator.begin_function(name, index);
    generator.emit_jump_table_switch(program, table, a0);
    generator.emit_label("L_80000010");
    generator.emit_call_by_lookup(host_a, B + 0x10);
    generator.emit_return(program, index);
    generator.emit_label("L_80000020");
    generator.emit_call_by_lookup(host_b, B + 0x20);
    generator.emit_return(program, index);
    generator.end_function();
}

Pellarin::RecompProgram switch_program(bool relocatable) {
    ProgramBuilder builder(B);
    builder.add_function("first_switch", {nop});
    builder.add_function("second_switch", {nop});
    builder.program().sections[0].relocatable = relocatable;
    return std::move(builder.program());
}

} // namespace

TEST_F(live_generator, direct_calls_and_calls_by_register_reach_their_targets) {
    // f0 calls f1 directly, then A through t8; f1 calls B through t9.
    ProgramBuilder builder(B);
    builder.add_function("f0", {jal(B + 0x18), nop, jalr_ra(t8), nop, jr(ra), nop});
    builder.add_function("f1", {jalr_ra(t9), nop, jr(ra), nop});
    std::string log;
    const auto output = recompile_program(builder.program(), runtime_inputs(), &log);
    ASSERT_TRUE(output.good) << log;
    ASSERT_EQ(output.function_entries.size(), 2u);
    guest.ctx.r24 = sign_extend_32(host_a);
    guest.ctx.r25 = sign_extend_32(host_b);
    guest.call(output.function_entries[0]);
    EXPECT_EQ(call_names(), (Names{"B", "A"}));
    for (const auto& call : calls()) {
        EXPECT_EQ(call.rdram, guest.rdram());
        EXPECT_EQ(call.ctx, &guest.ctx);
    }
}

TEST_F(live_generator, a_call_by_lookup_goes_through_get_function) {
    ProgramBuilder builder(B);
    builder.add_function("f0", {jal(host_a), nop, jal(host_b), nop, jr(ra), nop});
    builder.program().call_by_lookup = true;
    std::string log;
    const auto output = recompile_program(builder.program(), runtime_inputs(), &log);
    ASSERT_TRUE(output.good) << log;
    guest.call(output.function_entries[0]);
    EXPECT_EQ(call_names(), (Names{"A", "B"}));
}

namespace {

// What the runtime's report of a call where no function starts was handed,
// and where it was called from; it throws instead of ending the process.
struct UnresolvedCall {
    std::uint32_t target = 0;
    std::uint32_t call = 0;
    std::uintptr_t returns_to = 0;
};
struct unresolved_call_made {};
UnresolvedCall unresolved;

__attribute__((noinline)) void record_unresolved_call(std::uint32_t target_vram, std::uint32_t call_vram) {
    unresolved = {target_vram, call_vram, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0))};
    throw unresolved_call_made{};
}

} // namespace

// Calls through a register (jalr, and jr as a tail call) and an ambiguous
// jal, each to an address where no function starts: the calling function
// reports the target and its call instruction's address, from its own code.
// Section 0, linked at B, is placed at 0x81400000 through the local
// section-address table; without the table the address is the linked one.
TEST_F(live_generator, a_call_where_no_function_starts_reports_the_target_and_the_call_instruction) {
    ProgramBuilder builder(B);
    builder.add_function("through_jalr", {nop, jalr_ra(t8), nop, jr(ra), nop}); // jalr at B + 0x04
    builder.add_function("through_jr", {nop, nop, jr(t9), nop});                // jr at B + 0x1C
    builder.add_function("through_jal", {jal(0x80400000), nop, jr(ra), nop});   // jal at B + 0x24
    builder.program().call_by_lookup = true;
    const std::uint32_t placed_at[] = {0x81400000};
    struct Row {
        std::size_t function;
        std::uint64_t t8, t9;
        std::uint32_t target, call_offset;
    };
    const Row rows[] = {
        {0, sign_extend_32(0x80400000), 0, 0x80400000, 0x04},
        {0, 0x12345678, 0, 0x12345678, 0x04},
        {0, sign_extend_32(0x80100012), 0, 0x80100012, 0x04}, // two bytes into the function A
        {1, 0, sign_extend_32(0x80000802), 0x80000802, 0x1C},
        {2, 0, 0, 0x80400000, 0x24},
    };
    for (const bool placed : {true, false}) {
        auto inputs = runtime_inputs();
        inputs.find_function = &drummet::find_loaded_function;
        inputs.unresolved_call = &record_unresolved_call;
        if (placed) inputs.local_section_addresses = placed_at;
        std::string log;
        const auto output = recompile_program(builder.program(), inputs, &log);
        ASSERT_TRUE(output.good) << log;
        const auto* code_end = output.code.code() + output.code.size();
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "function " << row.function << " target " << std::hex << row.target
                                            << (placed ? " placed" : " linked"));
            unresolved = {};
            guest.ctx.r24 = row.t8;
            guest.ctx.r25 = row.t9;
            EXPECT_THROW(guest.call(output.function_entries[row.function]), unresolved_call_made);
            EXPECT_EQ(unresolved.target, row.target);
            EXPECT_EQ(unresolved.call, (placed ? placed_at[0] : B) + row.call_offset);
            const auto* from = reinterpret_cast<const std::uint8_t*>(output.function_entries[row.function]);
            const auto* to = row.function + 1 < output.function_entries.size()
                                 ? reinterpret_cast<const std::uint8_t*>(output.function_entries[row.function + 1])
                                 : code_end;
            EXPECT_GT(unresolved.returns_to, reinterpret_cast<std::uintptr_t>(from));
            EXPECT_LT(unresolved.returns_to, reinterpret_cast<std::uintptr_t>(to));
        }
        // A register that holds a function's address still reaches it.
        calls().clear();
        guest.ctx.r24 = sign_extend_32(host_a);
        guest.call(output.function_entries[0]);
        EXPECT_EQ(call_names(), (Names{"A"}));
    }
}

TEST_F(live_generator, import_and_reference_slots_are_filled_after_generation_and_called) {
    // Import 1 twice, import 0 once, then base-game section 3 at offset 0x40.
    ProgramBuilder builder(B);
    builder.add_function("f0", {jal(0), nop, jal(0), nop, jal(0), nop, jal(0), nop, jr(ra), nop});
    const struct {
        std::uint16_t section;
        std::uint32_t symbol, offset;
    } targets[] = {{Pellarin::import_section, 1, 0},
                   {Pellarin::import_section, 1, 0},
                   {Pellarin::import_section, 0, 0},
                   {3, 7, 0x40}};
    for (std::uint32_t i = 0; i < 4; ++i) {
        Pellarin::RecompReloc reloc;
        reloc.address = B + 8 * i;
        reloc.symbol_index = targets[i].symbol;
        reloc.target_offset = targets[i].offset;
        reloc.target_section = targets[i].section;
        reloc.type = Pellarin::reloc_mips_26;
        reloc.reference = true;
        builder.program().sections[0].relocations.push_back(reloc);
    }
    std::string log;
    auto output = recompile_program(builder.program(), runtime_inputs(), &log);
    ASSERT_TRUE(output.good) << log;
    EXPECT_EQ(output.import_slots.count(1), 2u);
    EXPECT_EQ(output.import_slots.count(0), 1u);
    ASSERT_EQ(output.reference_slot_count(), 1u);
    EXPECT_EQ(output.reference_slot_target(0), (std::pair<std::uint16_t, std::uint32_t>{3, 0x40}));
    // Slots are data beside the code, not inside it.
    for (const auto& [index, slot] : output.import_slots) {
        const auto* at = reinterpret_cast<const std::uint8_t*>(slot);
        EXPECT_TRUE(at < output.code.code() || at >= output.code.code() + output.code.size()) << index;
    }

    output.fill_import_slots(5, &record<'X'>); // no call of import 5: nothing changes
    output.fill_import_slots(1, &record<'A'>);
    output.fill_import_slots(0, &record<'B'>);
    output.fill_reference_slot(0, &record<'R'>);
    guest.call(output.function_entries[0]);
    EXPECT_EQ(call_names(), (Names{"A", "A", "B", "R"}));
}

TEST_F(live_generator, conditional_branches_compare_64_bit_values_with_the_instructions_signedness) {
    // The branch goes to a call of B, the fall-through to a call of A.
    using Branch = std::uint32_t (*)(std::uint32_t from, std::uint32_t to);
    struct Row {
        const char* name;
        Branch branch;
        std::uint64_t a0, a1;
        const char* taken;
    };
    const std::uint64_t minus_one = ~std::uint64_t{0};
    const std::uint64_t int_min = sign_extend_32(0x80000000);
    const Row rows[] = {
        {"beq equal", [](std::uint32_t f, std::uint32_t t) { return beq(a0, a1, f, t); }, 5, 5, "B"},
        {"beq differ", [](std::uint32_t f, std::uint32_t t) { return beq(a0, a1, f, t); }, 5, 6, "A"},
        {"beq high half", [](std::uint32_t f, std::uint32_t t) { return beq(a0, a1, f, t); }, int_min, 0x80000000, "A"},
        {"bne differ", [](std::uint32_t f, std::uint32_t t) { return bne(a0, a1, f, t); }, 5, 6, "B"},
        {"bne equal", [](std::uint32_t f, std::uint32_t t) { return bne(a0, a1, f, t); }, 5, 5, "A"},
        {"blez zero", [](std::uint32_t f, std::uint32_t t) { return blez(a0, f, t); }, 0, 0, "B"},
        {"blez negative", [](std::uint32_t f, std::uint32_t t) { return blez(a0, f, t); }, minus_one, 0, "B"},
        {"blez positive", [](std::uint32_t f, std::uint32_t t) { return blez(a0, f, t); }, 1, 0, "A"},
        {"bgtz positive", [](std::uint32_t f, std::uint32_t t) { return bgtz(a0, f, t); }, 1, 0, "B"},
        {"bgtz zero", [](std::uint32_t f, std::uint32_t t) { return bgtz(a0, f, t); }, 0, 0, "A"},
        {"bgtz negative", [](std::uint32_t f, std::uint32_t t) { return bgtz(a0, f, t); }, int_min, 0, "A"},
        {"bltz negative", [](std::uint32_t f, std::uint32_t t) { return bltz(a0, f, t); }, minus_one, 0, "B"},
        {"bltz zero", [](std::uint32_t f, std::uint32_t t) { return bltz(a0, f, t); }, 0, 0, "A"},
        {"bltz largest", [](std::uint32_t f, std::uint32_t t) { return bltz(a0, f, t); }, 0x7FFFFFFF, 0, "A"},
        {"bgez zero", [](std::uint32_t f, std::uint32_t t) { return bgez(a0, f, t); }, 0, 0, "B"},
        {"bgez negative", [](std::uint32_t f, std::uint32_t t) { return bgez(a0, f, t); }, int_min, 0, "A"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder builder(B);
        builder.add_function(
            "f", {row.branch(B, B + 0x18), nop, jalr_ra(t8), nop, jr(ra), nop, jalr_ra(t9), nop, jr(ra), nop});
        std::string log;
        const auto output = recompile_program(builder.program(), runtime_inputs(), &log);
        ASSERT_TRUE(output.good) << log;
        calls().clear();
        guest.ctx.r4 = row.a0;
        guest.ctx.r5 = row.a1;
        guest.ctx.r24 = sign_extend_32(host_a);
        guest.ctx.r25 = sign_extend_32(host_b);
        guest.call(output.function_entries[0]);
        EXPECT_EQ(call_names(), (Names{row.taken}));
    }
}

TEST_F(live_generator, a_switch_jumps_to_the_case_of_its_register) {
    // Fixed at its link address, and relocated to 0x81000000 through the
    // section-address table.
    const std::uint32_t section_addresses[] = {0x81000000};
    for (const bool relocatable : {false, true}) {
        SCOPED_TRACE(relocatable);
        const auto program = switch_program(relocatable);
        auto inputs = runtime_inputs();
        inputs.local_section_addresses = section_addresses;
        Pellarin::LiveGenerator generator(1, inputs);
        switch_function(generator, program, "first_switch", 0);
        Pellarin::LiveGeneratorOutput output;
        generator.finish(output);
        ASSERT_TRUE(output.good);
        ASSERT_EQ(output.native_tables.size(), 1u);
        const std::uint32_t table = relocatable ? 0x81000100 : B + 0x100;
        for (const auto& [offset, expected] : {std::pair{0u, "A"}, std::pair{4u, "B"}}) {
            calls().clear();
            guest.ctx.r4 = sign_extend_32(table + offset);
            guest.call(output.function_entries[0]);
            EXPECT_EQ(call_names(), (Names{expected})) << offset;
        }
    }
}

namespace {

// switch_error reports on standard output; the death tests read standard error.
void call_with_output_on_stderr(Pellarin::GeneratedFunction* function, Guest& guest) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    function(guest.rdram(), &guest.ctx);
}

} // namespace

TEST_F(live_generator, a_switch_index_outside_its_table_ends_the_program_naming_the_function) {
    // Below the table (its address minus 4), one past its end, and not a
    // multiple of 4 inside it; each switch names its own function.
    const auto program = switch_program(false);
    Pellarin::LiveGenerator generator(2, runtime_inputs());
    switch_function(generator, program, "first_switch", 0);
    switch_function(generator, program, "second_switch", 1);
    Pellarin::LiveGeneratorOutput output;
    generator.finish(output);
    ASSERT_TRUE(output.good);
    for (const std::uint32_t value : {B + 0x100 - 4, B + 0x108, B + 0x102}) {
        guest.ctx.r4 = sign_extend_32(value);
        EXPECT_EXIT(call_with_output_on_stderr(output.function_entries[0], guest), testing::ExitedWithCode(1),
                    "^Switch-case out of bounds in first_switch at 0x8000000C for jump table at 0x80000100\n$");
        EXPECT_EXIT(call_with_output_on_stderr(output.function_entries[1], guest), testing::ExitedWithCode(1),
                    "^Switch-case out of bounds in second_switch at 0x8000000C for jump table at 0x80000100\n$");
    }
}

TEST_F(live_generator, hooks_run_once_on_entry_and_before_each_return) {
    // Two returns: a0 == 0 takes the second.
    ProgramBuilder builder(B);
    builder.add_function("hooked", {beq(a0, zero, B, B + 0x10), nop, jr(ra), nop, jr(ra), nop});
    auto inputs = runtime_inputs();
    inputs.entry_hooks = {{0, 7}};
    inputs.return_hooks = {{0, 9}};
    std::string log;
    const auto output = recompile_program(builder.program(), inputs, &log);
    ASSERT_TRUE(output.good) << log;
    for (const std::uint64_t a0_value : {0, 1}) {
        calls().clear();
        guest.ctx.r4 = a0_value;
        guest.call(output.function_entries[0]);
        ASSERT_EQ(call_names(), (Names{"hook", "hook"})) << a0_value;
        EXPECT_EQ(calls()[0].value, 7u);
        EXPECT_EQ(calls()[1].value, 9u);
        EXPECT_EQ(calls()[0].rdram, guest.rdram());
        EXPECT_EQ(calls()[0].ctx, &guest.ctx);
    }
}

TEST_F(live_generator, every_return_leaves_through_the_first_ones_code_near_or_far) {
    // a0 == 0 branches past the first return to `filler` additions to v1 and
    // a second return, which jumps back to the first one's code: with one
    // addition a short jump, with a hundred one past 128 bytes.
    struct Case {
        const char* name;
        int filler;
    };
    for (const Case c : {Case{"near", 1}, Case{"far", 100}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> words = {beq(a0, zero, B, B + 0x14), nop, addiu(v0, zero, 1), jr(ra), nop};
        for (int i = 0; i < c.filler; ++i)
            words.push_back(addiu(v1, v1, 3));
        for (const std::uint32_t word : {addiu(v0, zero, 2), jr(ra), nop})
            words.push_back(word);
        ProgramBuilder builder(B);
        builder.add_function("two_returns", words);
        std::string log;
        const auto output = recompile_program(builder.program(), runtime_inputs(), &log);
        ASSERT_TRUE(output.good) << log;
        for (const std::uint64_t a0_value : {0, 1}) {
            guest.ctx.r2 = 0;
            guest.ctx.r3 = 0;
            guest.ctx.r4 = a0_value;
            guest.call(output.function_entries[0]);
            EXPECT_EQ(guest.ctx.r2, a0_value != 0 ? 1u : 2u) << a0_value;
            EXPECT_EQ(guest.ctx.r3, a0_value != 0 ? 0u : 3u * c.filler) << a0_value;
        }
    }
}

// What a call sees of s0 (r16): the recording function C notes it.
void record_s0(std::uint8_t* rdram, GuestContext* ctx) {
    calls().push_back({"C", rdram, ctx, ctx->r16});
}

TEST_F(live_generator, every_call_and_return_sees_registers_written_since_the_last_call) {
    // s0 is kept in a host register and reloaded after each call; each
    // program writes it on some paths after a call (or after its entry), so
    // a write-back skipped because the register looked unchanged shows as a
    // stale s0 at the next call or on return.
    constexpr std::uint32_t host_c = B + 0x1000; // near enough for bgezal
    drummet::add_loaded_function(host_c, &record_s0);
    struct Case {
        const char* name;
        std::vector<std::uint32_t> words;
        std::int64_t a0;
        std::vector<std::uint64_t> seen; // s0 at each call of C, from 100
        std::uint64_t after;             // s0 on return
    };
    const std::vector<Case> cases = {
        {"written between two calls", {jal(host_c), nop, addiu(s0, s0, 5), jal(host_c), nop, jr(ra), nop}, 0,
         {100, 105}, 105},
        // At the label, the path from the jump wrote s0 and the one falling
        // into it called C last.
        {"paths meeting at a label",
         {jal(host_c), nop, beq(a0, zero, B + 0x08, B + 0x1C), nop, addiu(s0, s0, 5), j(B + 0x24), nop,
          jal(host_c), nop, jal(host_c), nop, jr(ra), nop},
         1, {100, 105}, 105},
        {"the other path", {jal(host_c), nop, beq(a0, zero, B + 0x08, B + 0x1C), nop, addiu(s0, s0, 5), j(B + 0x24),
          nop, jal(host_c), nop, jal(host_c), nop, jr(ra), nop},
         0, {100, 100, 100}, 100},
        // The delay slot of a likely branch runs on the taken path only;
        // the path that skips it arrives written since the call too.
        {"likely branch taken",
         {jal(host_c), nop, addiu(s0, s0, 2), beql(a0, zero, B + 0x0C, B + 0x14), addiu(s0, s0, 7), jal(host_c), nop,
          jr(ra), nop},
         0, {100, 109}, 109},
        {"likely branch not taken",
         {jal(host_c), nop, addiu(s0, s0, 2), beql(a0, zero, B + 0x0C, B + 0x14), addiu(s0, s0, 7), jal(host_c), nop,
          jr(ra), nop},
         1, {100, 102}, 102},
        // A conditional call not made: the call on the other path left s0
        // clean, this one did not.
        {"linking branch not taken",
         {addiu(s0, s0, 3), bgezal(a0, B + 0x04, host_c), nop, jal(host_c), nop, jr(ra), nop}, -1, {103}, 103},
        {"linking branch taken",
         {addiu(s0, s0, 3), bgezal(a0, B + 0x04, host_c), nop, jal(host_c), nop, jr(ra), nop}, 1, {103, 103}, 103},
        // The second return leaves through the first one's code, which the
        // first reaches straight from a call, with s0 as the call left it.
        {"second return written",
         {beq(a0, zero, B, B + 0x18), nop, jal(host_c), nop, jr(ra), nop, addiu(s0, s0, 9), jr(ra), nop}, 0, {},
         109},
        {"first return", {beq(a0, zero, B, B + 0x18), nop, jal(host_c), nop, jr(ra), nop, addiu(s0, s0, 9), jr(ra), nop},
         1, {100}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls().clear();
        ProgramBuilder builder(B);
        builder.add_function("f", c.words);
        builder.program().call_by_lookup = true;
        std::string log;
        const auto output = recompile_program(builder.program(), runtime_inputs(), &log);
        ASSERT_TRUE(output.good) << log;
        guest.ctx.r16 = 100;
        guest.ctx.r4 = static_cast<std::uint64_t>(c.a0);
        guest.call(output.function_entries[0]);
        std::vector<std::uint64_t> seen;
        for (const auto& call : calls())
            seen.push_back(call.value);
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(guest.ctx.r16, c.after);
    }
}

TEST_F(live_generator, events_pass_the_mods_first_event_index_plus_the_local_one) {
    ProgramBuilder builder(B);
    builder.add_function("f", {jal(0), nop, jr(ra), nop});
    Pellarin::RecompReloc reloc;
    reloc.address = B;
    reloc.symbol_index = 3;
    reloc.target_section = Pellarin::event_section;
    reloc.type = Pellarin::reloc_mips_26;
    reloc.reference = true;
    builder.program().sections[0].relocations.push_back(reloc);
    auto inputs = runtime_inputs();
    inputs.base_event_index = 40;
    std::string log;
    const auto output = recompile_program(builder.program(), inputs, &log);
    ASSERT_TRUE(output.good) << log;
    guest.call(output.function_entries[0]);
    ASSERT_EQ(call_names(), (Names{"event"}));
    EXPECT_EQ(calls()[0].value, 43u);
}

TEST_F(live_generator, a_label_never_placed_fails_the_whole_recompilation) {
    ProgramBuilder builder(B);
    builder.add_function("fine", {jr(ra), nop});
    Pellarin::LiveGenerator generator(2, runtime_inputs());
    generator.begin_function("fine", 0);
    generator.emit_return(builder.program(), 0);
    generator.end_function();
    generator.begin_function("broken", 1);
    generator.emit_jump_to_label("L_80000040");
    generator.emit_return(builder.program(), 1);
    generator.end_function();
    Pellarin::LiveGeneratorOutput output;
    generator.finish(output);
    EXPECT_FALSE(output.good);
    EXPECT_FALSE(output.code);
    EXPECT_TRUE(output.function_entries.empty());
}

TEST_F(live_generator, a_direct_call_to_a_function_after_one_that_failed_leaves_the_output_not_good) {
    // f1 uses a coprocessor-0 register the front end refuses, so f2 is
    // never begun; f0 calls f2.
    ProgramBuilder builder(B);
    builder.add_function("f0", {jal(B + 0x1C), nop, jr(ra), nop});
    builder.add_function("f1", {mfc0(t0, 13), jr(ra), nop});
    builder.add_function("f2", {jr(ra), nop});
    std::string log;
    const auto output = recompile_program(builder.program(), runtime_inputs(), &log);
    EXPECT_NE(log.find("Unhandled cop0 register"), std::string::npos) << log;
    EXPECT_FALSE(output.good);
    EXPECT_FALSE(output.code);

    // The same call with f1 translatable links.
    builder.program().functions[1].words[0] = __builtin_bswap32(nop);
    EXPECT_TRUE(recompile_program(builder.program(), runtime_inputs(), &log).good) << log;
}

TEST_F(live_generator, operations_that_emit_nothing_leave_the_block_unchanged) {
    const auto program = switch_program(false);
    const Pellarin::JumpTable table;
    Pellarin::InstructionFields to_zero; // every register field 0
    const Pellarin::BinaryOperation addu{Pellarin::BinaryOperationKind::add32,
                                         Pellarin::OperandKind::rd,
                                         {Pellarin::UnaryOperationKind::none, Pellarin::UnaryOperationKind::none},
                                         {Pellarin::OperandKind::rs, Pellarin::OperandKind::rt},
                                         false,
                                         false};
    const Pellarin::UnaryOperation lui{Pellarin::UnaryOperationKind::lui, Pellarin::OperandKind::rt,
                                       Pellarin::OperandKind::imm16_unsigned, false, false};
    const std::pair<const char*, std::function<void(Pellarin::LiveGenerator&)>> rows[] = {
        {"jump_table_base_add", [&](auto& g) { g.emit_jump_table_base_add(table, 2); }},
        {"switch_case", [](auto& g) { g.emit_switch_case(0, "L_80000010"); }},
        {"switch_default_error", [](auto& g) { g.emit_switch_default_error(B, B + 0x100); }},
        {"end_switch", [](auto& g) { g.end_switch(); }},
        {"float_register_mode_check", [](auto& g) { g.emit_float_register_mode_check(3); }},
        {"nan_check", [](auto& g) { g.emit_nan_check(4, true); }},
        {"comment", [](auto& g) { g.emit_comment("0x80000000: nop"); }},
        {"binary into r0", [&](auto& g) { g.emit_binary_operation(addu, to_zero); }},
        {"unary into r0", [&](auto& g) { g.emit_unary_operation(lui, to_zero); }},
        {"status read into r0", [](auto& g) { g.emit_status_register_read(0); }},
        {"fp control read into r0", [](auto& g) { g.emit_fp_control_read(0); }},
    };
    for (const auto& [name, operation] : rows) {
        SCOPED_TRACE(name);
        Pellarin::LiveGenerator generator(1, runtime_inputs());
        generator.begin_function("f", 0);
        const std::size_t before = generator.emitted_size();
        operation(generator);
        EXPECT_EQ(generator.emitted_size(), before);
        EXPECT_FALSE(generator.failed());
    }
}

TEST_F(live_generator, forms_it_cannot_translate_set_the_error_flag) {
    const auto program = switch_program(false);
    const Pellarin::ConditionalBranch beq_row{Pellarin::BinaryOperationKind::equal,
                                              {Pellarin::UnaryOperationKind::none, Pellarin::UnaryOperationKind::none},
                                              {Pellarin::OperandKind::rs, Pellarin::OperandKind::rt},
                                              false,
                                              false};
    auto word_input = beq_row;
    word_input.inputs[1] = Pellarin::OperandKind::ft_word;
    auto second_conversion = beq_row;
    second_conversion.conversions[1] = Pellarin::UnaryOperationKind::to_s64;
    Pellarin::InstructionFields relocated;
    relocated.reloc_type = Pellarin::reloc_mips_lo16;
    const Pellarin::InstructionFields plain;
    const std::pair<const char*, std::function<void(Pellarin::LiveGenerator&)>> rows[] = {
        {"call by name", [](auto& g) { g.emit_call_by_name("static_0_80000040"); }},
        {"branch inside a branch",
         [&](auto& g) {
             g.begin_conditional_branch(beq_row, plain);
             g.begin_conditional_branch(beq_row, plain);
         }},
        {"end of a branch never begun", [](auto& g) { g.end_conditional_branch(); }},
        {"word input", [&](auto& g) { g.begin_conditional_branch(word_input, plain); }},
        {"second conversion", [&](auto& g) { g.begin_conditional_branch(second_conversion, plain); }},
        {"relocated branch", [&](auto& g) { g.begin_conditional_branch(beq_row, relocated); }},
        {"syscall without a handler", [](auto& g) { g.emit_system_call(B); }},
        {"call to a function index past the program", [&](auto& g) { g.emit_call_to_function(program, 1); }},
    };
    for (const auto& [name, operation] : rows) {
        SCOPED_TRACE(name);
        Pellarin::LiveGenerator generator(1, runtime_inputs());
        generator.begin_function("f", 0);
        operation(generator);
        EXPECT_TRUE(generator.failed());
        generator.emit_return(program, 0);
        generator.end_function();
        Pellarin::LiveGeneratorOutput output;
        generator.finish(output);
        EXPECT_FALSE(output.good);
    }
}

namespace {

// Grows the stack by `bytes` now, while mappings can still grow.
[[gnu::noinline]] void touch_stack(std::size_t bytes) {
    volatile char room[64 * 1024];
    room[0] = 0;
    room[sizeof(room) - 1] = 0;
    if (bytes > sizeof(room)) touch_stack(bytes - sizeof(room));
}

// Runs in the death test's child: no address space is left there for the
// two views of a block. What the rest needs comes from room taken before
// the cap: heap that is never given back to the system (a trim after the
// cap is read would leave slack in which a small block fits, as earlier
// tests may leave free memory at the heap's top) and stack.
[[noreturn]] void finish_without_address_space() {
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    {
        std::vector<std::unique_ptr<char[]>> warm;
        for (int i = 0; i < 1024; ++i) warm.push_back(std::make_unique<char[]>(4096));
    }
    touch_stack(512 * 1024);
    ProgramBuilder builder(B);
    builder.add_function("f", {jr(ra), nop});
    Pellarin::LiveGenerator generator(1, runtime_inputs());
    generator.begin_function("f", 0);
    generator.emit_return(builder.program(), 0);
    generator.end_function();
    std::size_t pages = 0;
    {
        std::ifstream statm("/proc/self/statm");
        statm >> pages;
    }
    const auto mapped = static_cast<rlim_t>(pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
    const rlimit none{mapped, mapped};
    setrlimit(RLIMIT_AS, &none);
    Pellarin::LiveGeneratorOutput output;
    generator.finish(output);
    std::exit(output.good || output.code ? 2 : 3);
}

} // namespace

TEST_F(live_generator, no_executable_memory_is_reported_and_the_output_is_not_good) {
    EXPECT_EXIT(finish_without_address_space(), testing::ExitedWithCode(3),
                "^Live recompiler: allocating executable memory: .+\n$");
}

TEST_F(live_generator, a_program_without_functions_links_and_the_block_is_handed_over_once) {
    Pellarin::LiveGenerator generator(0, runtime_inputs());
    Pellarin::LiveGeneratorOutput output;
    generator.finish(output);
    EXPECT_TRUE(output.good);
    EXPECT_TRUE(output.function_entries.empty());
    Pellarin::LiveGeneratorOutput again;
    generator.finish(again);
    EXPECT_FALSE(again.good);
}
