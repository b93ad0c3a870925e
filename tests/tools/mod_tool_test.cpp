// cvmod against readelf: what the mod's symbol file says of functions,
// exports, relocations and imports is what readelf (the host's binutils)
// reads from the ELF cvmod was given; the marks of the example mod are the
// values its source writes; ELFs the game cannot run are refused with the
// flag that mends them.

#include "mod_tool/elf_file.h"
#include "mod_tool/mod_from_elf.h"
#include "mod_tool/recompiler_check.h"

#include "drummet/mod_symbols.h"
#include "shell_run.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// readelf -W -S -s -r, parsed.
struct ReadelfSection {
    std::string name, type, flags;
    std::uint32_t address = 0, offset = 0, size = 0;
};
struct ReadelfSymbol {
    std::uint32_t value = 0, size = 0;
    std::string type, binding, index, name;
};
struct ReadelfReloc {
    std::uint32_t offset = 0;
    std::string type, symbol;
};
struct Readelf {
    std::vector<ReadelfSection> sections; // by index
    std::vector<ReadelfSymbol> symbols;
    std::map<std::string, std::vector<ReadelfReloc>> relocations; // by the section they apply to
};

Readelf readelf(const fs::path& elf) {
    Readelf out;
    std::istringstream text(x_test::command_output("readelf -W -S -s -r '" + elf.string() + "'"));
    std::string line, current_relocs;
    while (std::getline(text, line)) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
        if (line.starts_with("Relocation section '")) {
            const std::size_t start = line.find('\'') + 1;
            current_relocs = line.substr(start, line.find('\'', start) - start);
            current_relocs.erase(0, current_relocs.starts_with(".rela") ? 5 : 4);
            continue;
        }
        if (line.starts_with("  [") && line.find(']') != std::string::npos && w.size() >= 7 && w[0] != "[Nr]") {
            // "  [ 1] .text PROGBITS 80200000 000130 000340 00  AX  0   0 16"
            const std::string rest = line.substr(line.find(']') + 1);
            std::istringstream fields(rest);
            std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
            ReadelfSection s;
            if (f.size() >= 6 && f[0] != "NULL") {
                s.name = f[0];
                s.type = f[1];
                s.address = static_cast<std::uint32_t>(std::stoul(f[2], nullptr, 16));
                s.offset = static_cast<std::uint32_t>(std::stoul(f[3], nullptr, 16));
                s.size = static_cast<std::uint32_t>(std::stoul(f[4], nullptr, 16));
                s.flags = f.size() >= 10 ? f[6] : "";
            }
            out.sections.push_back(s);
            continue;
        }
        if (w.size() == 8 && w[0].back() == ':' && std::isdigit(static_cast<unsigned char>(w[0][0]))) {
            out.symbols.push_back({static_cast<std::uint32_t>(std::stoul(w[1], nullptr, 16)),
                                   static_cast<std::uint32_t>(std::stoul(w[2], nullptr, 0)), w[3], w[4], w[6], w[7]});
            continue;
        }
        if (!current_relocs.empty() && w.size() >= 3 && w[2].starts_with("R_MIPS_")) {
            out.relocations[current_relocs].push_back(
                {static_cast<std::uint32_t>(std::stoul(w[0], nullptr, 16)), w[2], w.size() >= 5 ? w[4] : ""});
        }
    }
    return out;
}

struct Made {
    mod_tool::ModFiles files;
    Pellarin::RecompProgram program;
};

Made make_and_read(const fs::path& elf) {
    Made made;
    made.files = mod_tool::mod_from_elf(mod_tool::read_elf(read_bytes(elf)));
    EXPECT_EQ(drummet::parse_mod_symbols(made.files.symbols, made.files.binary, {}, made.program),
              drummet::ModSymbolsResult::Good);
    EXPECT_NO_THROW(mod_tool::check_with_recompiler(made.files));
    return made;
}

const std::map<std::string, std::uint8_t> reloc_numbers = {
    {"R_MIPS_32", 2}, {"R_MIPS_26", 4}, {"R_MIPS_HI16", 5}, {"R_MIPS_LO16", 6}};

struct ElfCase {
    const char* name;
    fs::path elf;
    bool linked; // addresses are the linker's; else sections start at 0
};

void PrintTo(const ElfCase& c, std::ostream* out) { *out << c.name; }

class mod_tool_against_readelf : public ::testing::TestWithParam<ElfCase> {};

// The mod's sections are the ELF's loaded ones with a size, in order; each
// function is a FUNC symbol of an executable one, with its size; the
// exports are the global ones; every relocation the loader applies is kept
// at its place with its type; calls of what the ELF does not define are
// imports; a linked ELF's bytes are copied unchanged.
TEST_P(mod_tool_against_readelf, functions_exports_relocations_and_imports_follow_the_elf) {
    const ElfCase& c = GetParam();
    const Readelf elf = readelf(c.elf);
    ASSERT_FALSE(elf.symbols.empty()) << "readelf read nothing";
    const Made made = make_and_read(c.elf);
    const Pellarin::RecompProgram& program = made.program;
    std::vector<std::string> names;
    std::istringstream name_lines(made.files.names);
    for (std::string line; std::getline(name_lines, line);)
        names.push_back(line);
    EXPECT_TRUE(made.files.names.empty() || made.files.names.back() == '\n') << "the last line ends";
    ASSERT_EQ(names.size(), program.functions.size()) << "one line per function of the symbol file";

    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < elf.sections.size(); ++i) {
        const ReadelfSection& s = elf.sections[i];
        if (s.flags.find('A') != std::string::npos && (s.type == "PROGBITS" || s.type == "NOBITS") && s.size > 0 &&
            s.name != ".cvmod")
            kept.push_back(i);
    }
    ASSERT_EQ(program.sections.size(), kept.size());

    std::set<std::string> undefined;
    for (const ReadelfSymbol& sym : elf.symbols)
        if (sym.index == "UND" || sym.index == "ABS") undefined.insert(sym.name);
    std::set<std::string> events;
    for (const auto& e : program.events)
        events.insert(e.name);

    std::size_t function = 0;
    std::set<std::string> exported, imported;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const ReadelfSection& s = elf.sections[kept[k]];
        const Pellarin::RecompSection& section = program.sections[k];
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.type == "NOBITS" ? section.bss_size : section.size, s.size);
        if (c.linked) {
            EXPECT_EQ(section.ram_address, s.address);
        }
        if (c.linked && s.type != "NOBITS") {
            const Bytes file = read_bytes(c.elf);
            ASSERT_LE(section.rom_address + s.size, made.files.binary.size());
            EXPECT_TRUE(std::equal(file.begin() + s.offset, file.begin() + s.offset + s.size,
                                   made.files.binary.begin() + section.rom_address));
        }

        std::vector<ReadelfSymbol> functions;
        for (const ReadelfSymbol& sym : elf.symbols)
            if (sym.type == "FUNC" && sym.index == std::to_string(kept[k])) functions.push_back(sym);
        std::sort(functions.begin(), functions.end(), [](const auto& a, const auto& b) { return a.value < b.value; });
        for (const ReadelfSymbol& sym : functions) {
            ASSERT_LT(function, program.functions.size());
            const Pellarin::RecompFunction& f = program.functions[function++];
            EXPECT_EQ(f.ram_address - section.ram_address, sym.value - (c.linked ? s.address : 0)) << sym.name;
            EXPECT_EQ(4 * f.words.size(), sym.size) << sym.name;
            EXPECT_EQ(names[function - 1], sym.name) << "mod_names.txt, line " << function;
            if (sym.binding == "GLOBAL") {
                EXPECT_EQ(f.name, sym.name);
                exported.insert(sym.name);
            }
        }

        std::vector<ReadelfReloc> relocs;
        for (const ReadelfReloc& r :
             elf.relocations.count(s.name) ? elf.relocations.at(s.name) : std::vector<ReadelfReloc>{})
            if (reloc_numbers.count(r.type)) relocs.push_back(r);
        std::stable_sort(relocs.begin(), relocs.end(),
                         [](const auto& a, const auto& b) { return a.offset < b.offset; });
        ASSERT_EQ(section.relocations.size(), relocs.size());
        for (std::size_t i = 0; i < relocs.size(); ++i) {
            const Pellarin::RecompReloc& r = section.relocations[i];
            EXPECT_EQ(r.address - section.ram_address, relocs[i].offset - (c.linked ? s.address : 0)) << i;
            EXPECT_EQ(r.type, reloc_numbers.at(relocs[i].type)) << i;
            if (undefined.count(relocs[i].symbol)) {
                const bool event = events.count(relocs[i].symbol) > 0;
                EXPECT_EQ(r.target_section, event ? Pellarin::event_section : Pellarin::import_section) << i;
                if (!event) imported.insert(relocs[i].symbol);
            } else {
                EXPECT_LT(r.target_section, program.sections.size()) << i;
            }
        }
    }
    EXPECT_EQ(function, program.functions.size());
    std::set<std::string> exports;
    for (std::uint64_t e : program.exports)
        exports.insert(program.functions[e].name);
    EXPECT_EQ(exports, exported);
    std::set<std::string> imports;
    for (const auto& i : program.imports)
        imports.insert(i.name);
    EXPECT_EQ(imports, imported);
}

INSTANTIATE_TEST_SUITE_P(
    elves, mod_tool_against_readelf,
    ::testing::Values(ElfCase{"linked_corpus", fs::path(MIPS_MODS_FIXTURES) / "corpus" / "corpus.elf", true},
                      ElfCase{"hook_mod_object", fs::path(MIPS_MODS_FIXTURES) / "testgame_mod" / "hook_mod.o", false},
                      ElfCase{"example_mod_object", fs::path(EXAMPLE_MOD_DIR) / "example_mod.o", false},
                      ElfCase{"function_of_100004_bytes", fs::path(MOD_TOOL_FIXTURES) / "large_function.o", false},
                      // A static function among exported ones, and calls of
                      // __udivdi3 and memcpy, which the runtime provides.
                      ElfCase{"static_function_and_provided_helpers",
                              fs::path(MOD_TOOL_FIXTURES) / "runtime_calls_provided.o", false}),
    [](const ::testing::TestParamInfo<ElfCase>& info) { return std::string(info.param.name); });

std::size_t function_named(const Pellarin::RecompProgram& program, const std::string& name) {
    for (std::size_t i = 0; i < program.functions.size(); ++i)
        if (program.functions[i].name == name) return i;
    ADD_FAILURE() << "no function " << name;
    return 0;
}

// The example mod's marks, as example_mod.c writes them: the replacement and
// the hook of the game's function at 0x80000800 in its section at 0x1000, the
// event, and the callback on that event of the mod itself ("."); the event
// is triggered by the jump at the end of example_on_entry (gcc's tail call).
TEST(mod_tool, the_example_mods_marks_become_its_links) {
    const Made made = make_and_read(fs::path(EXAMPLE_MOD_DIR) / "example_mod.o");
    const Pellarin::RecompProgram& p = made.program;
    ASSERT_EQ(p.replacements.size(), 1u);
    EXPECT_EQ(p.replacements[0].function_index, function_named(p, "example_hookable"));
    EXPECT_EQ(p.replacements[0].target_section_rom, 0x1000u);
    EXPECT_EQ(p.replacements[0].target_function_ram, 0x80000800u);
    EXPECT_EQ(p.replacements[0].flags, 0u);
    ASSERT_EQ(p.hooks.size(), 1u);
    EXPECT_EQ(p.hooks[0].function_index, function_named(p, "example_on_entry"));
    EXPECT_EQ(p.hooks[0].target_section_rom, 0x1000u);
    EXPECT_EQ(p.hooks[0].target_function_ram, 0x80000800u);
    EXPECT_EQ(p.hooks[0].flags, 0u);
    ASSERT_EQ(p.events.size(), 1u);
    EXPECT_EQ(p.events[0].name, "example_block_seen");
    ASSERT_EQ(p.callbacks.size(), 1u);
    EXPECT_EQ(p.callbacks[0].function_index, function_named(p, "example_count_event"));
    const auto& event = p.dependency_events.at(p.callbacks[0].dependency_event_index);
    EXPECT_EQ(event.name, "example_block_seen");
    EXPECT_EQ(p.dependencies.at(event.dependency_index), ".");

    const Readelf elf = readelf(fs::path(EXAMPLE_MOD_DIR) / "example_mod.o");
    const auto& text_relocs = elf.relocations.at(".text");
    const auto trigger = std::find_if(text_relocs.begin(), text_relocs.end(),
                                      [](const ReadelfReloc& r) { return r.symbol == "example_block_seen"; });
    ASSERT_NE(trigger, text_relocs.end());
    const auto& relocs = p.sections[0].relocations;
    const auto kept = std::find_if(relocs.begin(), relocs.end(), [&](const Pellarin::RecompReloc& r) {
        return r.address - p.sections[0].ram_address == trigger->offset;
    });
    ASSERT_NE(kept, relocs.end());
    EXPECT_EQ(kept->target_section, Pellarin::event_section);
    EXPECT_EQ(kept->symbol_index, 0u);
    const Pellarin::RecompFunction& on_entry = p.functions[function_named(p, "example_on_entry")];
    const std::uint32_t index = (kept->address - on_entry.ram_address) / 4;
    ASSERT_LT(index, on_entry.words.size());
    const std::uint32_t word = __builtin_bswap32(on_entry.words[index]);
    EXPECT_EQ(word >> 26, 2u) << "a j, not a jal: the trigger is a tail call";
}

// The committed object is the one its source makes (examples/example_mod/
// build.sh records the source's digest when it builds it).
TEST(mod_tool, the_example_mods_object_follows_its_source) {
    const auto run =
        x_test::run_shell("cd '" + std::string(EXAMPLE_MOD_DIR) + "' && sha256sum -c example_mod.c.sha256");
    EXPECT_EQ(run.status, 0) << run.output << "run examples/example_mod/build.sh";
}

struct Refusal {
    const char* name;
    Bytes elf;
    const char* message;
    const char* not_said = nullptr; // advice that does not apply to this ELF
};

Bytes fixture(const char* name) { return read_bytes(fs::path(MOD_TOOL_FIXTURES) / name); }

Bytes corpus_elf_with(std::size_t at, std::vector<std::uint8_t> bytes, std::size_t keep = 0) {
    Bytes elf = read_bytes(fs::path(MIPS_MODS_FIXTURES) / "corpus" / "corpus.elf");
    std::copy(bytes.begin(), bytes.end(), elf.begin() + static_cast<std::ptrdiff_t>(at));
    if (keep != 0) elf.resize(keep);
    return elf;
}

void PrintTo(const Refusal& r, std::ostream* out) { *out << r.name; }

class mod_tool_refuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(mod_tool_refuses, with_what_to_change) {
    const Refusal& row = GetParam();
    try {
        mod_tool::check_with_recompiler(mod_tool::mod_from_elf(mod_tool::read_elf(row.elf)));
        FAIL() << "accepted";
    } catch (const mod_tool::ModToolError& e) {
        EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
        if (row.not_said != nullptr) {
            EXPECT_EQ(std::string(e.what()).find(row.not_said), std::string::npos) << e.what();
        }
    }
}

// corpus.elf's section headers start at 0xB64 (readelf -h), 17 of them.
INSTANTIATE_TEST_SUITE_P(
    rows, mod_tool_refuses,
    ::testing::Values(
        Refusal{"division_trap", fixture("divide.o"), "trap instruction (teq) at 0x80200004"},
        Refusal{"division_trap_flag", fixture("divide.o"), "-mno-check-zero-division"},
        // "teq zero, zero" after the store: no division, so not that flag.
        Refusal{"null_pointer_store_trap", fixture("null_store.o"),
                "Function clear_flag has a trap instruction (teq) at 0x80200004, which the game cannot run: gcc puts "
                "it where it proved that the code always goes wrong",
                "-mno-check-zero-division"},
        Refusal{"null_pointer_store_trap_fix", fixture("null_store.o"),
                "fix the code, or, for a null pointer access, compile with -fno-isolate-erroneous-paths-dereference"},
        Refusal{"hand_written_trap", fixture("hand_trap.o"),
                "trap instruction (tne) at 0x80200000, which the game cannot run: do not use trap instructions in "
                "assembly",
                "compile with"},
        // Calls that no export of the runtime answers; the game would refuse
        // them at load as imports not found.
        Refusal{"unprovided_gcc_helper", fixture("runtime_calls_muldi3.o"),
                "__muldi3 is a helper of gcc's run-time library that mods are not given: avoid the operation that "
                "makes gcc call it, or write that operation in the mod (called from function scale)"},
        Refusal{"complex_multiplication_helper", fixture("runtime_calls_complex.o"),
                "__mulsc3 is a helper of gcc's run-time library that mods are not given: it multiplies or divides "
                "complex numbers; compile with -fcx-limited-range"},
        Refusal{"c_library_strlen", fixture("runtime_calls_strlen.o"),
                "strlen is a function of the C library, which mods are not given: write strlen in the mod (called "
                "from function name_length)"},
        Refusal{"c_library_sqrtf", fixture("runtime_calls_sqrtf.o"),
                "sqrtf is a function of the C library, which mods are not given: compile with -fno-math-errno and "
                "call __builtin_sqrtf"},
        Refusal{"small_data", fixture("small_data.o"), "compile with -G0"},
        Refusal{"position_independent", fixture("pic.o"), "compile with -mno-abicalls -fno-pic"},
        Refusal{"common_symbol", fixture("common.o"), "compile with -fno-common"},
        // f is at 0x80200000 where an object's layout starts.
        Refusal{"mark_inside_a_function", fixture("bad_mark.o"), "names 0x80200004, which is no function of the mod"},
        // The assembler resolves the branch; the live recompiler has no
        // label in the middle of another function.
        Refusal{"branch_into_another_function", fixture("branch_out.o"),
                "The live recompiler cannot translate function f: Unhandled branch in f"},
        // Inputs the fuzz target found.
        Refusal{"two_relocations_on_a_word", fixture("two_relocations_on_a_word.elf"),
                "Two relocations apply to the word at 0x24 of .rodata"},
        Refusal{"relocation_partner_outside", fixture("relocation_partner_outside.elf"),
                "A relocation at 0xF900002C lies outside .text"},
        // An executable section of no bytes (SHT_NOBITS) with a function in it.
        Refusal{"function_in_a_section_of_no_bytes", fixture("function_in_bss.elf"),
                "Function dispatch_small lies in .text, a section that holds no bytes"},
        Refusal{"not_elf", Bytes{'m', 'o', 'd', '\n'}, "Not an ELF file"},
        Refusal{"little_endian", corpus_elf_with(5, {1}), "Not a big-endian ELF file"},
        Refusal{"sixty_four_bit", corpus_elf_with(4, {2}), "Not a 32-bit ELF file"},
        Refusal{"header_cut", corpus_elf_with(0, {}, 40), "cut short"},
        Refusal{"section_headers_cut", corpus_elf_with(0, {}, 0xB64 + 40 * 16), "cut short"},
        Refusal{"section_headers_beyond_4_gb", corpus_elf_with(32, {0xFF, 0xFF, 0xFF, 0xF0}), "cut short"},
        // Section 1 (.text) claims 0xFFFFFFFF bytes: its header is at
        // 0xB64 + 40, its size 20 bytes into it.
        Refusal{"section_bigger_than_file", corpus_elf_with(0xB64 + 40 + 20, {0xFF, 0xFF, 0xFF, 0xFF}), "cut short"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A bss section's place in the binary is padded to a word like any other
// section's, and so lies inside the binary even after a section of 50 bytes
// (an input the fuzz target found).
TEST(mod_tool, a_bss_section_after_an_odd_sized_one_lies_inside_the_binary) {
    const Made made = make_and_read(fs::path(MOD_TOOL_FIXTURES) / "bss_after_odd_size.elf");
    ASSERT_EQ(made.program.sections.size(), 2u);
    EXPECT_EQ(made.program.sections[1].rom_address, 52u);
    EXPECT_EQ(made.files.binary.size(), 52u);
}

// gcc's calls of helpers that the runtime gives every mod are imports of
// the runtime ("*"), which the game's loader finds among its exports.
TEST(mod_tool, helpers_the_runtime_provides_are_imports_of_the_runtime) {
    const Made made = make_and_read(fs::path(MOD_TOOL_FIXTURES) / "runtime_calls_provided.o");
    std::map<std::string, std::string> imports;
    for (const auto& i : made.program.imports)
        imports[i.name] = made.program.dependencies.at(i.dependency_index);
    EXPECT_EQ(imports, (std::map<std::string, std::string>{{"__udivdi3", "*"}, {"memcpy", "*"}}));
}

// The program: files written on success; on a refusal, status 1 and the
// reason on standard error, naming the file.
TEST(mod_tool, cvmod_writes_the_two_files_or_says_why_not) {
    const test_files::TempFolder folder("cvmod");
    const std::string example = (fs::path(EXAMPLE_MOD_DIR) / "example_mod.o").string();
    const auto good = x_test::run_shell(std::string(CVMOD) + " '" + example + "' '" + folder.path().string() + "'");
    EXPECT_EQ(good.status, 0) << good.output;
    EXPECT_TRUE(fs::is_regular_file(folder.path() / "mod_syms.bin"));
    EXPECT_TRUE(fs::is_regular_file(folder.path() / "mod_binary.bin"));
    const Bytes names = read_bytes(folder.path() / "mod_names.txt");
    EXPECT_EQ(std::string(names.begin(), names.end()), "example_hookable\nexample_count_event\nexample_on_entry\n");
    const std::string divide = (fs::path(MOD_TOOL_FIXTURES) / "divide.o").string();
    const auto bad = x_test::run_shell(std::string(CVMOD) + " '" + divide + "' '" + folder.path().string() + "'");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("divide.o: Function divide has a trap instruction"), std::string::npos) << bad.output;
    EXPECT_EQ(x_test::run_shell(CVMOD).status, 2);
}

// A path that names nothing is told apart from one that names no regular
// file (a folder, a named pipe).
TEST(mod_tool, cvmod_says_there_is_no_such_file) {
    const test_files::TempFolder folder("cvmod_paths");
    const fs::path missing = folder.path() / "missing.o";
    const fs::path pipe = folder.path() / "pipe.o";
    ASSERT_EQ(x_test::run_shell("mkfifo '" + pipe.string() + "'").status, 0);
    struct Row {
        fs::path input;
        std::string said;
    };
    for (const Row& row : {Row{missing, "missing.o: No such file"}, Row{folder.path(), ": Not a regular file"},
                           Row{pipe, "pipe.o: Not a regular file"}}) {
        const auto run =
            x_test::run_shell(std::string(CVMOD) + " '" + row.input.string() + "' '" + folder.path().string() + "'");
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(row.said), std::string::npos) << run.output;
    }
    EXPECT_FALSE(fs::exists(folder.path() / "mod_syms.bin"));
}

} // namespace
