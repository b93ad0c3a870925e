// The modding guide's example mod (examples/example_mod), made by cvmod from
// its object and loaded into the test game as a folder mod: what its
// replacement, hook, event callback and option leave in the game's block
// follows from example_mod.c and mod.json.

#include "temp_folder.h"
#include "testgame_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using testgame_run::guest_word;

struct OptionCase {
    const char* name;
    const char* stored; // mod_config/example_mod.json, or nullptr for none
    std::uint32_t bonus;
};

void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.name; }

class example_mod : public ::testing::TestWithParam<OptionCase> {};

TEST_P(example_mod, example_mod_replaces_hooks_triggers_its_event_and_reads_its_option) {
    const OptionCase& row = GetParam();
    const test_files::TempFolder folder("example_mod");
    const fs::path data = folder.path() / "data";
    const fs::path mod = data / "mods" / "example_mod";
    fs::create_directories(mod);
    const fs::path example = EXAMPLE_MOD_DIR;
    const std::string cvmod =
        std::string(CVMOD) + " '" + (example / "example_mod.o").string() + "' '" + mod.string() + "'";
    ASSERT_EQ(std::system(cvmod.c_str()), 0) << cvmod;
    fs::copy_file(example / "mod.json", mod / "mod.json");
    if (row.stored != nullptr) {
        fs::create_directories(data / "mod_config");
        std::ofstream(data / "mod_config" / "example_mod.json") << row.stored;
    }

    const auto run = testgame_run::run_testgame(TESTGAME_RUNNER, TESTGAME_ROM, data);

    const std::string shown = run.output + "\nstandard error:\n" + run.errors;
    EXPECT_TRUE(testgame_run::exited_with_0(run)) << shown;
    EXPECT_NE(run.output.find("Loading mod example_mod\n"), std::string::npos) << shown;
    EXPECT_NE(run.output.find("[testgame] hookable function answered twice: ok\n"), std::string::npos)
        << "the replacement answers as the game's function does\n"
        << shown;
    // The game calls its function twice; the block's words as example_mod.c
    // names them.
    const auto block = testgame_run::printed_bytes(run.output, "hook block");
    ASSERT_EQ(block.size(), 0x60u) << shown;
    EXPECT_EQ(guest_word(block, 0), 2u) << "calls, counted by the replacement";
    EXPECT_EQ(guest_word(block, 18), 2u) << "the replacement ran on both calls";
    EXPECT_EQ(guest_word(block, 19), 2u) << "the entry hook ran on both calls";
    EXPECT_EQ(guest_word(block, 20), 2u) << "the event's callback ran on both triggers";
    EXPECT_EQ(guest_word(block, 21), row.bonus) << "the option bonus";
}

INSTANTIATE_TEST_SUITE_P(options, example_mod,
                         ::testing::Values(OptionCase{"stored", R"({"mod_id": "example_mod", "storage": {"bonus": 7}})",
                                                      7},
                                           OptionCase{"default", nullptr, 5}),
                         [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

} // namespace
