// The test game started by its headless runner with a code mod whose entry
// hook stores outside guest memory: the program names the mod, its hook
// and the guest address, and ends with status 1. The mod is the test
// game's hook mod (fixtures/mips_mods/testgame_mod) with the first two
// words of its entry hook, which carry no relocation (see its
// disassembly.txt), rewritten to "lui v0, 0xC000; sw zero, 0x10(v0)".

#include "temp_folder.h"
#include "testgame/testgame.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path hook_mod_fixtures = fs::path(MIPS_MODS_FIXTURES) / "testgame_mod";

std::string read_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(mod_fault_report_game, mod_fault_report_a_hook_that_stores_outside_guest_memory_ends_the_game_named) {
    const test_files::TempFolder folder("mod_fault_report_game");
    const fs::path mod = folder.path() / "data" / "mods" / "hooker";
    write_text(mod / "mod.json", R"({"game_id": ")" + std::string(testgame::mod_game_id) +
                                     R"(", "id": "hooker", "display_name": "Hooker", "version": "1.4.2",)"
                                     R"( "authors": ["Ann"], "minimum_recomp_version": "0.0.1"})");
    write_text(mod / "mod_syms.bin", read_text(hook_mod_fixtures / "mod_syms.bin"));
    std::string binary = read_text(hook_mod_fixtures / "mod_binary.bin");
    ASSERT_EQ(binary.substr(0, 8), std::string("\x8c\x82\x00\x04\x27\xbd\xff\xe0", 8)) << "the entry hook moved";
    binary.replace(0, 8, std::string("\x3c\x02\xc0\x00\xac\x40\x00\x10", 8));
    write_text(mod / "mod_binary.bin", binary);

    const fs::path errors_file = folder.path() / "runner_errors.txt";
    const std::string command = std::string("timeout 60 ") + TESTGAME_RUNNER + " '" +
                                (folder.path() / "data").string() + "' '" + TESTGAME_ROM + "' > '" +
                                (folder.path() / "runner_output.txt").string() + "' 2> '" + errors_file.string() + "'";
    const int status = std::system(command.c_str());
    const std::string errors = read_text(errors_file);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << errors;
    for (const char* expected : {
             "Guest code faulted on a write to guest address 0xC0000010, outside guest memory\n",
             "Mod: hooker 1.4.2\n",
             "Guest function: on_hookable_entry at 0x8",
             "Exiting with exit status '1'.",
         }) {
        EXPECT_NE(errors.find(expected), std::string::npos) << expected << "\n" << errors;
    }
}

} // namespace
