// The program with an enabled mod that cannot load, run for real without a
// display: the failure is shown in the program's message box (here SDL has no
// display to show one on, so the text reaches standard error, once), naming
// the mod and the real cause, and the program then ends with status 1
// through its usual shutdown rather than waiting on a black window.

#include "child_process.h"
#include "testgame/testgame.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class mod_load_failure_shown : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "cv_mod_load_failure_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override {
        if (!root.empty()) fs::remove_all(root);
    }

    // The test's environment with no display, SDL's windowless video and
    // silent audio, and the data folder and home of the test's own.
    std::vector<std::string> environment() const {
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string variable = *entry;
            const std::string name = variable.substr(0, variable.find('='));
            if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "SDL_VIDEODRIVER" ||
                name == "SDL_AUDIODRIVER" || name == "CV_DATA_DIR" || name == "HOME") {
                continue;
            }
            env.push_back(variable);
        }
        env.push_back("SDL_VIDEODRIVER=dummy");
        env.push_back("SDL_AUDIODRIVER=dummy");
        env.push_back("CV_DATA_DIR=" + (root / "data").string());
        env.push_back("HOME=" + root.string());
        return env;
    }

    fs::path root;
};

// The mod's code binary is a named pipe: refused as no regular file, which
// the text says in those words (it is not a missing binary).
TEST_F(mod_load_failure_shown, mod_load_failure_shown_in_the_message_box_and_the_program_ends_with_status_1) {
    const fs::path mod = root / "data" / "mods" / "piped";
    fs::create_directories(mod);
    std::ofstream(mod / "mod.json") << R"({"game_id": ")" << testgame::mod_game_id
                                    << R"(", "id": "piped", "display_name": "Piped mod", "version": "1.0.0",)"
                                    << R"( "authors": ["A"], "minimum_recomp_version": "0.0.1"})";
    std::ofstream(mod / "mod_syms.bin") << "PELLSYMS";
    ASSERT_EQ(mkfifo((mod / "mod_binary.bin").c_str(), 0600), 0);

    x_test::Process program({CORVANE_PROGRAM, "--rom", TESTGAME_ROM}, environment());
    ASSERT_TRUE(program.started());
    const int status = program.wait_exit(Clock::now() + 60s);

    const std::string& out = program.output();
    EXPECT_EQ(status, 1) << out;
    const std::string shown = "Error loading mods:\n\nPiped mod [piped]: Failed to load mod code "
                              "(Failed to read mod code file: mod_binary.bin is not a regular file)\n";
    EXPECT_NE(out.find(shown), std::string::npos) << out;
    EXPECT_EQ(out.find(shown), out.rfind(shown)) << "told more than once:\n" << out;
    EXPECT_EQ(out.find("[testgame] "), std::string::npos) << "the game ran:\n" << out;
    // Ended by the runtime's shutdown, not by a fatal exit.
    EXPECT_EQ(out.find("Exiting with exit status"), std::string::npos) << out;
}

} // namespace
