// Saves the program cannot write or read, run for real without a display:
// the test game reads its save and saves as soon as it starts.
//
// Into a read-only save file in a saves folder that is read-only (a writable
// file there would be written in place): the failure is told once, when it
// happens, with the file and the system's reason (the message box, which
// without a display is only printed), never again at exit, and once more in
// the exit summary; the program then ends with status 1, and the saves
// folder holds what it held before, with no side file.
//
// With a save file it may not read: that is told at start, with the file
// and the reason; the game goes on from the backup, and nothing of the run
// is written over the file or its backup; the exit summary names the file
// and the status is 1.
//
// Permission bits do not stop root, under which CI runs: there the program
// runs as root without the capabilities that pass over them (setpriv drops
// them from its bounding set), so that the folder's bits hold for it as for
// any user. The full-folder case is in save_file_test: a file-size limit
// fails every write part-way as a full disk does, but it would fail the
// renderer's own memory files here too.

#include "child_process.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace x_test;

constexpr char failure_text[] = "Failed to write to the save file. Check your file permissions and whether the save "
                                "folder has been moved to Dropbox or similar, as this can cause issues.";
constexpr char read_failure_text[] =
    "Failed to read the save file. It is kept as it is: nothing the game saves in this session will be written to "
    "it or to its backup. Check the file and its permissions, then start the game again.";
constexpr char game_saved[] = "[testgame] save written and read back through SRAM: ok";

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

class save_lost_status : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(root.path().empty()); }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(saves, fs::perms::owner_all, fs::perm_options::add, ignored);
    }

    // No display and SDL's windowless video, silent audio; the data folder
    // and home of the test's own.
    std::vector<std::string> environment() const {
        return x_test::headless_program_environment(data.string(), root.path().string(),
                                                    (root.path() / "local").string());
    }

    // The program on the test game, as root without the capabilities that
    // override permission bits.
    static std::vector<std::string> command() {
        std::vector<std::string> argv;
        if (geteuid() == 0) {
            argv = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search,-fowner", "--"};
        }
        argv.insert(argv.end(), {CORVANE_PROGRAM, "--rom", TESTGAME_ROM});
        return argv;
    }

    test_files::TempFolder root{"cv_program_saves"};
    fs::path data = root.path() / "data";
    fs::path saves = data / "saves";
};

TEST_F(save_lost_status, read_only_saves_folder_is_told_once_and_the_exit_status_is_1) {
    fs::create_directories(saves);
    const fs::path save = saves / "corvane.testgame.bin";
    const std::string previous(32768, 'P');
    std::ofstream(save, std::ios::binary) << previous;
    fs::permissions(save, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(saves, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

    Process program(command(), environment());
    ASSERT_TRUE(program.started());
    // The game's first save fails at once; a first start on a machine without
    // a GPU builds its shaders first.
    const std::string report = failure_text + ("\n" + save.string() + ": " + std::strerror(EACCES) + "\n");
    ASSERT_TRUE(program.wait_for(report, Clock::now() + 120s)) << program.output();
    ASSERT_NE(program.output().find(game_saved), std::string::npos) << "the game goes on from its image:\n"
                                                                    << program.output();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(Clock::now() + 60s), 1) << program.output();

    const std::string& output = program.output();
    // One report, on standard error once: the box that cannot be shown adds
    // nothing to report_error's line.
    EXPECT_EQ(count(output, failure_text), 1u) << output;
    EXPECT_EQ(count(output, "[Shutdown] Saves lost: "), 1u) << output;
    EXPECT_NE(output.find("[Shutdown] Saves lost: the game's latest saves could not be written to " + save.string() +
                          "\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("Exiting with exit status"), std::string::npos) << "not a fatal error:\n" << output;

    EXPECT_EQ(folder_entries(saves), std::vector<std::string>{"corvane.testgame.bin"}) << "a side file was left";
    EXPECT_EQ(file_text(save), previous);
}

using unreadable_save_kept = save_lost_status;

TEST_F(unreadable_save_kept, told_at_start_and_neither_the_file_nor_its_backup_is_written) {
    fs::create_directories(saves);
    const fs::path save = saves / "corvane.testgame.bin";
    const fs::path backup = saves / "corvane.testgame.bin.bak";
    const std::string previous(32768, 'P'), backed_up(32768, 'B');
    std::ofstream(save, std::ios::binary) << previous;
    std::ofstream(backup, std::ios::binary) << backed_up;
    fs::permissions(save, fs::perms::none);

    Process program(command(), environment());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.wait_for(game_saved, Clock::now() + 120s)) << program.output();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(Clock::now() + 60s), 1) << program.output();

    const std::string& output = program.output();
    const std::string report = read_failure_text + ("\n" + save.string() + ": " + std::strerror(EACCES) +
                                                    "\nThe game goes on from the backup " + backup.string() + ".\n");
    EXPECT_EQ(count(output, report), 1u) << output;
    EXPECT_EQ(count(output, read_failure_text), 1u) << output;
    EXPECT_LT(output.find(report), output.find(game_saved)) << "told at start:\n" << output;
    EXPECT_EQ(count(output, failure_text), 0u) << "a kept file is no failed write:\n" << output;
    EXPECT_EQ(count(output, "[Shutdown] Saves lost: "), 1u) << output;
    EXPECT_NE(
        output.find("[Shutdown] Saves lost: the game's latest saves could not be written to " + save.string() + "\n"),
        std::string::npos)
        << output;

    std::vector<std::string> entries = folder_entries(saves);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"corvane.testgame.bin", "corvane.testgame.bin.bak"}))
        << "a side file was left";
    EXPECT_EQ(fs::status(save).permissions(), fs::perms::none);
    EXPECT_EQ(file_text(save), previous);
    EXPECT_EQ(file_text(backup), backed_up);
}

} // namespace
