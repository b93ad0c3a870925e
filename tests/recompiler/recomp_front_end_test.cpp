// The front end on hand-written functions: what it asks of the generator for
// stubs, self-jumps, delay slots at the end, jump tables, likely branches and
// linked calls, the resolution of call targets, branches that leave the
// function, and every instruction it refuses. Expected sequences follow the
// translation rules; the data operations' rows are those of the operation
// tables.

#include "mips_words.h"
#include "recording_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using namespace mips_words;
using recording::recompile;
using Lines = std::vector<std::string>;

namespace {

// Default load address of the hand-built functions. Labels and addresses in the expected calls are
// written from it, so B + 0x10 shows as L_80000010.
constexpr std::uint32_t B = 0x80000000;

// The calls that shape control flow, conditional branches without their
// operands.
Lines control_flow(const recording::Run& run) {
    // Prefixes of the calls that are kept; data operations such as binary, unary and store match
    // none of them and are dropped.
    static const char* const kept[] = {"label ",   "jump ",       "begin_branch",   "end_branch",  "call_",
                                       "return ",  "switch",      "case ",          "end_switch",  "self_jump",
                                       "syscall ", "break ",      "event ",         "status_",     "fp_control_",
                                       "multiply", "jump_table_", "begin_function", "end_function"};
    Lines out;
    for (const std::string& call : run.operations()) {
        // Only the first matching prefix counts, so each call is kept at most once.
        for (const char* prefix : kept) {
            if (call.starts_with(prefix)) {
                // A begin_branch keeps only its name, so flows are compared without the compare
                // kind and register fields.
                out.push_back(call.starts_with("begin_branch") ? "begin_branch" : call);
                break;
            }
        }
    }
    return out;
}

// Every address label is placed right before the comment of its own
// instruction.
void expect_labels_at_their_instructions(const recording::Run& run) {
    // These are the raw calls, comments included, because the call after each label must be the
    // comment being checked.
    const auto& calls = run.generator.calls;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (!calls[i].starts_with("label L_")) continue;
        // Drops "label L_" (8 characters): "label L_80000014" leaves "80000014".
        const std::string address = calls[i].substr(8);
        // A label that is the very last call has nothing after it, and the check stops there.
        ASSERT_LT(i + 1, calls.size()) << calls[i];
        EXPECT_TRUE(calls[i + 1].starts_with("comment 0x" + address + ":")) << calls[i] << " then " << calls[i + 1];
    }
}

// Builds one function named f, at index 0, whose first word sits at base.
recording::Run run_one(const std::vector<std::uint32_t>& words, std::uint32_t base = B) {
    ProgramBuilder builder(base);
    builder.add_function("f", words);
    return recompile(builder.program(), 0);
}

// None of a stub's three words is translated, so the recording holds only the frame of the
// function.
TEST(recomp_front_end, a_stub_yields_only_begin_and_end) {
    ProgramBuilder builder;
    builder.add_function("f", {0xFFFFFFFF, jr(ra), lw(t0, 6, sp)});
    // The stub flag is set on the built program before recompiling.
    builder.program().functions[0].stub = true;
    const auto run = recompile(builder.program(), 0);
    EXPECT_TRUE(run.ok) << run.err;
    EXPECT_EQ(run.generator.calls, (Lines{"begin_function f 0", "end_function"}));
}

// A j and a beq zero,zero that both target their own address B each give a label and self_jump.
// The addiu in the slot then follows once, in its own turn, and is not copied ahead of the
// self_jump.
TEST(recomp_front_end, a_jump_to_itself_pauses_without_a_delay_slot_copy) {
    for (const std::uint32_t self : {j(B), beq(zero, zero, B, B)}) {
        const auto run = run_one({self, addiu(t0, t0, 1), jr(ra), nop});
        ASSERT_TRUE(run.ok) << run.err;
        EXPECT_EQ(run.operations(), (Lines{"begin_function f 0", "label L_80000000", "self_jump",
                                           "binary kind=0 out=2 in=1,19 conv=0,0 | rd=0 rs=8 rt=8 sa=0 imm=0x0001",
                                           "return 0", "end_function"}));
    }
}

// Each function ends in a branch or jump with no word after it, so there is no delay slot to
// translate.
TEST(recomp_front_end, a_last_instruction_has_no_delay_slot) {
    struct Row {
        std::vector<std::uint32_t> words;
        Lines flow;
    };
    const Row rows[] = {
        {{addiu(t0, t0, 1), beq(a0, zero, B + 4, B)},
         {"begin_function f 0", "label L_80000000", "begin_branch", "jump L_80000000", "end_branch", "end_function"}},
        {{addiu(t0, t0, 1), j(B)}, {"begin_function f 0", "label L_80000000", "jump L_80000000", "end_function"}},
        {{addiu(t0, t0, 1), jr(ra)}, {"begin_function f 0", "return 0", "end_function"}},
    };
    // In the first row the beq at B + 4 branches back to B, so L_80000000 is placed before the
    // addiu. The j(B) of the second row does the same without a compare, and the jr ra of the
    // third becomes only a return.
    for (const Row& row : rows) {
        const auto run = run_one(row.words);
        ASSERT_TRUE(run.ok) << run.err;
        EXPECT_EQ(control_flow(run), row.flow);
        // The addiu once, in its own turn.
        EXPECT_EQ(std::count_if(run.generator.calls.begin(), run.generator.calls.end(),
                                [](const std::string& c) { return c.starts_with("binary"); }),
                  1);
    }
}

// The table address comes from lui t0,0x8000 followed by an lw with offset 0x20, which gives
// 0x80000020, just after the eight code words. The jr at B + 0xC becomes a switch over that table.
TEST(recomp_front_end, a_jump_table_load_becomes_an_address_and_its_jr_a_switch) {
    // lui/addu/lw/jr through a table right after the code.
    ProgramBuilder builder;
    builder.add_function(
        "f", {lui(t0, 0x8000), addu(t0, t0, v0), lw(t0, 0x20, t0), jr(t0), nop, addiu(v0, zero, 1), jr(ra), nop});
    // The table's words follow the code at B + 0x20: the entries B + 0x14 (the addiu) and B + 0x18
    // (the jr ra), then a 0. The expected switch has two entries.
    builder.add_data({B + 0x14, B + 0x18, 0});
    const auto run = recompile(builder.program(), 0);
    ASSERT_TRUE(run.ok) << run.err;
    // In the expected calls, the lw through the table shows up as an addiu of its 0x20 offset, the
    // switch takes t0 (reg=8), and its default names the jr's address, 0x8000000C.
    EXPECT_EQ(run.operations(),
              (Lines{"begin_function f 0", "unary kind=5 out=2 in=18 | rd=16 rs=0 rt=8 sa=0 imm=0x8000",
                     "jump_table_base_add 0x80000020 2",
                     "binary kind=0 out=0 in=1,2 conv=0,0 | rd=8 rs=8 rt=2 sa=0 imm=0x4021",
                     // the lw, as an addiu with its own fields
                     "binary kind=0 out=2 in=1,19 conv=0,0 | rd=0 rs=8 rt=8 sa=0 imm=0x0020",
                     "switch 0x80000020 reg=8 entries=2", "case 0 L_80000014", "case 1 L_80000018",
                     "switch_default 0x8000000C 0x80000020", "end_switch", "label L_80000014",
                     "binary kind=0 out=2 in=1,19 conv=0,0 | rd=0 rs=0 rt=2 sa=0 imm=0x0001", "label L_80000018",
                     "return 0", "end_function"}));
    expect_labels_at_their_instructions(run);
}

// Two copies of the same code, the second at B + 0x28, just after the first's ten words. The
// skip_N and after_N numbering must restart at 0 in each function, while the L_ labels follow the
// addresses.
TEST(recomp_front_end, skip_and_after_labels_count_from_zero_in_every_function) {
    ProgramBuilder builder;
    const auto body = [](std::uint32_t base) {
        // Two likely branches (at base and base + 8) go to the first jal at base + 0x10; then come
        // two calls of the function at B and the return.
        return std::vector<std::uint32_t>{beql(a0, zero, base, base + 0x10),
                                          addiu(t0, t0, 1),
                                          beql(a1, zero, base + 8, base + 0x10),
                                          addiu(t0, t0, 2),
                                          jal(B),
                                          nop,
                                          jal(B),
                                          nop,
                                          jr(ra),
                                          nop};
    };
    builder.add_function("first", body(B));
    builder.add_function("second", body(B + 0x28));
    const auto first = recompile(builder.program(), 0);
    const auto second = recompile(builder.program(), 1);
    ASSERT_TRUE(first.ok && second.ok) << first.err << second.err;
    const Lines slot1 = {"binary kind=0 out=2 in=1,19 conv=0,0 | rd=0 rs=8 rt=8 sa=0 imm=0x0001"};
    EXPECT_EQ(control_flow(first), (Lines{"begin_function first 0",
                                          "begin_branch",
                                          "jump L_80000010",
                                          "end_branch",
                                          "jump skip_0",
                                          "label skip_0",
                                          "begin_branch",
                                          "jump L_80000010",
                                          "end_branch",
                                          "jump skip_1",
                                          "label skip_1",
                                          "label L_80000010",
                                          "call_function 0 0x80000000",
                                          "jump after_0",
                                          "label after_0",
                                          "call_function 0 0x80000000",
                                          "jump after_1",
                                          "label after_1",
                                          "return 0",
                                          "end_function"}));
    // The second function differs only by its name and index (1), its label and jumps at B + 0x38,
    // and its own return. Its calls still go to function 0 at B.
    Lines expected_second = control_flow(first);
    expected_second.front() = "begin_function second 1";
    expected_second[11] = "label L_80000038";
    expected_second[2] = expected_second[7] = "jump L_80000038";
    expected_second[18] = "return 1";
    EXPECT_EQ(control_flow(second), expected_second);
    // The likely branch's slot runs inside the branch and between the skip
    // jump and label; nowhere else.
    const Lines ops = first.operations();
    // The first copy of the first likely branch's slot comes right before the jump it guards,
    // inside the branch.
    const auto slot = std::find(ops.begin(), ops.end(), slot1[0]);
    ASSERT_NE(slot, ops.end());
    EXPECT_EQ(*(slot + 1), "jump L_80000010");
    // There are exactly two copies; the second one follows jump skip_0 directly.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), slot1[0]), 2);
    EXPECT_EQ(*(std::find(ops.begin(), ops.end(), "jump skip_0") + 1), slot1[0]);
    expect_labels_at_their_instructions(first);
}

// A delay slot that writes nothing its branch compares runs ahead of the
// branch, once, and the branch is only a jump; one that writes an operand
// runs inside the branch and again after it.
TEST(recomp_front_end, a_delay_slot_that_leaves_the_compare_alone_runs_first_and_once) {
    // The first slot writes t0, which neither beq compares. The second slot writes a0, an operand
    // of the second beq.
    const auto run = run_one(
        {beq(a0, a1, B, B + 0x10), addiu(t0, t0, 1), beq(a0, a1, B + 8, B + 0x10), addiu(a0, a0, 1), jr(ra), nop});
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(control_flow(run),
              (Lines{"begin_function f 0", "begin_branch", "jump L_80000010", "end_branch", "begin_branch",
                     "jump L_80000010", "end_branch", "label L_80000010", "return 0", "end_function"}));
    const std::string untouched = "binary kind=0 out=2 in=1,19 conv=0,0 | rd=0 rs=8 rt=8 sa=0 imm=0x0001";
    const std::string operand = "binary kind=0 out=2 in=1,19 conv=0,0 | rd=0 rs=4 rt=4 sa=0 imm=0x0001";
    const Lines ops = run.operations();
    // The t0 write appears once, before the first begin_branch.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), untouched), 1);
    EXPECT_LT(std::find(ops.begin(), ops.end(), untouched) - ops.begin(),
              std::find_if(ops.begin(), ops.end(), [](const std::string& op) {
                  return op.starts_with("begin_branch");
              }) - ops.begin());
    // The a0 write appears twice, once inside the branch and once after it.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), operand), 2);
    expect_labels_at_their_instructions(run);
}

TEST(recomp_front_end, a_linked_branch_calls_and_skips_the_second_slot_copy) {
    ProgramBuilder builder;
    // The bgezal at B links to B + 0x10, the start of g, so it becomes a call of function 1.
    builder.add_function("f", {bgezal(a0, B, B + 0x10), addiu(t0, t0, 1), jr(ra), nop});
    builder.add_function("g", {jr(ra), nop});
    const auto run = recompile(builder.program(), 0);
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(control_flow(run), (Lines{"begin_function f 0", "begin_branch", "call_function 1 0x80000010",
                                        "jump after_0", "end_branch", "label after_0", "return 0", "end_function"}));
    // Slot inside the branch before the call, then again before after_0.
    const Lines ops = run.operations();
    // Without comments the operations run: 0 begin_function, 1 begin_branch, 2 slot, 3 call, 4
    // jump after_0, 5 end_branch, 6 slot again, 7 the after label.
    EXPECT_EQ(ops[2], "binary kind=0 out=2 in=1,19 conv=0,0 | rd=0 rs=8 rt=8 sa=0 imm=0x0001");
    EXPECT_EQ(ops[6], ops[2]);
    EXPECT_EQ(ops[7], "label after_0");
}

// Call targets: direct, static, ambiguous, by lookup, and not found.
TEST(recomp_front_end, call_targets_resolve_by_section_and_address) {
    const std::uint32_t other = 0x80300000;
    // f's first jal targets B + 8, inside f itself, where no function starts. The second targets
    // other, where each added section holds one function.
    const auto program_with = [&](int fixed_sections, bool lookup_flag) {
        ProgramBuilder builder;
        builder.add_function("f", {jal(B + 8), nop, jal(other), nop, jr(ra), nop});
        Pellarin::RecompProgram& p = builder.program();
        p.call_by_lookup = lookup_flag;
        // Each fixed section is its own eight-byte section at other, holding one function g that
        // starts there, so the count of sections is the count of candidate functions at other.
        for (int s = 0; s < fixed_sections; ++s) {
            Pellarin::RecompSection section;
            section.ram_address = other;
            section.size = 8;
            p.sections.push_back(section);
            Pellarin::RecompFunction g;
            g.ram_address = other;
            g.section_index = static_cast<std::uint16_t>(p.sections.size() - 1);
            g.words = {0x08000003, 0};
            p.add_function(g);
        }
        return builder;
    };

    auto one = program_with(1, false);
    std::vector<std::vector<std::uint32_t>> statics(2);
    // With one candidate, the jal to B + 8 becomes a call by name of a static function in section
    // 0 and adds that address to statics[0]; the jal to other calls function 1 directly.
    const auto direct = recompile(one.program(), 0, statics);
    ASSERT_TRUE(direct.ok) << direct.err;
    const Lines calls = {"call_by_name static_0_80000008", "call_function 1 0x80300000"};
    Lines seen;
    for (const auto& c : direct.operations())
        if (c.starts_with("call_")) seen.push_back(c);
    EXPECT_EQ(seen, calls);
    EXPECT_EQ(statics[0], (std::vector<std::uint32_t>{B + 8}));
    EXPECT_TRUE(statics[1].empty());

    auto two = program_with(2, false);
    // With two functions at other in different sections, no single target can be picked. The front
    // end reports this and goes by lookup instead, and the run still succeeds.
    const auto ambiguous = recompile(two.program(), 0);
    ASSERT_TRUE(ambiguous.ok) << ambiguous.err;
    EXPECT_NE(ambiguous.err.find("[Info] Ambiguous jal target 0x80300000 in function f, falling back to function "
                                 "lookup\n"),
              std::string::npos)
        << ambiguous.err;
    EXPECT_NE(std::find(ambiguous.operations().begin(), ambiguous.operations().end(), "call_by_lookup 0x80300000"),
              ambiguous.operations().end());

    auto flagged = program_with(1, true);
    // With call_by_lookup set on the program, every jal goes by lookup, even the one that would
    // otherwise be a static call, and nothing is reported.
    const auto lookup = recompile(flagged.program(), 0);
    ASSERT_TRUE(lookup.ok) << lookup.err;
    EXPECT_EQ(lookup.err, "");
    seen.clear();
    for (const auto& c : lookup.operations())
        if (c.starts_with("call_")) seen.push_back(c);
    EXPECT_EQ(seen, (Lines{"call_by_lookup 0x80000008", "call_by_lookup 0x80300000"}));

    auto none = program_with(0, false);
    // With no function at other, the recompile fails.
    const auto missing = recompile(none.program(), 0);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.err.find("No function found for jal target: 0x80300000\n"), std::string::npos) << missing.err;
}

// Relocated calls: an event, an import, a base-game symbol, and a jal whose
// reference relocation is not a 26-bit one; each also as a jump, the call in
// tail position that gcc -O2 writes, which returns after the call (its field
// is the relocation's to fill: here it names the function itself).
TEST(recomp_front_end, relocated_calls_go_to_events_imports_and_reference_symbols) {
    // section is the relocation's target section, type its relocation type, and tail chooses j
    // over jal. calls holds the expected call and the call after it, and error the failure message
    // for an unsupported type.
    struct Row {
        std::uint16_t section;
        std::uint8_t type;
        bool tail;
        Lines calls;
        const char* error;
    };
    const Row rows[] = {
        {Pellarin::event_section, 4, false, {"event 3", "jump after_0"}, nullptr},
        {Pellarin::import_section,
         4,
         false,
         {"call_relocated section=0xFFFD symbol=3 offset=0x0", "jump after_0"},
         nullptr},
        {5, 4, false, {"call_relocated section=0x5 symbol=3 offset=0x0", "jump after_0"}, nullptr},
        {Pellarin::import_section, 5, false, {}, "Unsupported reloc type 5 on jal instruction in f\n"},
        {Pellarin::event_section, 4, true, {"event 3", "return 0"}, nullptr},
        {Pellarin::import_section, 4, true, {"call_relocated section=0xFFFD symbol=3 offset=0x0", "return 0"}, nullptr},
        {5, 4, true, {"call_relocated section=0x5 symbol=3 offset=0x0", "return 0"}, nullptr},
        {Pellarin::import_section, 5, true, {}, "Unsupported reloc type 5 on jal instruction in f\n"},
    };
    for (const Row& row : rows) {
        ProgramBuilder builder;
        // The target field is 0 because the relocation at B, the first word, supplies the target.
        builder.add_function("f", {row.tail ? j(0) : jal(0), addiu(t0, t0, 1), jr(ra), nop});
        Pellarin::RecompReloc reloc;
        reloc.address = B;
        reloc.symbol_index = 3;
        reloc.target_section = row.section;
        reloc.type = row.type;
        // Symbol 3 shows up in the expected calls as event 3 or as symbol=3.
        reloc.reference = true;
        builder.program().sections[0].relocations.push_back(reloc);
        const auto run = recompile(builder.program(), 0);
        SCOPED_TRACE(testing::Message() << row.section << (row.tail ? " as a jump" : " as a call"));
        if (row.error) {
            EXPECT_FALSE(run.ok);
            EXPECT_NE(run.err.find(row.error), std::string::npos) << run.err;
            continue;
        }
        ASSERT_TRUE(run.ok) << run.err;
        const Lines ops = run.operations();
        // The slot, the call and its after jump (or the return); a call
        // then has the slot again and the after label.
        const auto call = std::find(ops.begin(), ops.end(), row.calls[0]);
        ASSERT_NE(call, ops.end()) << testing::PrintToString(ops);
        ASSERT_GE(call - ops.begin(), 1);
        // There must be enough calls after the found one for the indices read below: two for a
        // tail call, four otherwise.
        ASSERT_GE(ops.end() - call, row.tail ? 2 : 4);
        EXPECT_EQ(call[-1], "binary kind=0 out=2 in=1,19 conv=0,0 | rd=0 rs=8 rt=8 sa=0 imm=0x0001");
        EXPECT_EQ((Lines{call[0], call[1]}), row.calls);
        if (!row.tail) {
            EXPECT_EQ(call[3], "label after_0");
        }
    }
}

TEST(recomp_front_end, jumps_and_branches_that_leave_the_function) {
    // f0 at B (4 words), f1 after it; f1's first instruction leaves it, and
    // a branch inside f1 shows that its labels stay at their instructions.
    struct Row {
        const char* name;
        std::uint32_t word; // f1's first instruction, at B + 0x10
        bool ok;
        Lines flow;
        const char* message;
    };
    // f1's first address is B + 0x10, because f0 is four words long.
    const std::uint32_t at = B + 0x10;
    // The common tail of every successful row: f1's own beq at at + 8 to at + 0x10 (its jr ra),
    // and the return with f1's index 1.
    const Lines inside = {"begin_branch",     "jump L_80000020", "end_branch",
                          "label L_80000020", "return 1",        "end_function"};
    const auto with_inside = [&](Lines head) {
        head.insert(head.end(), inside.begin(), inside.end());
        return head;
    };
    const Row rows[] = {
        {"branch_to_a_function_start_is_a_tail_call", bne(a0, zero, at, B), true,
         with_inside({"begin_function f1 1", "begin_branch", "call_function 0 0x80000000", "return 1", "end_branch"}),
         "Tail call in f1 to 0x80000000\n"},
        {"jump_to_a_function_start_is_a_tail_call", j(B), true,
         with_inside({"begin_function f1 1", "call_function 0 0x80000000", "return 1"}),
         "[Info] Tail call in f1 to 0x80000000\n"},
        {"register_jump_is_an_indirect_tail_call", jr(25), true,
         with_inside({"begin_function f1 1", "call_by_register 25", "return 1"}), "[Info] Indirect tail call in f1\n"},
        // Below or above the function, where no function starts: there is
        // no label to go to.
        {"branch_below_into_no_function_fails",
         bne(a0, zero, at, B + 8),
         false,
         {},
         "Unhandled branch in f1 at 0x80000010 to 0x80000008\n"},
        {"branch_above_into_no_function_fails",
         bne(a0, zero, at, B + 0x40),
         false,
         {},
         "Unhandled branch in f1 at 0x80000010 to 0x80000040\n"},
        {"jump_into_no_function_fails", j(B + 8), false, {}, "Unhandled branch in f1 at 0x80000010 to 0x80000008\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder builder;
        builder.add_function("f0", {nop, nop, jr(ra), nop});
        // f1 is the word under test, its slot, the inner beq, its slot, jr ra and its slot.
        builder.add_function("f1", {row.word, nop, beq(a0, a1, at + 8, at + 0x10), nop, jr(ra), nop});
        const auto run = recompile(builder.program(), 1);
        // The run must fail exactly where the row expects a failure.
        ASSERT_EQ(run.ok, row.ok) << run.err;
        // The message is searched in standard output and error together, since the info lines and
        // the error message are not printed to the same stream.
        EXPECT_NE((run.out + run.err).find(row.message), std::string::npos) << run.out << run.err;
        if (!row.ok) {
            EXPECT_NE(run.err.find("Error in recompiling f1, clearing output file\n"), std::string::npos);
            // On failure, the recording never reaches end_function.
            EXPECT_NE(run.generator.calls.back(), "end_function");
            continue;
        }
        EXPECT_EQ(control_flow(run), row.flow);
        expect_labels_at_their_instructions(run);
    }
}

TEST(recomp_front_end, coprocessor_moves_and_jalr_outside_what_is_allowed_fail) {
    struct Row {
        std::uint32_t word;
        const char* result; // the call made, or the message of the failure
        bool ok;
    };
    const Row rows[] = {
        {mfc0(a0, 12), "status_read 4", true},
        {mtc0(a0, 12), "status_write 4", true},
        {cfc1(v0, 31), "fp_control_read 2", true},
        {ctc1(v0, 31), "fp_control_write 2", true},
        {mfc0(a0, 9), "Unhandled cop0 register in mfc0: 9\n", false},
        {mtc0(a0, 11), "Unhandled cop0 register in mtc0: 11\n", false},
        {cfc1(v0, 0), "Invalid FP control register for cfc1: 0\n", false},
        {ctc1(v0, 30), "Invalid FP control register for ctc1: 30\n", false},
        {jalr(a0, t1), "Invalid return address reg for jalr: f4\n", false},
        {jalr(ra, t1), "call_by_register 9", true},
        {0x0000000F, "Unhandled instruction: sync\n", false},
        // seb v0, a0 of MIPS32r2 (mips-linux-gnu-as): a word the decoder has no name for.
        {0x7C041420, "Unknown instruction word 0x7C041420 at 0x80000000, which the VR4300 does not have\n", false},
        {mult(a0, a1), "multiply_divide mult 4 5", true},
        {syscall_, "syscall 0x80000000", true},
        {break_, "break 0x80000000", true},
    };
    // Each word is followed by a nop, jr ra and a nop, so operations()[1] is the call that the
    // word itself becomes.
    for (const Row& row : rows) {
        const auto run = run_one({row.word, nop, jr(ra), nop});
        SCOPED_TRACE(row.result);
        ASSERT_EQ(run.ok, row.ok) << run.err;
        if (row.ok) {
            EXPECT_EQ(run.operations()[1], row.result);
        } else {
            // A failure prints exactly the reason, followed by the line that names the function.
            EXPECT_EQ(run.err, std::string(row.result) + "Error in recompiling f, clearing output file\n");
        }
    }
    // A syscall returns from the function right after the system call.
    const auto run = run_one({syscall_, jr(ra), nop});
    EXPECT_EQ(control_flow(run),
              (Lines{"begin_function f 0", "syscall 0x80000000", "return 0", "return 0", "end_function"}));
}

// A caller that takes the reason (the mod loader, cvmod) reports it once,
// naming the function: the front end then prints nothing of its own, on the
// live path and the source-text one alike.
TEST(recomp_front_end, a_caller_that_takes_the_reason_hears_it_alone) {
    struct Row {
        std::uint32_t word;
        const char* reason;
    };
    const Row rows[] = {
        {0x0000000F, "Unhandled instruction: sync"},
        {mfc0(a0, 9), "Unhandled cop0 register in mfc0: 9"},
        {0x7C041420, "Unknown instruction word 0x7C041420 at 0x80000000, which the VR4300 does not have"},
    };
    // recompile_function is called directly, so the decoder is configured first.
    Pellarin::configure_instruction_decoder();
    for (const Row& row : rows) {
        // The live path (none) and the source-text path must behave the same.
        for (const auto output : {Pellarin::TextOutput::none, Pellarin::TextOutput::source}) {
            SCOPED_TRACE(row.reason);
            ProgramBuilder builder;
            builder.add_function("f", {row.word, nop, jr(ra), nop});
            recording::RecordingGenerator generator;
            std::ostringstream text;
            std::string fault;
            // Both streams are captured, and together they must be empty.
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            const bool ok =
                Pellarin::recompile_function(generator, builder.program(), 0, text, {}, true, true, output, &fault);
            const std::string printed = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
            EXPECT_FALSE(ok);
            EXPECT_EQ(fault, row.reason);
            EXPECT_EQ(printed, "");
        }
    }
}

TEST(recomp_front_end, the_checks_catch_a_call_whose_after_label_has_no_instruction) {
    // A jal that ends the function jumps to an after label that nothing
    // places: the generator would be left with a dangling jump.
    ProgramBuilder builder;
    // The jal is the last word, so neither its delay slot nor the after_0 label it jumps to has an
    // instruction.
    builder.add_function("f", {nop, jal(B)});
    const auto run = recompile(builder.program(), 0);
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.err.find("Internal check failed in f: label after_0 is jumped to but never placed"),
              std::string::npos)
        << run.err;
}

TEST(recomp_front_end, an_analysis_failure_names_the_function) {
    // A store below sp fails the analysis before any instruction is translated.
    const auto run = run_one({sw(t0, -8, sp), jr(ra), nop});
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.err, "Negative offset for sw to stack: -8\nFailed to analyze f\n");
    // begin_function is recorded before the analysis fails, and nothing comes after it.
    EXPECT_EQ(run.generator.calls, (Lines{"begin_function f 0"}));
}

} // namespace
