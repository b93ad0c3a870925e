// The test game started by its headless runner with mods in its data folder:
// what the start step does with mods that fail to load.

#include "temp_folder.h"
#include "testgame/testgame.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct RunnerResult {
    int status = -1;
    std::string output; // standard output and standard error together
};

RunnerResult run_testgame(const fs::path& data) {
    const std::string command =
        std::string("timeout 60 ") + TESTGAME_RUNNER + " '" + data.string() + "' '" + TESTGAME_ROM + "' 2>&1";
    RunnerResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        result.output += buffer;
    result.status = pclose(pipe);
    return result;
}

void write_mod(const fs::path& mods, const std::string& id, const std::string& minimum_version,
               const std::string& extra = "") {
    fs::create_directories(mods / id);
    std::ofstream(mods / id / "mod.json")
        << R"({"game_id": ")" << testgame::mod_game_id << R"(", "id": ")" << id << R"(", "display_name": "Mod )" << id
        << R"(", "version": "1.0.0", "authors": ["Ann"], "minimum_recomp_version": ")" << minimum_version << "\""
        << extra << "}";
}

// The version check fails one mod, and its phase ends the load before the
// other's missing dependency is looked at; the game does not start and the
// runner's exit request ends the program.
TEST(mods_end_to_end, mods_end_to_end_a_failed_load_is_reported_and_the_game_does_not_start) {
    const test_files::TempFolder folder("mods_end_to_end");
    const fs::path data = folder.path() / "data";
    write_mod(data / "mods", "too_new", "9.8.7-rc1");
    write_mod(data / "mods", "needs_other", "0.0.1", R"(, "dependencies": ["missing_mod:1.0.0"])");

    const RunnerResult run = run_testgame(data);

    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    const std::string too_new = "Mod too_new: Mod requires a newer version of this project (9.8.7-rc1)\n";
    const std::string report = "Error loading mods:\n\n" + too_new + "\n";
    EXPECT_NE(run.output.find(report), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Mod needs_other:"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[testgame] the game did not start: its mods failed to load\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("[testgame] save found at start"), std::string::npos) << run.output;
}

TEST(mods_end_to_end, mods_end_to_end_a_missing_dependency_names_the_dependency) {
    const test_files::TempFolder folder("mods_end_to_end");
    const fs::path data = folder.path() / "data";
    write_mod(data / "mods", "needs_other", "0.0.1", R"(, "dependencies": ["missing_mod:1.0.0"])");

    const RunnerResult run = run_testgame(data);

    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    EXPECT_NE(run.output.find("Error loading mods:\n\nMod needs_other: Missing dependency (missing_mod)\n\n"),
              std::string::npos)
        << run.output;
}

} // namespace
