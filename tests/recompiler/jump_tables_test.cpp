// Jump-table discovery and sizing on hand-written functions: one table of
// cases, each a function whose table words follow it in the ROM bytes or lie
// in a section of their own, with the tables (or the failure) that the
// analysis rules call for.

#include "mips_words.h"

#include "pellarin/function_analysis.h"
#include "pellarin/recomp_program.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace mips_words;

namespace {

constexpr std::uint32_t B = 0x80000000, N = 0x8000FF00;

struct ExpectedTable {
    std::uint32_t table_address, index_register, lw_address, addu_address, jr_address;
    std::vector<std::uint32_t> entries;
    std::optional<std::uint32_t> got_offset = std::nullopt;
    std::uint16_t section = 0;
    std::optional<std::uint32_t> rom_address = std::nullopt; // default: the table's distance from the code
};

// A second section of the program: its bytes follow the code's in the ROM
// bytes, wherever it is linked (a mod's .rodata after a .bss, say).
struct DataSection {
    std::uint32_t ram;
    std::vector<std::uint32_t> words;
    std::uint32_t bss_size = 0;
};

// A relocation of the code's section: the instruction at index `at` forms an
// address `offset` into section `target`.
struct CodeReloc {
    std::uint32_t at;
    std::uint8_t type;
    std::uint16_t target;
    std::uint32_t offset;
};

struct Case {
    const char* name;
    std::uint32_t base; // where the function starts
    std::vector<std::uint32_t> code;
    std::vector<std::uint32_t> data; // the words after it
    std::optional<std::uint32_t> got_address;
    bool ok;
    std::vector<ExpectedTable> tables;
    const char* message = ""; // expected in standard output or error
    std::size_t cut = 0;      // bytes taken off the end of the ROM bytes
    std::vector<DataSection> sections = {};
    std::vector<CodeReloc> relocs = {};
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        // 0x80010000 - 0xE4 = N + 0x1C, right after the code.
        {"negative_lw_offset",
         N,
         {lui(at, 0x8001), addu(at, at, v0), lw(at, -0xE4, at), jr(at), nop, jr(ra), nop},
         {N + 0x14, N + 0x10, 0},
         std::nullopt,
         true,
         {{N + 0x1C, v0, N + 0x08, N + 0x04, N + 0x0C, {N + 0x14, N + 0x10}}}},
        {"addiu_then_zero_offset",
         B,
         {lui(t0, 0x8000), addiu(t0, t0, 0x20), addu(t0, t0, v0), lw(t0, 0, t0), jr(t0), nop, jr(ra), nop},
         {B + 0x18, B + 0x1C, 0xFFFFFFFF},
         std::nullopt,
         true,
         {{B + 0x20, v0, B + 0x0C, B + 0x08, B + 0x10, {B + 0x18, B + 0x1C}}}},
        {"second_addiu_clears",
         B,
         {lui(t0, 0x8000), addiu(t0, t0, 0x12), addiu(t0, t0, 0x12), addu(t0, t0, v0), lw(t0, 0, t0), jr(t0), nop,
          jr(ra), nop},
         {B + 0x1C, 0},
         std::nullopt,
         true,
         {}},
        {"offset_lw_after_addiu_clears",
         B,
         {lui(t0, 0x8000), addiu(t0, t0, 0x10), addu(t0, t0, v0), lw(t0, 0x10, t0), jr(t0), nop, jr(ra), nop},
         {B + 0x18, 0},
         std::nullopt,
         true,
         {}},
        {"spill_to_16_sp_survives",
         B,
         {lui(t0, 0x8000), addiu(t0, t0, 0x28), addu(t0, t0, v0), sw(t0, 16, sp), lw(t1, 16, sp), lw(t1, 0, t1), jr(t1),
          nop, jr(ra), nop},
         {B + 0x20, B + 0x24, 0},
         std::nullopt,
         true,
         {{B + 0x28, v0, B + 0x14, B + 0x08, B + 0x18, {B + 0x20, B + 0x24}}}},
        {"slot_never_stored_is_cleared",
         B,
         {lui(t0, 0x8000), addiu(t0, t0, 0x28), addu(t0, t0, v0), sw(t0, 16, sp), lw(t1, 20, sp), lw(t1, 0, t1), jr(t1),
          nop, jr(ra), nop},
         {B + 0x20, B + 0x24, 0},
         std::nullopt,
         true,
         {}},
        {"jr_ra_is_never_a_table",
         B,
         {lui(ra, 0x8000), addu(ra, ra, v0), lw(ra, 0x14, ra), jr(ra), nop},
         {B + 0x10, 0},
         std::nullopt,
         true,
         {}},
        {"two_jr_through_one_table_share_it",
         B,
         {lui(t0, 0x8000), addu(t0, t0, v0), lw(t0, 0x1C, t0), jr(t0), nop, jr(t0), nop},
         {B + 0x10, B + 0x18, 0},
         std::nullopt,
         true,
         {{B + 0x1C, v0, B + 0x08, B + 0x04, B + 0x0C, {B + 0x10, B + 0x18}},
          {B + 0x1C, v0, B + 0x08, B + 0x04, B + 0x14, {B + 0x10, B + 0x18}}}},
        {"table_followed_by_another_ends_there",
         B,
         {lui(t0, 0x8000), addu(t0, t0, v0), lw(t0, 0x30, t0), jr(t0), nop, lui(t1, 0x8000), addu(t1, t1, v1),
          lw(t1, 0x38, t1), jr(t1), nop, jr(ra), nop},
         {B + 0x28, B + 0x10, B + 0x24, B + 0x14, B + 0x00, 0},
         std::nullopt,
         true,
         {{B + 0x30, v0, B + 0x08, B + 0x04, B + 0x0C, {B + 0x28, B + 0x10}},
          {B + 0x38, v1, B + 0x1C, B + 0x18, B + 0x20, {B + 0x24, B + 0x14, B + 0x00}}}},
        // The GOT lies right after the code (G = B + 0x20); its entry at
        // offset 8 holds 0x1C, so the table is at 0x10 + 0x1C + B, and its
        // words are targets minus G.
        {"got_table_with_a_got_address",
         B,
         {lw(t0, 8, gp), addu(t0, t0, v0), lw(t0, 0x10, t0), addu(t0, t0, gp), jr(t0), nop, jr(ra), nop},
         {0, 0, 0x1C, 0xFFFFFFF8, 0xFFFFFFF4, 0},
         B + 0x20,
         true,
         {{B + 0x2C, v0, B + 0x08, B + 0x04, B + 0x10, {B + 0x18, B + 0x14}, 8u}}},
        {"got_table_needs_a_got_address",
         B,
         {lw(t0, 8, gp), addu(t0, t0, v0), lw(t0, 0x10, t0), addu(t0, t0, gp), jr(t0), nop, jr(ra), nop},
         {0, 0, 0x1C, 0xFFFFFFF8, 0xFFFFFFF4, 0},
         std::nullopt,
         true,
         {}},
        {"addu_with_zero_copies_the_state",
         B,
         {lui(t0, 0x8000), addu(t0, t0, v0), lw(t0, 0x1C, t0), addu(t1, t0, zero), jr(t1), nop, jr(ra)},
         {B + 0x18, 0},
         std::nullopt,
         true,
         {{B + 0x1C, v0, B + 0x08, B + 0x04, B + 0x10, {B + 0x18}}}},
        {"or_with_zero_copies_the_state",
         B,
         {lui(t0, 0x8000), addu(t0, t0, v0), lw(t0, 0x1C, t0), or_(t1, zero, t0), jr(t1), nop, jr(ra)},
         {B + 0x18, 0},
         std::nullopt,
         true,
         {{B + 0x1C, v0, B + 0x08, B + 0x04, B + 0x10, {B + 0x18}}}},
        // The ROM bytes end while every word so far was a target: the table
        // ends with them, also when they cut its next word.
        {"table_ending_with_the_rom_ends_there",
         B,
         {lui(at, 0x8000), addu(at, at, v0), lw(at, 0x1C, at), jr(at), nop, jr(ra), nop},
         {B + 0x14, B + 0x10},
         std::nullopt,
         true,
         {{B + 0x1C, v0, B + 0x08, B + 0x04, B + 0x0C, {B + 0x14, B + 0x10}}}},
        {"table_cut_by_the_end_of_the_rom_ends_before_the_cut_word",
         B,
         {lui(at, 0x8000), addu(at, at, v0), lw(at, 0x1C, at), jr(at), nop, jr(ra), nop},
         {B + 0x14, B + 0x10, B + 0x10},
         std::nullopt,
         true,
         {{B + 0x1C, v0, B + 0x08, B + 0x04, B + 0x0C, {B + 0x14, B + 0x10}}},
         "",
         2},
        // Loaded from outside every section's bytes: not a table the
        // program carries, so the jr calls what it loads.
        {"table_beyond_every_section_is_no_table",
         B,
         {lui(t0, 0x8010), addu(t0, t0, v0), lw(t0, 0, t0), jr(t0), nop},
         {},
         std::nullopt,
         true,
         {}},
        {"table_below_the_section_is_no_table",
         B,
         {lui(t0, 0x7FFF), addu(t0, t0, v0), lw(t0, 0x10, t0), jr(t0), nop},
         {},
         std::nullopt,
         true,
         {}},
        // A table of function pointers: its first word is no instruction of
        // the function, so the jr is a call through the loaded pointer.
        {"table_of_function_pointers_is_no_table",
         B,
         {lui(t0, 0x8000), addu(t0, t0, v0), lw(t0, 0x1C, t0), jr(t0), nop, jr(ra), nop},
         {B + 0x100, B + 0x10, 0},
         std::nullopt,
         true,
         {}},
        // .text at B, a .bss of 0x100 bytes after it, .rodata linked after
        // the .bss: its bytes follow the code's in the ROM bytes at 0x1C,
        // not at the linked distance 0x11C.
        {"table_in_another_section_is_read_from_that_sections_bytes",
         B,
         {lui(t0, 0x8000), addu(t0, t0, v0), lw(t0, 0x120, t0), jr(t0), nop, jr(ra), nop},
         {},
         std::nullopt,
         true,
         {{B + 0x120, v0, B + 0x08, B + 0x04, B + 0x0C, {B + 0x14, B + 0x10}, std::nullopt, 2, 0x1C + 4}},
         "",
         0,
         {{B + 0x1C, {}, 0x100}, {B + 0x11C, {0x12345678, B + 0x14, B + 0x10, 0}}}},
        // Two sections linked at one address (objects linked at 0 each, say):
        // the relocations that form the table's address say which holds it.
        {"relocations_name_the_section_that_holds_the_table",
         B,
         {lui(t0, 0x8001), addu(t0, t0, v0), lw(t0, 4, t0), jr(t0), nop, jr(ra), nop},
         {},
         std::nullopt,
         true,
         {{0x80010004, v0, B + 0x08, B + 0x04, B + 0x0C, {B + 0x10, B + 0x18}, std::nullopt, 2, 0x1C + 0xC + 4}},
         "",
         0,
         {{0x80010000, {0, B + 0x14, 0}}, {0x80010000, {0, B + 0x10, B + 0x18, 0}}},
         {{0, 5, 2, 4}, {2, 6, 2, 4}}},
        {"table_in_zero_filled_memory_is_no_table",
         B,
         {lui(t0, 0x8001), addu(t0, t0, v0), lw(t0, 0, t0), jr(t0), nop, jr(ra), nop},
         {},
         std::nullopt,
         true,
         {},
         "",
         0,
         {{0x80010000, {}, 0x40}},
         {{0, 5, 1, 0}, {2, 6, 1, 0}}},
        {"got_entry_beyond_the_rom_fails",
         B,
         {lw(t0, 0x100, gp), addu(t0, t0, v0), lw(t0, 0x10, t0), addu(t0, t0, gp), jr(t0), nop},
         {0},
         B + 0x18,
         false,
         {},
         "GOT entry 0x100 of the jump table for instruction at 0x80000010 lies past the end"},
        {"negative_stack_store_fails",
         B,
         {sw(t0, -4, sp), jr(ra), nop},
         {},
         std::nullopt,
         false,
         {},
         "Negative offset for sw to stack: -4"},
        {"unaligned_stack_load_fails",
         B,
         {lw(t0, 6, sp), jr(ra), nop},
         {},
         std::nullopt,
         false,
         {},
         "Invalid alignment on offset for lw from stack: 6"},
    };
    return all;
}

class jump_tables : public testing::TestWithParam<Case> {};

TEST_P(jump_tables, analysis_finds_the_tables_the_rules_call_for) {
    const Case& c = GetParam();
    ProgramBuilder builder(c.base);
    builder.add_function(c.name, c.code);
    builder.add_data(c.data);
    Pellarin::RecompProgram& program = builder.program();
    program.sections[0].got_address = c.got_address;
    for (const DataSection& data : c.sections) {
        Pellarin::RecompSection section;
        section.rom_address = static_cast<std::uint32_t>(program.rom.size());
        section.ram_address = data.ram;
        section.size = static_cast<std::uint32_t>(4 * data.words.size());
        section.bss_size = data.bss_size;
        section.relocatable = true;
        for (const std::uint32_t w : data.words) {
            for (int shift = 24; shift >= 0; shift -= 8)
                program.rom.push_back(static_cast<std::uint8_t>(w >> shift));
        }
        program.sections.push_back(section);
    }
    for (const CodeReloc& r : c.relocs) {
        Pellarin::RecompReloc reloc;
        reloc.address = c.base + 4 * r.at;
        reloc.type = r.type;
        reloc.target_section = r.target;
        reloc.target_offset = r.offset;
        program.sections[0].relocations.push_back(reloc);
    }
    program.rom.resize(program.rom.size() - c.cut);

    Pellarin::configure_instruction_decoder();
    std::vector<Pellarin::Instruction> instructions;
    for (std::size_t i = 0; i < c.code.size(); ++i)
        instructions.push_back(Pellarin::decode_instruction(c.code[i], c.base + 4 * static_cast<std::uint32_t>(i)));

    std::vector<Pellarin::JumpTable> tables;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = Pellarin::analyze_function(program, program.functions[0], instructions, tables);
    const std::string messages = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();

    ASSERT_EQ(ok, c.ok) << messages;
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    if (!ok) return;
    EXPECT_EQ(Pellarin::check_jump_tables(program, program.functions[0], tables), "");
    ASSERT_EQ(tables.size(), c.tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const Pellarin::JumpTable& t = tables[i];
        const ExpectedTable& e = c.tables[i];
        SCOPED_TRACE("table " + std::to_string(i));
        EXPECT_EQ(t.table_address, e.table_address);
        EXPECT_EQ(t.index_register, e.index_register);
        EXPECT_EQ(t.lw_address, e.lw_address);
        EXPECT_EQ(t.addu_address, e.addu_address);
        EXPECT_EQ(t.jr_address, e.jr_address);
        EXPECT_EQ(t.entries, e.entries);
        EXPECT_EQ(t.got_offset, e.got_offset);
        EXPECT_EQ(t.rom_address, e.rom_address.value_or(e.table_address - c.base));
        EXPECT_EQ(t.section_index, e.section);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, jump_tables, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The check after the analysis names a table that breaks a promise.
TEST(jump_tables_check, names_a_table_that_breaks_a_promise) {
    ProgramBuilder builder(B);
    builder.add_function("f", {lui(t0, 0x8000), addu(t0, t0, v0), lw(t0, 0x18, t0), jr(t0), nop, jr(ra)});
    builder.add_data({B + 0x14});
    const Pellarin::RecompProgram& program = builder.program();
    const Pellarin::JumpTable good{B + 0x18, v0, 0x18, B + 0x08, B + 0x04, B + 0x0C, 0, std::nullopt, {B + 0x14}};
    EXPECT_EQ(Pellarin::check_jump_tables(program, program.functions[0], std::vector{good}), "");

    struct Row {
        const char* name;
        void (*change)(Pellarin::JumpTable&);
        const char* problem;
    };
    const Row rows[] = {
        {"no entries", [](Pellarin::JumpTable& t) { t.entries.clear(); }, "has no entries"},
        {"beyond the rom", [](Pellarin::JumpTable& t) { t.entries.push_back(B + 0x14); }, "lies beyond the ROM bytes"},
        {"target outside", [](Pellarin::JumpTable& t) { t.entries[0] = B + 0x18; }, "has a target outside"},
        {"unaligned target", [](Pellarin::JumpTable& t) { t.entries[0] = B + 0x12; }, "has a target outside"},
        {"jr outside", [](Pellarin::JumpTable& t) { t.jr_address = B + 0x18; }, "is used from outside"},
    };
    for (const Row& row : rows) {
        Pellarin::JumpTable bad = good;
        row.change(bad);
        EXPECT_NE(Pellarin::check_jump_tables(program, program.functions[0], std::vector{bad}).find(row.problem),
                  std::string::npos)
            << row.name;
    }
    Pellarin::JumpTable later = good;
    Pellarin::JumpTable earlier = good;
    earlier.table_address -= 4;
    earlier.rom_address -= 4;
    earlier.entries = {B};
    EXPECT_NE(
        Pellarin::check_jump_tables(program, program.functions[0], std::vector{later, earlier}).find("out of order"),
        std::string::npos);
}

} // namespace
