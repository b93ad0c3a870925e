// The test game started by its headless runner with mods in its data folder:
// a code mod that hooks the game's hookable function and patches its ROM,
// and mods that fail to load. What the hooks leave follows from the mod's
// source (fixtures/mips_mods/testgame_mod/hook_mod.c), its manifest and its
// stored options; the ROM patch is made by Python's encoder
// (fixtures/bps/gen.py); the failure texts are the mod system's fixed ones.

#include "temp_folder.h"
#include "testgame_run.h"
#include "testgame/testgame.h"
#include "testgame/testgame_rom_layout.h"
#include "zip_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zip_test::Bytes;

const fs::path hook_mod_fixtures = fs::path(MIPS_MODS_FIXTURES) / "testgame_mod";

using testgame_run::exited_with_0;
using testgame_run::guest_word;
using testgame_run::printed_bytes;
using testgame_run::RunnerResult;

RunnerResult run_testgame(const fs::path& data) { return testgame_run::run_testgame(TESTGAME_RUNNER, TESTGAME_ROM, data); }

std::string manifest(const std::string& id, const std::string& display_name, const std::string& version,
                     const std::string& minimum_version, const std::string& extra = "") {
    return R"({"game_id": ")" + std::string(testgame::mod_game_id) + R"(", "id": ")" + id + R"(", "display_name": ")" +
           display_name + R"(", "version": ")" + version + R"(", "authors": ["Ann"], "minimum_recomp_version": ")" +
           minimum_version + "\"" + extra + "}";
}

// The hook mod's options: "count" is stored, "colour" is not (its default is
// entry 1), "greeting" is stored.
const char* const hook_mod_options =
    R"(, "config_schema": {"options": [)"
    R"({"id": "count", "name": "Count", "description": "", "type": "Number", "min": -100, "max": 100,)"
    R"( "step": 0.1, "precision": 1, "percent": false, "default": 3},)"
    R"({"id": "colour", "name": "Colour", "description": "", "type": "Enum", "options": ["red", "green", "blue"],)"
    R"( "default": "green"},)"
    R"({"id": "greeting", "name": "Greeting", "description": "", "type": "String", "default": "hi"}]})";
const char* const hook_mod_storage =
    R"({"mod_id": "hooker", "storage": {"count": 41.7, "greeting": "hello from the store"}})";

// The test game's ROM image with the hookable function's first words and
// the probe block rewritten, as a BPS patch of Python's encoder.
Bytes hook_mod_patch(const fs::path& work, const std::string& probe_text) {
    using namespace testgame::rom_layout;
    Bytes target = zip_test::read_bytes(TESTGAME_ROM);
    const Bytes patched_function = zip_test::read_bytes(hook_mod_fixtures / "patched_hookable.bin");
    if (target.size() < probe_offset + probe_size || patched_function.empty()) return {};
    std::copy(patched_function.begin(), patched_function.end(), target.begin() + boot_offset + hookable_offset);
    std::copy(probe_text.begin(), probe_text.end(), target.begin() + probe_offset);
    zip_test::write_bytes(work / "patched.z64", target);
    const std::string command = std::string("python3 ") + BPS_FIXTURES + "/gen.py --encode '" + TESTGAME_ROM + "' '" +
                                (work / "patched.z64").string() + "' '" + (work / "patch.bps").string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    return zip_test::read_bytes(work / "patch.bps");
}

// The code mod, packed as a ".zvk" with its ROM patch and stored options:
// the game starts, the hooks run on both calls of the hookable function and
// read the options and version, the game reads the patched probe block, and
// its hookable function answers from the words it was built from although
// the patch rewrote them in the ROM. Unloading puts the function's entry back.
TEST(mods_end_to_end, mods_end_to_end_a_code_mod_hooks_the_game_and_patches_its_rom) {
    const test_files::TempFolder folder("mods_end_to_end");
    const fs::path data = folder.path() / "data";
    const fs::path staging = folder.path() / "hooker";
    const std::string probe_text = "patched by a mod";
    ASSERT_EQ(probe_text.size(), testgame::rom_layout::probe_size);

    const Bytes patch = hook_mod_patch(folder.path(), probe_text);
    ASSERT_FALSE(patch.empty());
    fs::create_directories(staging);
    zip_test::write_bytes(staging / "patch.bps", patch);
    zip_test::write_text(staging / "mod.json", manifest("hooker", "Hooker", "1.4.2", "0.0.1", hook_mod_options));
    for (const char* file : {"mod_syms.bin", "mod_binary.bin"})
        fs::copy_file(hook_mod_fixtures / file, staging / file);
    fs::create_directories(data / "mods");
    ASSERT_NO_FATAL_FAILURE(zip_test::zip_folders({{staging, data / "mods" / "hooker.zvk"}}));
    zip_test::write_text(data / "mod_config" / "hooker.json", hook_mod_storage);

    const RunnerResult run = run_testgame(data);

    const std::string shown = run.output + "\nstandard error:\n" + run.errors;
    EXPECT_TRUE(exited_with_0(run)) << shown;
    EXPECT_NE(run.output.find("Loading mod hooker\n"), std::string::npos) << shown;
    EXPECT_NE(run.output.find("[testgame] hookable function answered twice: ok\n"), std::string::npos) << shown;
    EXPECT_EQ(run.errors.find("Error loading mods:"), std::string::npos) << shown;

    // The game called the function with 5 and then 11: 22 and 40.
    const Bytes block = printed_bytes(run.output, "hook block");
    ASSERT_EQ(block.size(), 0x60u) << shown;
    EXPECT_EQ(guest_word(block, 0), 2u) << "the hooked function ran twice";
    EXPECT_EQ(guest_word(block, 1), 2u) << "the entry hook ran on both calls";
    EXPECT_EQ(guest_word(block, 2), 11u) << "the entry hook saw the call's argument";
    EXPECT_EQ(guest_word(block, 3), 41u) << "stored 41.7 read as an integer";
    EXPECT_EQ(guest_word(block, 4), 1u) << "no colour stored: the default entry, green";
    EXPECT_EQ(guest_word(block, 5), 1u);
    EXPECT_EQ(guest_word(block, 6), 4u);
    EXPECT_EQ(guest_word(block, 7), 2u) << "version 1.4.2";
    EXPECT_EQ(guest_word(block, 8), 40u) << "the return hook read the function's result";
    EXPECT_EQ(guest_word(block, 9), 2u) << "the return hook ran on both calls";
    const std::string greeting(block.begin() + 40, std::find(block.begin() + 40, block.end(), 0));
    EXPECT_EQ(greeting, "hello from the store");

    EXPECT_EQ(printed_bytes(run.output, "ROM probe"), Bytes(probe_text.begin(), probe_text.end()))
        << "a ROM read while the game runs sees the patch";
    EXPECT_NE(run.output.find("[testgame] hookable function redirected: yes\n"), std::string::npos) << shown;
    EXPECT_NE(run.output.find("[testgame] hookable function as built after unload: yes\n"), std::string::npos) << shown;
}

// One load that fails, by the mods it finds in the data folder: each file is
// (path under "mods", content); `broken_code` adds the hook mod's code as
// the folder "broken_code" with its symbol file cut short.
struct FailedLoad {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    bool broken_code = false;
    std::string report; // the whole text report_error gets
    std::string absent; // a line of a mod that a phase before it failed
};

class mods_end_to_end_failed_load : public ::testing::TestWithParam<FailedLoad> {};

// The report on standard error holds exactly the failures of the phase that
// ended the load, each mod by its display name and id; the game does not
// start, and the runtime ends the run by itself, as failed (the runner's
// status 0).
TEST_P(mods_end_to_end_failed_load, mods_end_to_end_reports_the_failures_and_the_game_does_not_start) {
    const FailedLoad& row = GetParam();
    const test_files::TempFolder folder("mods_end_to_end");
    const fs::path mods = folder.path() / "data" / "mods";
    fs::create_directories(mods);
    for (const auto& [path, content] : row.files)
        zip_test::write_text(mods / path, content);
    if (row.broken_code) {
        fs::copy_file(hook_mod_fixtures / "mod_binary.bin", mods / "broken_code" / "mod_binary.bin");
        Bytes syms = zip_test::read_bytes(hook_mod_fixtures / "mod_syms.bin");
        ASSERT_GT(syms.size(), 16u);
        syms.resize(syms.size() - 16); // the last hook record
        zip_test::write_bytes(mods / "broken_code" / "mod_syms.bin", syms);
    }

    const RunnerResult run = run_testgame(folder.path() / "data");

    const std::string shown = run.output + "\nstandard error:\n" + run.errors;
    EXPECT_TRUE(exited_with_0(run)) << shown;
    EXPECT_NE(run.errors.find(row.report + "\n"), std::string::npos) << shown;
    if (!row.absent.empty()) {
        EXPECT_EQ(run.errors.find(row.absent), std::string::npos) << shown;
    }
    EXPECT_NE(run.output.find("[testgame] the game did not start: its mods failed to load\n"), std::string::npos)
        << shown;
    EXPECT_EQ(run.output.find("[testgame] save found at start"), std::string::npos) << shown;
}

const std::string bps_for_another_image = [] {
    const Bytes patch = zip_test::read_bytes(fs::path(BPS_FIXTURES) / "edits.bps");
    return std::string(patch.begin(), patch.end());
}();

INSTANTIATE_TEST_SUITE_P(
    rows, mods_end_to_end_failed_load,
    ::testing::Values(
        // The version check fails one mod, and its phase ends the load before
        // the other's missing dependency is looked at.
        FailedLoad{
            "too_new_before_dependencies",
            {{"too_new/mod.json", manifest("too_new", "Mod too_new", "1.0.0", "9.8.7-rc1")},
             {"needs_other/mod.json", manifest("needs_other", "Mod needs_other", "1.0.0", "0.0.1",
                                               R"(, "dependencies": ["missing_mod:1.0.0"])")}},
            false,
            "Error loading mods:\n\nMod too_new [too_new]: Mod requires a newer version of this project (9.8.7-rc1)\n",
            "Mod needs_other ["},
        FailedLoad{"missing_dependency",
                   {{"needs_other/mod.json", manifest("needs_other", "Mod needs_other", "1.0.0", "0.0.1",
                                                      R"(, "dependencies": ["missing_mod:1.0.0"])")}},
                   false,
                   "Error loading mods:\n\nMod needs_other [needs_other]: Missing dependency (missing_mod)\n",
                   ""},
        FailedLoad{"symbol_file_cut_short",
                   {{"broken_code/mod.json", manifest("broken_code", "Broken code", "1.0.0", "0.0.1")}},
                   true,
                   "Error loading mods:\n\nBroken code [broken_code]: Failed to load mod code (Failed to parse mod "
                   "symbol file: "
                   "Failed to read hooks (count: 2))\n",
                   ""},
        FailedLoad{"patch_for_another_image",
                   {{"wrong_patch/mod.json", manifest("wrong_patch", "Wrong patch", "1.0.0", "0.0.1")},
                    {"wrong_patch/patch.bps", bps_for_another_image}},
                   false,
                   "Error loading mods:\n\nWrong patch [wrong_patch]: Invalid ROM patch (patch.bps: it is for an image "
                   "of 4096 bytes, this one has " +
                       std::to_string(fs::file_size(TESTGAME_ROM)) + ")\n",
                   ""}),
    [](const ::testing::TestParamInfo<FailedLoad>& info) { return std::string(info.param.name); });

} // namespace
