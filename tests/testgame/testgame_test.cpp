// The test game end to end, twice: the second run must find the first one's save.

#include "shell_run.h"
#include "testgame_save.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {


using testgame_save::file_bytes;

TEST(testgame_headless, scenario_passes_and_its_save_survives_a_restart) {
    const std::filesystem::path data = std::filesystem::temp_directory_path() / ("cv_testgame_" + std::to_string(getpid()));
    std::filesystem::remove_all(data);
    const std::string command = std::string("timeout 60 ") + TESTGAME_RUNNER + " " + data.string() + " " + TESTGAME_ROM;

    const x_test::ShellRun first = x_test::run_shell(command);
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find("[testgame] save found at start: no"), std::string::npos) << first.output;
    EXPECT_EQ(first.output.find("[Shutdown]"), std::string::npos) << first.output;
    EXPECT_EQ(first.output.find("FAILED"), std::string::npos) << first.output;

    const std::filesystem::path save = data / "saves" / "corvane.testgame.bin";
    const std::vector<unsigned char> saved = file_bytes(save);
    ASSERT_EQ(saved.size(), 32768u);
    const std::vector<unsigned char> expected = testgame_save::written_start();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), saved.begin()));

    const x_test::ShellRun second = x_test::run_shell(command);
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.output.find("[testgame] save found at start: yes"), std::string::npos) << second.output;
    EXPECT_TRUE(std::filesystem::exists(save.string() + ".bak"));
    EXPECT_FALSE(std::filesystem::exists(save.string() + ".temp"));
    std::filesystem::remove_all(data);
}

} // namespace
