// The analysis and the front end on functions that gcc compiled for the
// VR4300 (fixtures/mips_mods): the jump tables against the tables that the
// relocations and the switch bounds show, every branch and call target
// against the GNU disassembler's listing of the same words, and the whole
// sequence of a few small functions as read from that listing.

#include "mod_corpus.h"
#include "recording_generator.h"

#include "pellarin/function_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using Lines = std::vector<std::string>;

namespace {

// Root of the fixture corpus; jump_tables.txt and disassembly.txt are both read relative to it.
const std::string corpus = std::string(MIPS_MODS_FIXTURES) + "/corpus";

// Loads the corpus on the first call and hands every test in this file the same program through a
// const reference, so no test can change what another sees.
const Pellarin::RecompProgram& program() {
    static const Pellarin::RecompProgram loaded = mod_corpus::load_program(corpus);
    return loaded;
}

// Linear search by exact name that returns the function's index. A missing name records a
// non-fatal failure and still returns 0, so the caller goes on with the first function of the
// corpus.
std::size_t function_named(const std::string& name) {
    const auto& functions = program().functions;
    for (std::size_t i = 0; i < functions.size(); ++i)
        if (functions[i].name == name) return i;
    ADD_FAILURE() << "no function " << name;
    return 0;
}

// Eight upper-case hex digits, zero-padded, with no 0x: 0x2A0 gives "000002A0". The recorded calls
// write addresses in this form after "0x" and "L_", so strings built with it compare exactly.
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Every jump table the analysis finds, over all functions, becomes a (jr address, table address,
// entry count) triple. These are compared as a set with the triples listed in jump_tables.txt.
TEST(jump_tables_corpus, tables_match_the_relocations_and_switch_bounds) {
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::size_t>> expected, found;
    std::ifstream in(corpus + "/jump_tables.txt");
    for (std::string line; std::getline(in, line);) {
        unsigned jr = 0, table = 0, entries = 0;
        // Every line must parse into all three fields; a malformed line stops the test here and
        // prints the line.
        ASSERT_EQ(std::sscanf(line.c_str(), "jr=0x%x table=0x%x entries=%u", &jr, &table, &entries), 3) << line;
        expected.emplace(jr, table, entries);
    }
    // The set keeps one copy of a repeated line, so this requires two distinct tables in the
    // fixture.
    ASSERT_EQ(expected.size(), 2u);

    // The decoder has to be configured before decode_instruction is called below.
    Pellarin::configure_instruction_decoder();
    for (const Pellarin::RecompFunction& f : program().functions) {
        std::vector<Pellarin::Instruction> instructions;
        for (std::size_t i = 0; i < f.words.size(); ++i) {
            // Each stored word is byte-swapped before decoding, and word i sits at ram_address + 4
            // * i, so the third word of a function at 0x80200000 decodes at 0x80200008.
            instructions.push_back(Pellarin::decode_instruction(__builtin_bswap32(f.words[i]),
                                                                f.ram_address + 4 * static_cast<std::uint32_t>(i)));
        }
        std::vector<Pellarin::JumpTable> tables;
        // Analysis must succeed for every function, including those without tables; only this call
        // fills tables.
        ASSERT_TRUE(Pellarin::analyze_function(program(), f, instructions, tables)) << f.name;
        // An empty string from check_jump_tables means it has no complaint about the tables found.
        EXPECT_EQ(Pellarin::check_jump_tables(program(), f, tables), "") << f.name;
        for (const auto& t : tables) {
            found.emplace(t.jr_address, t.table_address, t.entries.size());
            // A table's ROM address is its RAM address moved by its section's RAM-to-ROM offset:
            // in a section at RAM 0x80200000 and ROM 0x1000, a table at 0x80200040 is expected at
            // ROM 0x1040.
            EXPECT_EQ(t.rom_address, t.table_address - program().sections[t.section_index].ram_address +
                                         program().sections[t.section_index].rom_address);
        }
    }
    // Set equality means no listed table is missing and none is extra, whatever the order in which
    // they were found.
    EXPECT_EQ(found, expected);
}

// For every branch, jump and call of the listing: the jump to the label of
// its target (inside the function) or the call of the function there
// (outside), between the instruction's own comment and the instruction after
// its delay slot.
TEST(recomp_front_end_corpus, every_target_matches_the_disassembler) {
    // The listing must hold more than 100 instructions, so an empty or cut-off fixture fails
    // instead of checking nothing.
    const auto listing = mod_corpus::read_disassembly(corpus + "/disassembly.txt");
    ASSERT_GT(listing.size(), 100u);
    const auto& functions = program().functions;
    std::size_t checked = 0;
    for (std::size_t index = 0; index < functions.size(); ++index) {
        const auto& f = functions[index];
        SCOPED_TRACE(f.name);
        // Recompiles one function into the recording generator, whose list of calls, comments
        // included, is searched below.
        const auto run = recording::recompile(program(), index);
        ASSERT_TRUE(run.ok) << run.err;
        const Lines& calls = run.generator.calls;
        // Returns the index of the first call at or after from that is the comment of the
        // instruction at address, or calls.size() when there is none.
        const auto first_comment = [&](std::uint32_t address, std::size_t from) {
            const std::string prefix = "comment 0x" + hex(address) + ":";
            for (std::size_t i = from; i < calls.size(); ++i)
                if (calls[i].starts_with(prefix)) return i;
            return calls.size();
        };
        // One past the function's last word, so listed instructions are matched to the function by
        // a half-open range.
        const std::uint32_t end = f.ram_address + 4 * static_cast<std::uint32_t>(f.words.size());
        for (const auto& listed : listing) {
            if (listed.address < f.ram_address || listed.address >= end) continue;
            // Every listed instruction inside the function must have its own comment among the
            // calls.
            const std::size_t begin = first_comment(listed.address, 0);
            ASSERT_LT(begin, calls.size()) << hex(listed.address);
            // The window ends at the comment of the instruction after the delay slot (address +
            // 8). Near the end of a function that comment may not exist, and the window then runs
            // to the end of the calls.
            const std::size_t stop = first_comment(listed.address + 8, begin + 1);
            const Lines window(calls.begin() + begin, calls.begin() + stop);
            const auto has = [&](const std::string& call) {
                return std::find(window.begin(), window.end(), call) != window.end();
            };
            // A call counts if its address is the target, whatever function index it names, or if
            // it goes by lookup to that address.
            const auto calls_function_at = [&](std::uint32_t target) {
                return std::any_of(window.begin(), window.end(), [&](const std::string& c) {
                    return (c.starts_with("call_function ") && c.ends_with(" 0x" + hex(target))) ||
                           c == "call_by_lookup 0x" + hex(target);
                });
            };
            SCOPED_TRACE(hex(listed.address) + " " + listed.mnemonic + " " + listed.operands);
            // The cases are tried in order: jal first, since it has a target, then a branch to its
            // own address, then a target inside the function, then a target outside it. jalr and
            // jr have no listed target.
            if (listed.mnemonic == "jal") {
                EXPECT_TRUE(calls_function_at(*listed.target));
            } else if (listed.target && *listed.target == listed.address) {
                EXPECT_TRUE(has("self_jump"));
            } else if (listed.target && *listed.target >= f.ram_address && *listed.target < end) {
                EXPECT_TRUE(has("jump L_" + hex(*listed.target)));
                // The label may be placed anywhere among the calls, but the next call must be the
                // comment of the target instruction.
                const auto label = std::find(calls.begin(), calls.end(), "label L_" + hex(*listed.target));
                ASSERT_NE(label, calls.end());
                EXPECT_TRUE((label + 1)->starts_with("comment 0x" + hex(*listed.target) + ":"));
            } else if (listed.target) {
                EXPECT_TRUE(calls_function_at(*listed.target));
                // A target outside the function is left through a call followed by a return that
                // carries this function's index.
                EXPECT_TRUE(has("return " + std::to_string(index)));
            } else if (listed.mnemonic == "jalr") {
                EXPECT_TRUE(std::any_of(window.begin(), window.end(),
                                        [](const std::string& c) { return c.starts_with("call_by_register "); }));
            } else if (listed.mnemonic == "jr") {
                // A register jump either returns or dispatches through a jump table.
                EXPECT_TRUE(has("return " + std::to_string(index)) ||
                            std::any_of(window.begin(), window.end(),
                                        [](const std::string& c) { return c.starts_with("switch "); }));
            } else {
                // Other instructions are not counted, so checked counts only control-flow
                // instructions.
                continue;
            }
            ++checked;
        }
    }
    // More than 40 control-flow instructions must have been checked across the corpus.
    EXPECT_GT(checked, 40u);
}

// Whole sequences of small functions, written from the listing in
// fixtures/mips_mods/corpus/disassembly.txt.
TEST(recomp_front_end_corpus, small_functions_give_the_expected_sequences) {
    // The expected rows name call targets by the indices these functions have in the corpus,
    // together with the addresses the listing gives for them.
    const std::size_t note = function_named("note"), other = function_named("other");
    const std::string call_note = "call_function " + std::to_string(note) + " 0x802002A0";
    const std::string call_other = "call_function " + std::to_string(other) + " 0x802002B8";
    struct Row {
        const char* name;
        Lines flow; // after begin_function, up to end_function
        // What the recompile is expected to print on standard output, matched exactly; it is empty
        // for most rows.
        const char* out;
    };
    const Row rows[] = {
        // j other / sll a0,a0,1: a tail call with its slot first.
        {"tail_call",
         {"binary kind=16 out=0 in=2,20 conv=0,0 | rd=4 rs=0 rt=4 sa=1 imm=0x2040", call_other, "return @",
          "binary kind=16 out=0 in=2,20 conv=0,0 | rd=4 rs=0 rt=4 sa=1 imm=0x2040"},
         "[Info] Tail call in tail_call to 0x802002B8\n"},
        {"system_call",
         {"binary kind=0 out=2 in=1,19 conv=0,0 | rd=0 rs=0 rt=2 sa=0 imm=0x0004", "syscall 0x802002E4", "return @",
          "return @"},
         ""},
        {"trap_if_zero",
         {"begin_branch cmp=23 in=1,2 conv=0,0 link=0 likely=0 | rd=0 rs=4 rt=0 sa=0 imm=0x0002", "jump L_802002FC",
          "end_branch", "break 0x802002F8", "label L_802002FC", "return @"},
         ""},
        {"wait_forever", {"label L_80200304", "self_jump"}, ""},
        // jalr v0 with "or s0,a1,zero" in its slot, then j note.
        {"call_pointer",
         {"binary kind=0 out=2 in=1,19 conv=0,0 | rd=31 rs=29 rt=29 sa=31 imm=0xFFE8",
          "binary kind=13 out=0 in=1,2 conv=0,0 | rd=2 rs=4 rt=0 sa=0 imm=0x1025",
          "binary kind=13 out=0 in=1,2 conv=0,0 | rd=4 rs=5 rt=0 sa=0 imm=0x2025",
          "store kind=3 value=2 | rd=0 rs=29 rt=16 sa=0 imm=0x0010",
          "store kind=3 value=2 | rd=0 rs=29 rt=31 sa=0 imm=0x0014",
          "binary kind=13 out=0 in=1,2 conv=0,0 | rd=16 rs=5 rt=0 sa=0 imm=0x8025", "call_by_register 2",
          "jump after_0", "binary kind=13 out=0 in=1,2 conv=0,0 | rd=16 rs=5 rt=0 sa=0 imm=0x8025", "label after_0",
          "binary kind=35 out=2 in=1,19 conv=0,0 | rd=0 rs=29 rt=31 sa=0 imm=0x0014",
          "binary kind=13 out=0 in=1,2 conv=0,0 | rd=4 rs=16 rt=0 sa=0 imm=0x2025",
          "binary kind=35 out=2 in=1,19 conv=0,0 | rd=0 rs=29 rt=16 sa=0 imm=0x0010",
          "binary kind=0 out=2 in=1,19 conv=0,0 | rd=0 rs=29 rt=29 sa=0 imm=0x0018", call_note, "return @",
          "binary kind=0 out=2 in=1,19 conv=0,0 | rd=0 rs=29 rt=29 sa=0 imm=0x0018"},
         "[Info] Tail call in call_pointer to 0x802002A0\n"},
        {"divide_u64",
         {"binary kind=17 out=0 in=2,21 conv=0,0 | rd=8 rs=0 rt=4 sa=0 imm=0x403C",
          "binary kind=17 out=0 in=2,21 conv=0,0 | rd=9 rs=0 rt=5 sa=0 imm=0x483C"},
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t index = function_named(row.name);
        const auto run = recording::recompile(program(), index);
        ASSERT_TRUE(run.ok) << run.err;
        EXPECT_EQ(run.out, row.out);
        // The full expected sequence is the row's flow, opened by begin_function with the row's
        // name and index and closed by end_function.
        Lines expected = {"begin_function " + std::string(row.name) + " " + std::to_string(index)};
        for (std::string line : row.flow) {
            // An '@' stands for the function's index, which the rows cannot know in advance: with
            // index 7, "return @" becomes "return 7".
            if (const auto at = line.find('@'); at != std::string::npos) line.replace(at, 1, std::to_string(index));
            expected.push_back(line);
        }
        expected.push_back("end_function");
        Lines ops = run.operations();
        if (std::string(row.name) == "divide_u64") {
            // Only its first two shifts and the division.
            EXPECT_NE(std::find(ops.begin(), ops.end(), "multiply_divide ddivu 8 10"), ops.end());
            // ops[0] is begin_function, ops[1] and ops[2] are the two shifts and ops.back() is
            // end_function. The rest of divide_u64 is dropped, and its division is checked by
            // presence just above.
            ops = {ops[0], ops[1], ops[2], ops.back()};
        }
        EXPECT_EQ(ops, expected);
    }
}

} // namespace

namespace {

// The live path asks for no source text: every function of the corpus must
// then reach the generator with the same calls in the same order, only
// without the instruction comments, and the text stream stays empty.
TEST(recomp_corpus, without_source_text_only_the_comments_and_text_are_missing) {
    // recompile_function is called directly below, so the decoder is configured here first.
    Pellarin::configure_instruction_decoder();
    for (std::size_t i = 0; i < program().functions.size(); ++i) {
        SCOPED_TRACE(program().functions[i].name);
        // The reference run, which also produces source text and the instruction comments.
        const auto with_text = recording::recompile(program(), i);
        ASSERT_TRUE(with_text.ok) << with_text.err;

        recording::RecordingGenerator generator;
        std::ostringstream text;
        // Anything the front end prints to standard output is captured and thrown away.
        testing::internal::CaptureStdout();
        const bool ok = Pellarin::recompile_function(generator, program(), i, text, {}, true, true,
                                                     Pellarin::TextOutput::none);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok);
        // With TextOutput::none, nothing is written to the text stream.
        EXPECT_EQ(text.str(), "");
        EXPECT_EQ(std::count_if(generator.calls.begin(), generator.calls.end(),
                                [](const std::string& call) { return call.starts_with("comment "); }),
                  0);
        // operations(true) of the reference run must equal the live run's calls one for one, in
        // the same order.
        EXPECT_EQ(generator.calls, with_text.operations(true));
    }
}

} // namespace
