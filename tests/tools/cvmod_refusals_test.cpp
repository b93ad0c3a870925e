// cvmod's refusals as a modder meets them, one line each on the terminal:
// an object built with flags the game cannot run (readelf, the host's
// binutils, tells what each fixture was built for) is refused before any
// translation with the flag that mends it; code that the live recompiler
// cannot translate is refused naming the function and the instruction.

#include "shell_run.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string fixture(const char* name) { return (fs::path(MOD_TOOL_FIXTURES) / name).string(); }

std::size_t lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The compiler flags of the modding guide's command line, in its order,
// without the optimisation level and what names files.
std::string guide_flags() {
    std::ifstream guide(MODDING_GUIDE);
    const std::string text{std::istreambuf_iterator<char>(guide), {}};
    const std::size_t start = text.find("mips-linux-gnu-gcc -O2");
    if (start == std::string::npos) return "(no command line in the guide)";
    const std::size_t end = text.find("\n```", start);
    std::istringstream words(text.substr(start, end - start));
    std::string flags;
    for (std::string word; words >> word;) {
        if (word == "-I" || word == "-o") {
            words >> word;
            continue;
        }
        if (word.starts_with("-") && word != "-O2" && word != "-c") flags += (flags.empty() ? "" : " ") + word;
        if (word == "build/tools/mod_tool/cvmod") break;
    }
    return flags;
}

struct BuildCase {
    const char* name;
    const char* object;
    const char* readelf_says; // in `readelf -h -A`: what the object was built for
    const char* refusal;      // how the refusal starts; null for an object that is taken
    const char* flag;         // the flag it names
};

void PrintTo(const BuildCase& c, std::ostream* out) { *out << c.name; }

class cvmod_float_abi : public ::testing::TestWithParam<BuildCase> {};

// The soft-float object calls only __fixsfdi, which the game gives every
// mod: nothing but its flags tells that it would compute with the wrong
// value. Each refusal is one line that names the object, what it was built
// for and the flag, and then the guide's flags; no folder is made.
TEST_P(cvmod_float_abi, an_object_the_game_would_run_wrong_is_refused_with_the_flag_that_mends_it) {
    const BuildCase& c = GetParam();
    const std::string object = fixture(c.object);
    const std::string readelf = x_test::command_output("readelf -h -A '" + object + "'");
    ASSERT_NE(readelf.find(c.readelf_says), std::string::npos) << readelf;

    const test_files::TempFolder folder("cvmod_float_abi");
    const fs::path output = folder.path() / "my_mod_folder";
    const auto run = x_test::run_shell(std::string(CVMOD) + " '" + object + "' '" + output.string() + "'");
    if (c.refusal == nullptr) {
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output, "");
        EXPECT_TRUE(fs::is_regular_file(output / "mod_syms.bin"));
        return;
    }
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(lines(run.output), 1u) << run.output;
    EXPECT_TRUE(run.output.starts_with("cvmod: " + object + ": " + c.refusal)) << run.output;
    EXPECT_NE(run.output.find(std::string("build with ") + c.flag), std::string::npos) << run.output;
    EXPECT_TRUE(run.output.ends_with(" (the modding guide's flags: " + guide_flags() + ")\n")) << run.output;
    EXPECT_FALSE(fs::exists(output));
}

INSTANTIATE_TEST_SUITE_P(
    rows, cvmod_float_abi,
    ::testing::Values(
        BuildCase{"guide_flags", "build_flags_guide.o", "FP ABI: Hard float (double precision)", nullptr, nullptr},
        BuildCase{"guide_flags_isa", "build_flags_guide.o", "ISA: MIPS3", nullptr, nullptr},
        BuildCase{"soft_float", "build_flags_soft_float.o", "FP ABI: Soft float", "Built for soft float (-msoft-float)",
                  "-mhard-float"},
        // Older assemblers record the float ABI in .gnu.attributes alone.
        BuildCase{"soft_float_attributes_only", "build_flags_soft_float_attributes_only.o",
                  "Tag_GNU_MIPS_ABI_FP: Soft float", "Built for soft float (-msoft-float)", "-mhard-float"},
        BuildCase{"single_float", "build_flags_single_float.o", "FP ABI: Hard float (single precision)",
                  "Built for single-precision float (-msingle-float)", "-mdouble-float"},
        // Debian's cross compiler makes MIPS32r2 code unless told the CPU.
        BuildCase{"no_march", "build_flags_no_march.o", "ISA: MIPS32r2", "Built for MIPS32r2", "-march=vr4300"},
        BuildCase{"mips32r2", "build_flags_mips32r2.o", "ISA: MIPS32r2", "Built for MIPS32r2", "-march=vr4300"},
        BuildCase{"mips4", "build_flags_mips4.o", "ISA: MIPS4", "Built for MIPS4", "-march=vr4300"}),
    [](const ::testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.name); });

// The first word of a section, as readelf's hex dump shows it (upper case).
std::string first_word(const std::string& object, const char* section) {
    std::istringstream dump(x_test::command_output("readelf -x " + std::string(section) + " '" + object + "'"));
    for (std::string line; std::getline(dump, line);) {
        std::istringstream words(line);
        std::string address, word;
        if (words >> address >> word && address == "0x00000000") {
            std::transform(word.begin(), word.end(), word.begin(), ::toupper);
            return word;
        }
    }
    return "(no hex dump)";
}

// What the live recompiler refuses, told once: the function and the
// instruction by name, or the word that names no instruction, and no other
// line beside it.
TEST(cvmod_recompiler_refusal, names_the_function_and_the_instruction_in_one_line) {
    struct Row {
        std::string object;
        std::string said; // the whole line after "cvmod: <object>: "
    };
    const std::string unknown = fixture("unknown_word.o");
    // An object is laid out from 0x80200000, where its first function starts.
    const Row rows[] = {
        {unknown, "The live recompiler cannot translate function sign_extend_byte: Unknown instruction word 0x" +
                      first_word(unknown, ".text") + " at 0x80200000, which the VR4300 does not have"},
        {fixture("sync.o"), "The live recompiler cannot translate function barrier: Unhandled instruction: sync"},
    };
    const test_files::TempFolder folder("cvmod_recompiler_refusal");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.object);
        const auto run =
            x_test::run_shell(std::string(CVMOD) + " '" + row.object + "' '" + folder.path().string() + "'");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "cvmod: " + row.object + ": " + row.said + "\n");
    }
    // A branch into another function: the front end's own reason names both.
    const std::string branch_out = fixture("branch_out.o");
    const auto run = x_test::run_shell(std::string(CVMOD) + " '" + branch_out + "' '" + folder.path().string() + "'");
    EXPECT_EQ(lines(run.output), 1u) << run.output;
    EXPECT_TRUE(run.output.starts_with("cvmod: " + branch_out +
                                       ": The live recompiler cannot translate function f: Unhandled branch in f at "))
        << run.output;
}

// A modder's first printf: mods have no console, and the refusal points to
// the guide's section on native libraries, host code of the mod that can
// print.
TEST(cvmod_printf_refusal, points_to_a_native_library_of_the_mod) {
    std::ifstream guide(MODDING_GUIDE);
    const std::string text{std::istreambuf_iterator<char>(guide), {}};
    ASSERT_NE(text.find("\n## Native libraries\n"), std::string::npos) << "the section the refusal names";

    const std::string object = fixture("runtime_calls_printf.o");
    const test_files::TempFolder folder("cvmod_printf_refusal");
    const auto run = x_test::run_shell(std::string(CVMOD) + " '" + object + "' '" + folder.path().string() + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "cvmod: " + object +
                              ": printf is a function of the C library, which mods are not given: a mod has no console "
                              "to print to; to show a value, pass it to a function of a native library of the mod "
                              "and print it there (see \"Native libraries\" in docs/modding.md) (called from "
                              "function show_score)\n");
}

} // namespace
