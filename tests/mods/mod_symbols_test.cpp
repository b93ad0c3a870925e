// "mod_syms.bin" with "mod_binary.bin": every row writes a symbol file with
// SymsBuilder and checks the result code, the exact text on standard output
// (the format's fixed messages) and, on failure, that the program is empty.

#include "drummet/mod_symbols.h"
#include "syms_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using drummet::ModSymbolsResult;
using Pellarin::RecompProgram;
using syms_test::SymsBuilder;
using syms_test::SymsReloc;
using syms_test::SymsSection;

// A relocation whose target-section field equals this ROM address is looked up in the base-section
// map that run_rows builds. Here it resolves to base_section_index. A ROM value not in the map,
// such as 0x000B0000, is refused as matching no original section.
constexpr std::uint32_t base_section_rom = 0x000A0000;
// The index the map pairs with base_section_rom. Rows expect it back as the relocation's
// target_section.
constexpr std::uint16_t base_section_index = 7;

// The two inputs parse_mod_symbols takes: the symbol file's bytes, and the code bytes that its
// sections and functions point into.
struct Files {
    std::vector<std::uint8_t> symbols;
    std::vector<std::uint8_t> binary;
};

// 64 bytes, byte i holding i.
std::vector<std::uint8_t> counting_binary(std::size_t size = 64) {
    // The rows expect a word read at offset o to hold bytes o+3 down to o, high to low. At offset
    // 8 that is 0x0B0A0908. Sizes used stay at or under 64, so no byte wraps.
    std::vector<std::uint8_t> binary(size);
    for (std::size_t i = 0; i < size; ++i)
        binary[i] = static_cast<std::uint8_t>(i);
    return binary;
}

// The symbol file is built from the builder when the row runs. The binary is taken by value and
// moved in.
Files files(const SymsBuilder& builder, std::vector<std::uint8_t> binary = counting_binary()) {
    return {builder.build(), std::move(binary)};
}

// One 64-byte section at ROM 0, linked at 0x80100000, with one function of
// two words at offset 8.
SymsBuilder one_section() {
    SymsBuilder builder;
    // Fields in order are flags, ROM (the file offset in the binary), RAM address, size, bss size,
    // functions as {offset, size}, and relocations. The function covers binary bytes 8 to 15, at
    // RAM 0x80100008.
    builder.sections.push_back({0, 0, 0x80100000, 64, 16, {{8, 8}}, {}});
    return builder;
}

SymsBuilder with_flags(std::uint32_t flags) {
    SymsBuilder builder = one_section();
    // Only the low two bits count. 1 (fixed address alone) and 2 (globally loaded alone) are
    // refused, 3 is taken, and 0xFFFFFFFC reads as no flags at all.
    builder.sections[0].flags = flags;
    return builder;
}

SymsBuilder with_reloc(std::uint32_t target_section, std::uint32_t value = 0x10) {
    SymsBuilder builder = one_section();
    // Relocation fields are offset in the section, type, value and target section. At offset 8 it
    // patches RAM 0x80100008. The value becomes the target offset, or for import and event targets
    // the symbol index.
    builder.sections[0].relocs.push_back({0x8, 5, value, target_section});
    return builder;
}

SymsBuilder with_dependency_name(std::uint32_t start, std::uint32_t size) {
    SymsBuilder builder;
    builder.strings = "abcdefgh";
    // The 8 bytes of strings are a multiple of 4, and the dependency's name is the slice {start,
    // size}. Start 8 with size 0 is the empty name at the very end. Start 8 size 1, and start
    // 0xFFFFFFFF size 2 (whose 32-bit end wraps to 1), must both be refused.
    builder.dependencies.push_back({start, size});
    return builder;
}

// Two functions, for tables that name function indices.
SymsBuilder two_functions() {
    SymsBuilder builder = one_section();
    // A one-word function at offset 16 of the same section. Index 1 is then valid and index 2 is
    // the first past the list.
    builder.sections[0].functions.push_back({16, 4});
    return builder;
}

// Cuts a built file to a chosen length, or pads it with zeros, to reach the size checks.
std::vector<std::uint8_t> resized(std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// What a refused parse must leave: every table empty and skip_reference_validation set. run_rows
// plants a dependency and clears that flag first, so passing shows the parser reset the program. A
// Good parse of an empty file also passes it.
bool is_empty(const RecompProgram& program) {
    return program.sections.empty() && program.functions.empty() && program.functions_by_ram.empty() &&
           program.dependencies.empty() && program.imports.empty() && program.dependency_events.empty() &&
           program.replacements.empty() && program.exports.empty() && program.callbacks.empty() &&
           program.events.empty() && program.hooks.empty() && program.skip_reference_validation;
}

// make builds the inputs only when the row runs. result and output are the exact code and standard
// output expected. check, if set, inspects the program only after a Good parse.
struct Row {
    const char* name;
    std::function<Files()> make;
    ModSymbolsResult result;
    std::string output;
    std::function<void(const RecompProgram&)> check = nullptr;
};

// The shared tail of the message for a name running past the string data. Rows append the total
// size, 8 here.
const std::string name_beyond = "which extend beyond the string data's total size of";

const std::vector<Row>& rows() {
    // Built on the first call and kept for the process. The lambdas capture nothing, so they
    // outlive the call.
    static const std::vector<Row> table = {
        // Size, magic and version.
        {"empty 52-byte file", [] { return files(SymsBuilder{}); }, ModSymbolsResult::Good, "",
         [](const RecompProgram& p) { EXPECT_TRUE(is_empty(p)); }},
        {"one byte more than the tables",
         [] {
             auto bytes = SymsBuilder{}.build();
             // An empty file is 52 bytes of header. A single trailing byte past the tables it
             // declares is refused, with no printed line.
             bytes.push_back(0);
             return Files{bytes, {}};
         },
         ModSymbolsResult::InvalidSymbols, ""},
        {"12 bytes with magic and version",
         [] {
             // 12 bytes keep the magic and version, so the file is recognised but too short. The
             // result is InvalidSymbols, not NotASymbolFile.
             return Files{resized(SymsBuilder{}.build(), 12), {}};
         },
         ModSymbolsResult::InvalidSymbols, ""},
        {"51 bytes with magic and version",
         [] {
             return Files{resized(SymsBuilder{}.build(), 51), {}};
         },
         ModSymbolsResult::InvalidSymbols, ""},
        {"11 bytes",
         [] {
             // One byte short of the magic and version, so the file is not recognised at all.
             return Files{resized(SymsBuilder{}.build(), 11), {}};
         },
         ModSymbolsResult::NotASymbolFile, ""},
        {"wrong magic",
         [] {
             auto bytes = SymsBuilder{}.build();
             // Byte 7 lies within the magic. Changing it alone yields NotASymbolFile.
             bytes[7] = 'Z';
             return Files{bytes, {}};
         },
         ModSymbolsResult::NotASymbolFile, ""},
        {"version 2",
         [] {
             SymsBuilder builder;
             // A correct magic with version 2 gets its own code, distinct from a damaged file.
             builder.version = 2;
             return files(builder);
         },
         ModSymbolsResult::UnsupportedVersion, ""},

        // String data.
        {"string data size 6",
         [] {
             SymsBuilder builder;
             builder.strings = "abcdefgh";
             // The builder writes 8 bytes of strings but declares 6. The size fails the 4-byte
             // rule, and this fault prints a line.
             builder.string_data_size = 6;
             return files(builder);
         },
         ModSymbolsResult::InvalidSymbols, "String data size of 6 is not a multiple of 4\n"},
        {"string data larger than the file",
         [] {
             SymsBuilder builder;
             builder.strings = "abcdefgh";
             // Declares 12 bytes of strings where 8 are written, so the data runs past the file.
             // It is refused without a printed line, and the reason goes only to the fault text.
             builder.string_data_size = 12;
             return files(builder);
         },
         ModSymbolsResult::InvalidSymbols, ""},
        {"empty name at the end of the string data", [] { return files(with_dependency_name(8, 0)); },
         ModSymbolsResult::Good, "",
         [](const RecompProgram& p) { EXPECT_EQ(p.dependencies, std::vector<std::string>{""}); }},
        {"name one byte past the string data", [] { return files(with_dependency_name(8, 1)); },
         ModSymbolsResult::InvalidSymbols, "Dependency 0 has a name start of 8 and size of 1, " + name_beyond + " 8\n"},
        {"name whose end passes 32 bits", [] { return files(with_dependency_name(0xFFFFFFFF, 2)); },
         ModSymbolsResult::InvalidSymbols,
         "Dependency 0 has a name start of 4294967295 and size of 2, " + name_beyond + " 8\n"},

        // Sections.
        {"section flags 1", [] { return files(with_flags(1)); }, ModSymbolsResult::InvalidSymbols,
         "Fixed address sections that aren't globally loaded aren't currently supported\n"},
        {"section flags 2", [] { return files(with_flags(2)); }, ModSymbolsResult::InvalidSymbols,
         "A globally loaded section must have a fixed address\n"},
        {"section flags 3", [] { return files(with_flags(3)); }, ModSymbolsResult::Good, "",
         [](const RecompProgram& p) { EXPECT_TRUE(p.sections[0].fixed_address && p.sections[0].globally_loaded); }},
        {"section flags 0 with the bits above bit 1 set", [] { return files(with_flags(0xFFFFFFFC)); },
         ModSymbolsResult::Good, "",
         [](const RecompProgram& p) { EXPECT_FALSE(p.sections[0].fixed_address || p.sections[0].globally_loaded); }},
        {"three sections are named by position",
         [] {
             SymsBuilder builder;
             for (std::uint32_t i = 0; i < 3; ++i)
                 builder.sections.push_back({0, 16 * i, 0x80100000 + 0x100 * i, 16, 0, {{0, 4}}, {}});
             return files(builder);
         },
         ModSymbolsResult::Good, "",
         [](const RecompProgram& p) {
             // Sections are named by position as "mod_section_N". A flags value of 0 leaves them
             // relocatable.
             ASSERT_EQ(p.sections.size(), 3u);
             EXPECT_EQ(p.sections[0].name, "mod_section_0");
             EXPECT_EQ(p.sections[2].name, "mod_section_2");
             EXPECT_TRUE(p.sections[2].relocatable);
             ASSERT_EQ(p.functions.size(), 3u);
             EXPECT_EQ(p.functions[2].section_index, 2u);
             EXPECT_EQ(p.functions[2].rom_address, 32u);
             EXPECT_EQ(p.functions[2].words, std::vector<std::uint32_t>{0x23222120}); // as stored, not swapped
         }},
        {"function records past the end",
         [] {
             auto bytes = one_section().build();
             // The first section record starts right after the 52-byte header. Its word 20 bytes
             // in is the function count, as the message shows. Raising it to 3 with one record
             // written runs past the file.
             syms_test::set_u32(bytes, 52 + 20, 3);
             return Files{bytes, counting_binary()};
         },
         ModSymbolsResult::InvalidSymbols, "Failed to read funcs (count: 3)\n"},
        {"relocation records past the end",
         [] {
             auto bytes = one_section().build();
             // The word 24 bytes into the section record is its relocation count. A count of 2
             // with none written runs past the end.
             syms_test::set_u32(bytes, 52 + 24, 2);
             return Files{bytes, counting_binary()};
         },
         ModSymbolsResult::InvalidSymbols, "Failed to read relocs (count: 2)\n"},
        {"function at an odd file offset",
         [] {
             SymsBuilder builder = one_section();
             // Moving the section to ROM 2 puts function 0 at file offset 2 + 8 = 10, which is not
             // a multiple of 4.
             builder.sections[0].rom = 2;
             return files(builder);
         },
         ModSymbolsResult::InvalidSymbols, "Function 0 in section 0 file offset is not a multiple of 4\n"},
        {"function size not a multiple of 4",
         [] {
             SymsBuilder builder = two_functions();
             // Function 1, at offset 16, now claims 6 bytes: one and a half words.
             builder.sections[0].functions[1].size = 6;
             return files(builder);
         },
         ModSymbolsResult::InvalidSymbols, "Function 1 in section 0 size is not a multiple of 4\n"},

        // Relocation targets.
        {"local section past the sections", [] { return files(with_reloc(0x80000001)); },
         ModSymbolsResult::InvalidSymbols, "Reloc 0 in section 0 references local section 1, but only 1 exist\n"},
        {"local section from the low 16 bits only", [] { return files(with_reloc(0x80010000)); },
         ModSymbolsResult::Good, "",
         [](const RecompProgram& p) {
             // 0x80010000 has the top bit set and 0 in its low 16 bits, so the 1 in bit 16 is
             // ignored and section 0 is chosen. By contrast, 0x80000001 names section 1 and is
             // refused.
             const auto& reloc = p.sections[0].relocations.at(0);
             EXPECT_EQ(reloc.target_section, 0);
             EXPECT_EQ(reloc.target_offset, 0x10u);
             // Section RAM plus relocation offset: 0x80100000 + 8. Local targets are not
             // references.
             EXPECT_EQ(reloc.address, 0x80100008u);
             EXPECT_EQ(reloc.type, 5);
             EXPECT_FALSE(reloc.reference);
         }},
        {"base section by ROM address", [] { return files(with_reloc(base_section_rom, 0x44)); },
         ModSymbolsResult::Good, "",
         [](const RecompProgram& p) {
             // The ROM address found in the map gives index 7. The value 0x44 stays as the target
             // offset, and the relocation is marked as a reference.
             const auto& reloc = p.sections[0].relocations.at(0);
             EXPECT_EQ(reloc.target_section, base_section_index);
             EXPECT_EQ(reloc.target_offset, 0x44u);
             EXPECT_TRUE(reloc.reference);
         }},
        {"unknown base section", [] { return files(with_reloc(0x000B0000)); }, ModSymbolsResult::InvalidSymbols,
         "Reloc 0 in section 0 has a target section vrom (000B0000) that doesn't match any original section\n"},

        // Exports and names.
        {"one function exported twice",
         [] {
             SymsBuilder builder = two_functions();
             // Function 0 is exported as alpha and later as beta. The message names both in file
             // order; gamma, on function 1, plays no part.
             builder.exports = {{0, builder.name("alpha")}, {1, builder.name("gamma")}, {0, builder.name("beta")}};
             return files(builder);
         },
         ModSymbolsResult::InvalidSymbols, "Function 0 is exported twice (alpha and beta)\n"},
        {"export of a function past the list",
         [] {
             SymsBuilder builder = two_functions();
             // Index 2 is one past the two functions from two_functions.
             builder.exports = {{2, builder.name("alpha")}};
             return files(builder);
         },
         ModSymbolsResult::InvalidSymbols,
         "Export 0 has a function index of 2, but the symbol file only has 2 functions\n"},
        {"two dependencies of one name",
         [] {
             SymsBuilder builder;
             // A repeated dependency name is merged into one entry, not refused.
             builder.dependencies = {builder.name("core"), builder.name("core")};
             return files(builder);
         },
         ModSymbolsResult::Good, "",
         [](const RecompProgram& p) { EXPECT_EQ(p.dependencies, std::vector<std::string>{"core"}); }},
        {"import of a dependency past the list",
         [] {
             SymsBuilder builder;
             builder.dependencies = {builder.name("core")};
             // The import names dependency 1, but only index 0 exists.
             builder.imports = {{builder.name("f"), 1}};
             return files(builder);
         },
         ModSymbolsResult::InvalidSymbols,
         "Import 0 belongs to dependency 1, but only 1 dependencies were specified\n"},
        {"callback on a dependency event past the list",
         [] {
             SymsBuilder builder = one_section();
             builder.dependencies = {builder.name("core")};
             builder.dependency_events = {{builder.name("tick"), 0}};
             // A callback is {dependency event index, function index}. Event index 1 is past the
             // single event.
             builder.callbacks = {{1, 0}};
             return files(builder);
         },
         ModSymbolsResult::InvalidSymbols,
         "Callback 0 is connected to dependency event 1, but only 1 dependency events were specified\n"},
        {"callback of a function past the list",
         [] {
             SymsBuilder builder = one_section();
             builder.dependencies = {builder.name("core")};
             builder.dependency_events = {{builder.name("tick"), 0}};
             // Here the event is valid, but function 1 is past the one function of one_section.
             builder.callbacks = {{0, 1}};
             return files(builder);
         },
         ModSymbolsResult::InvalidSymbols, "Callback 0 uses function 1, but only 1 functions were specified\n"},
        {"import table past the end",
         [] {
             auto bytes = SymsBuilder{}.build();
             // The header word at byte 20 is the import count. An empty file holds no room for
             // even one import record.
             syms_test::set_u32(bytes, 20, 1);
             return Files{bytes, {}};
         },
         ModSymbolsResult::InvalidSymbols, "Failed to read imports (count: 1)\n"},

        // Binary bounds.
        {"function ending at the end of the binary", [] { return files(one_section(), counting_binary(64)); },
         ModSymbolsResult::Good, "",
         [](const RecompProgram& p) {
             // The 64-byte section fills the 64-byte binary exactly. Function 0 sits at 0x80100000
             // + 8 and reads bytes 8 to 15.
             ASSERT_EQ(p.functions.size(), 1u);
             EXPECT_EQ(p.functions[0].ram_address, 0x80100008u);
             EXPECT_EQ(p.functions[0].words, (std::vector<std::uint32_t>{0x0B0A0908, 0x0F0E0D0C}));
             // functions_at looks functions up by RAM address. The one at 0x80100008 is index 0.
             EXPECT_EQ(std::vector<std::size_t>(p.functions_at(0x80100008).begin(), p.functions_at(0x80100008).end()),
                       std::vector<std::size_t>{0});
         }},
        {"function one byte past the binary",
         [] {
             SymsBuilder builder;
             builder.sections.push_back({0, 0, 0x80100000, 16, 0, {{8, 8}}, {}});
             // Both the section and its function reach byte 15, one past a 15-byte binary. This
             // row expects no printed line.
             return files(builder, counting_binary(15));
         },
         ModSymbolsResult::OutsideBinary, ""},
    };
    return table;
}

void run_rows(const std::vector<Row>& table) {
    // Every row parses against the same one-entry map, from base_section_rom to
    // base_section_index.
    const drummet::BaseSectionMap base_sections{{base_section_rom, base_section_index}};
    for (const Row& row : table) {
        // Names the row in any failure, since all rows share one test.
        SCOPED_TRACE(row.name);
        const Files input = row.make();
        RecompProgram program;
        // Planted state the parser must clear. is_empty later shows that a refused parse left
        // nothing behind.
        program.add_dependency("left over");
        program.skip_reference_validation = false;
        // A stale fault, which a Good parse must empty.
        std::string fault = "left over";
        // Capture starts just before the parse, so only the parser's lines are compared.
        testing::internal::CaptureStdout();
        const ModSymbolsResult result =
            drummet::parse_mod_symbols(input.symbols, input.binary, base_sections, program, fault);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.output);
        EXPECT_EQ(result, row.result);
        // The load report gets the printed line, or a line of its own where
        // none is printed.
        if (row.result == ModSymbolsResult::Good) {
            EXPECT_EQ(fault, "");
        } else if (!row.output.empty()) {
            EXPECT_EQ(fault + "\n", row.output);
        } else {
            EXPECT_NE(fault, "");
        }
        // Whatever stage refused the file, no partial tables may remain.
        if (row.result != ModSymbolsResult::Good) {
            EXPECT_TRUE(is_empty(program));
        }
        // Checks run only on a Good result. A row that wrongly fails is then reported by the
        // result comparison, not by checks reading an empty program.
        if (row.check && result == ModSymbolsResult::Good) row.check(program);
    }
}

// Every row of the main table runs in one test, and SCOPED_TRACE tells them apart.
TEST(mod_symbols, each_row_gives_its_result_output_and_program) { run_rows(rows()); }

// Merged dependencies and skipped dependency events leave file positions and
// recorded entries out of step; every index must still land on the entry the
// file meant, or the file is refused. Replacement and hook function indices,
// and import and event indices of relocations, are checked too: link
// resolution indexes with all of them.
TEST(mod_symbols, indices_name_recorded_entries_or_the_file_is_refused) {
    const std::vector<Row> table = {
        {"import and dependency event after a merged dependency",
         [] {
             SymsBuilder builder = one_section();
             // File dependencies 0 and 1 are both "a" and merge. File index 2, "b", is recorded at
             // 1.
             builder.dependencies = {builder.name("a"), builder.name("a"), builder.name("b")};
             // from_b names file dependency 2 and is recorded with 1. from_a names file 1, the
             // merged copy of "a", and is recorded with 0.
             builder.imports = {{builder.name("from_b"), 2}, {builder.name("from_a"), 1}};
             // Events map their dependencies the same way. The two "tick" events stay apart
             // because they belong to different dependencies.
             builder.dependency_events = {{builder.name("tick"), 2}, {builder.name("tick"), 1}};
             // The callback names file event 1. It stays at 1, since no event merged.
             builder.callbacks = {{1, 0}};
             return files(builder);
         },
         ModSymbolsResult::Good, "",
         [](const RecompProgram& p) {
             EXPECT_EQ(p.dependencies, (std::vector<std::string>{"a", "b"}));
             ASSERT_EQ(p.imports.size(), 2u);
             EXPECT_EQ(p.imports[0].dependency_index, 1u);
             EXPECT_EQ(p.imports[1].dependency_index, 0u);
             ASSERT_EQ(p.dependency_events.size(), 2u);
             EXPECT_EQ(p.dependency_events[0].dependency_index, 1u);
             EXPECT_EQ(p.dependency_events[1].dependency_index, 0u);
             ASSERT_EQ(p.callbacks.size(), 1u);
             EXPECT_EQ(p.callbacks[0].dependency_event_index, 1u);
         }},
        {"callback after a merged dependency event",
         [] {
             SymsBuilder builder = one_section();
             builder.dependencies = {builder.name("a")};
             // The two "tick" events of dependency 0 merge. "tock", file index 2, is recorded at
             // 1, so the callback's 2 must become 1.
             builder.dependency_events = {
                 {builder.name("tick"), 0}, {builder.name("tick"), 0}, {builder.name("tock"), 0}};
             builder.callbacks = {{2, 0}};
             return files(builder);
         },
         ModSymbolsResult::Good, "",
         [](const RecompProgram& p) {
             ASSERT_EQ(p.dependency_events.size(), 2u);
             EXPECT_EQ(p.dependency_events[1].name, "tock");
             EXPECT_EQ(p.callbacks.at(0).dependency_event_index, 1u);
         }},
        {"callback on a skipped dependency event",
         [] {
             SymsBuilder builder = one_section();
             builder.dependencies = {builder.name("a")};
             // "lost" names dependency 5 of one. The file is refused only because a callback
             // points at that event.
             builder.dependency_events = {{builder.name("tick"), 0}, {builder.name("lost"), 5}};
             builder.callbacks = {{1, 0}};
             return files(builder);
         },
         ModSymbolsResult::InvalidSymbols,
         "Callback 0 is connected to dependency event 1, which belongs to no specified dependency\n"},
        {"replacement of a function past the list",
         [] {
             SymsBuilder builder = one_section();
             // Replacement fields are function index, target section ROM, target RAM and flags.
             // The second replacement names function 1, while one_section has only function 0.
             builder.replacements = {{0, base_section_rom, 0x80200000, 1}, {1, base_section_rom, 0x80200010, 0}};
             return files(builder);
         },
         ModSymbolsResult::InvalidSymbols, "Replacement 1 uses function 1, but only 1 functions were specified\n"},
        {"hook of a function past the list",
         [] {
             SymsBuilder builder = one_section();
             // Hooks use the same layout. Function 1 is again one past the list.
             builder.hooks = {{1, base_section_rom, 0x80200000, 1}};
             return files(builder);
         },
         ModSymbolsResult::InvalidSymbols, "Hook 0 uses function 1, but only 1 functions were specified\n"},
        {"relocation of an import past the list", [] { return files(with_reloc(0xFFFFFFFE, 0)); },
         ModSymbolsResult::InvalidSymbols, "Reloc 0 in section 0 references import 0, but only 0 imports exist\n"},
        {"relocation of an event past the list",
         [] {
             // 0xFFFFFFFD marks an event target. Value 1 is one past the single event "ready".
             SymsBuilder builder = with_reloc(0xFFFFFFFD, 1);
             builder.events = {builder.name("ready")};
             return files(builder);
         },
         ModSymbolsResult::InvalidSymbols, "Reloc 0 in section 0 references event 1, but only 1 events exist\n"},
    };
    run_rows(table);
}

// The recompiler walks a section's relocations in step with its
// instructions, so they must ascend strictly.
TEST(mod_symbols, relocations_out_of_order_are_refused) {
    auto relocs_at = [](std::vector<std::uint32_t> offsets) {
        SymsBuilder builder = one_section();
        for (std::uint32_t offset : offsets)
            builder.sections[0].relocs.push_back({offset, 6, 0, 0x80000000});
        return files(builder);
    };
    const std::vector<Row> table = {
        {"ascending",
         [=] {
             // The last offset, 0x3C, is patched at 0x80100000 + 0x3C.
             return relocs_at({0, 4, 0x3C});
         },
         ModSymbolsResult::Good, "",
         [](const RecompProgram& p) { EXPECT_EQ(p.sections[0].relocations.at(2).address, 0x8010003Cu); }},
        {"descending",
         [=] {
             // The relocation at 4 follows one at 8 and is refused under its index, 2.
             return relocs_at({0, 8, 4});
         },
         ModSymbolsResult::InvalidSymbols,
         "Reloc 2 in section 0 has offset 0x4, which does not follow the previous reloc's offset of 0x8\n"},
        {"repeated",
         [=] {
             // Equal offsets are refused too: each offset must exceed the one before.
             return relocs_at({4, 4});
         },
         ModSymbolsResult::InvalidSymbols,
         "Reloc 1 in section 0 has offset 0x4, which does not follow the previous reloc's offset of 0x4\n"},
    };
    run_rows(table);
}

// Nothing later may read outside "mod_binary.bin" or a section: sections
// must lie in the binary, functions and relocated words in their section,
// with no 32-bit wrap in between.
TEST(mod_symbols, code_outside_its_section_or_the_binary_is_refused) {
    const std::vector<Row> table = {
        {"section ending at the end of the binary", [] { return files(one_section(), counting_binary(64)); },
         ModSymbolsResult::Good, ""},
        {"section one byte past the binary", [] { return files(one_section(), counting_binary(63)); },
         ModSymbolsResult::OutsideBinary,
         "Section 0 (file offset 0x0, size 0x40) extends beyond the binary's size of 63\n"},
        {"function past its section",
         [] {
             SymsBuilder builder = one_section();
             // At 12 bytes the section ends 4 bytes before function 0, which covers bytes 8 to 15.
             builder.sections[0].size = 12;
             return files(builder);
         },
         ModSymbolsResult::OutsideBinary, "Function 0 in section 0 extends beyond the section's size of 0xC\n"},
        {"function whose address wraps",
         [] {
             SymsBuilder builder = one_section();
             builder.sections[0].rom = 8;
             builder.sections[0].size = 8;
             // Offset 0xFFFFFFF8 plus size 8 wraps to 0 in 32 bits, as does file offset 8 +
             // 0xFFFFFFF8. The row still expects a refusal.
             builder.sections[0].functions = {{0xFFFFFFF8, 8}};
             return files(builder);
         },
         ModSymbolsResult::OutsideBinary, "Function 0 in section 0 extends beyond the section's size of 0x8\n"},
        {"relocated word past its section",
         [] {
             SymsBuilder builder = one_section();
             // A word at 0x3D spans 0x3D to 0x40, one byte past the 0x40-byte section.
             builder.sections[0].relocs.push_back({0x3D, 2, 0, 0x80000000});
             return files(builder);
         },
         ModSymbolsResult::OutsideBinary,
         "Reloc 0 in section 0 at offset 0x3D lies beyond the section's size of 0x40\n"},
    };
    run_rows(table);
}

} // namespace

namespace {

TEST(mod_symbols, a_file_with_every_table_fills_the_program) {
    SymsBuilder builder;
    // Section 0 has flags 0, ROM 0, RAM 0x80100000, 32 bytes, 8 bytes of bss, and two-word
    // functions at offsets 0 and 8.
    builder.sections.push_back({0, 0, 0x80100000, 32, 8, {{0, 8}, {8, 8}}, {}});
    // Section 1 has flags 3, ROM 32 and RAM 0x80400000. Its three-word function at offset 4
    // becomes function index 2.
    builder.sections.push_back({3, 32, 0x80400000, 16, 0, {{4, 12}}, {}});
    // Relocations to import 0, event 0 and local section 1 at offset 0x10, placed at ascending
    // offsets 0, 4 and 8.
    builder.sections[0].relocs = {{0, 4, 0, 0xFFFFFFFE}, {4, 5, 0, 0xFFFFFFFD}, {8, 6, 0x10, 0x80000001}};
    builder.dependencies = {builder.name("core")};
    builder.imports = {{builder.name("get_time"), 0}};
    builder.dependency_events = {{builder.name("on_init"), 0}};
    builder.replacements = {{1, base_section_rom, 0x800A0040, 1}};
    // Function 2 is exported as "main", and function 0 under an empty name.
    builder.exports = {{2, builder.name("main")}, {0, builder.name("")}};
    // Dependency event 0 runs function 1.
    builder.callbacks = {{0, 1}};
    builder.events = {builder.name("ready")};
    builder.hooks = {{0, base_section_rom, 0x800A0080, 1}};
    const Files input = files(builder);

    RecompProgram program;
    testing::internal::CaptureStdout();
    // No fault string is passed here, and the base map is given inline.
    const auto result =
        drummet::parse_mod_symbols(input.symbols, input.binary, {{base_section_rom, base_section_index}}, program);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(result, ModSymbolsResult::Good);

    ASSERT_EQ(program.sections.size(), 2u);
    EXPECT_EQ(program.sections[0].bss_size, 8u);
    EXPECT_EQ(program.sections[1].ram_address, 0x80400000u);
    const auto& relocs = program.sections[0].relocations;
    ASSERT_EQ(relocs.size(), 3u);
    // Import targets are recorded as section 0xFFFD and marked as references.
    EXPECT_EQ(relocs[0].target_section, 0xFFFD);
    EXPECT_TRUE(relocs[0].reference);
    // Event targets become 0xFFFC, with the relocation value as the symbol index.
    EXPECT_EQ(relocs[1].target_section, 0xFFFC);
    EXPECT_EQ(relocs[1].symbol_index, 0u);
    EXPECT_EQ(relocs[2].target_section, 1);

    ASSERT_EQ(program.functions.size(), 3u);
    // RAM 0x80400000 + 4 and ROM 32 + 4. Its words come from binary bytes 36 to 47.
    EXPECT_EQ(program.functions[2].ram_address, 0x80400004u);
    EXPECT_EQ(program.functions[2].rom_address, 36u);
    EXPECT_EQ(program.functions[2].words, (std::vector<std::uint32_t>{0x27262524, 0x2B2A2928, 0x2F2E2D2C}));
    // An export gives its function the export's name.
    EXPECT_EQ(program.functions[2].name, "main");
    // exports holds function indices in file order, the empty-named one included.
    EXPECT_EQ(program.exports, (std::vector<std::uint64_t>{2, 0}));

    ASSERT_EQ(program.imports.size(), 1u);
    EXPECT_EQ(program.imports[0].name, "get_time");
    ASSERT_EQ(program.dependency_events.size(), 1u);
    EXPECT_EQ(program.dependency_events[0].name, "on_init");
    ASSERT_EQ(program.callbacks.size(), 1u);
    EXPECT_EQ(program.callbacks[0].function_index, 1u);
    ASSERT_EQ(program.events.size(), 1u);
    EXPECT_EQ(program.events[0].name, "ready");
    ASSERT_EQ(program.replacements.size(), 1u);
    EXPECT_EQ(program.replacements[0].target_function_ram, 0x800A0040u);
    EXPECT_EQ(program.replacements[0].flags, 1u);
    ASSERT_EQ(program.hooks.size(), 1u);
    // Hook and replacement targets keep the ROM and RAM given in the file.
    EXPECT_EQ(program.hooks[0].target_section_rom, base_section_rom);
    EXPECT_EQ(program.hooks[0].target_function_ram, 0x800A0080u);
}

// An export with an empty name still names its function: a second export of
// it is refused like any other.
TEST(mod_symbols, a_function_exported_under_an_empty_name_cannot_be_exported_again) {
    SymsBuilder builder = one_section();
    // Function 0 is exported first under an empty name and then as "again". The empty name still
    // counts as an export.
    builder.exports = {{0, builder.name("")}, {0, builder.name("again")}};
    const Files input = files(builder);
    RecompProgram program;
    testing::internal::CaptureStdout();
    // An empty base map suffices, as no relocation or hook names a base section.
    EXPECT_EQ(drummet::parse_mod_symbols(input.symbols, input.binary, {}, program), ModSymbolsResult::InvalidSymbols);
    // The empty first name leaves nothing between "(" and " and".
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Function 0 is exported twice ( and again)\n");
}

} // namespace
