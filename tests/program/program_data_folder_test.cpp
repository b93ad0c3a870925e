// The program keeps to its data folder, run for real without a display. One
// data folder, one program: a second copy started on the folder of a running
// one says which process holds it and ends with status 1 before it touches
// anything there; once the holder is gone, even killed with its lock file
// left behind, the next start runs. And the renderer's user folder is made
// inside the data folder, never in the local application-data folder.

#include "child_process.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace x_test;

constexpr char fatal_title[] = "[Corvane Recompiled - Fatal Error] ";

class ProgramDataFolder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(root.path().empty()); }

    // No display and SDL's windowless video, silent audio; the data folder,
    // home and local application-data folder of the test's own (none, when
    // `local_app_data` is false: the home's share folder stands in).
    std::vector<std::string> environment(bool local_app_data = true) const {
        return x_test::headless_program_environment(data.string(), root.path().string(),
                                                    local_app_data ? local.string() : std::string());
    }

    // The program's own text for a folder held by `holder`.
    std::string refusal(const std::string& holder) const {
        return fatal_title + ("The data folder " + data.string() +
                              " is in use by another copy of Corvane Recompiled" + holder +
                              ". Close that copy first, or give this one another folder with CV_DATA_DIR.\n");
    }

    // Started, and past the lock: SDL's video, and with it the handler that
    // turns SIGTERM into a quit, comes up after the folder is held.
    void expect_running(Process& program) {
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.wait_for("SDL video driver: dummy\n", Clock::now() + 60s)) << program.output();
    }

    test_files::TempFolder root{"cv_program_data_folder"};
    fs::path data = root.path() / "data";
    fs::path local = root.path() / "local";
};

using data_folder_lock = ProgramDataFolder;
using user_folder_inside = ProgramDataFolder;

TEST_F(data_folder_lock, second_copy_is_refused_while_the_first_runs_and_starts_once_it_is_gone) {
    Process first({CORVANE_PROGRAM, "--rom", TESTGAME_ROM}, environment());
    expect_running(first);
    if (HasFatalFailure()) return;
    const std::string first_pid = std::to_string(first.pid());

    Process second({CORVANE_PROGRAM}, environment());
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait_exit(Clock::now() + 30s), 1) << second.output();
    EXPECT_NE(second.output().find(refusal(" (process " + first_pid + ")")), std::string::npos)
        << second.output();
    EXPECT_NE(second.output().find("Exiting with exit status '1'."), std::string::npos) << second.output();
    EXPECT_EQ(second.output().find("app data: "), std::string::npos) << "it read its configuration:\n"
                                                                     << second.output();

    // Killed: no clean-up of any kind runs, and the lock file keeps the dead
    // holder's id; the system has dropped the lock itself.
    first.signal(SIGKILL);
    first.wait_exit(Clock::now() + 30s);
    std::ifstream lock_file(data / "CorvaneRecompiled.lock");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(lock_file), {}), first_pid + "\n");

    Process third({CORVANE_PROGRAM}, environment());
    expect_running(third);
    if (HasFatalFailure()) return;
    third.signal(SIGTERM);
    EXPECT_EQ(third.wait_exit(Clock::now() + 30s), 0) << third.output();
    EXPECT_EQ(third.output().find(fatal_title), std::string::npos) << third.output();
}

// The lock held by something that writes no id in the file (the test
// itself, through the system call): the start stops before anything else is
// made in the empty folder.
TEST_F(data_folder_lock, start_on_a_folder_held_elsewhere_touches_nothing_there) {
    fs::create_directories(data);
    const fs::path lock_file = data / "CorvaneRecompiled.lock";
    const int held = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    Process program({CORVANE_PROGRAM, "--rom", TESTGAME_ROM}, environment());
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait_exit(Clock::now() + 30s), 1) << program.output();
    EXPECT_NE(program.output().find(refusal("")), std::string::npos) << program.output();
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(data)) entries.push_back(entry.path().filename());
    EXPECT_EQ(entries, std::vector<fs::path>{"CorvaneRecompiled.lock"});
    ::close(held);
}

// The renderer is up once it has named its device; its application made
// the user folder before that.
TEST_F(user_folder_inside, renderer_user_folder_is_made_in_the_data_folder_only) {
    for (const bool local_app_data : {true, false}) {
        SCOPED_TRACE(local_app_data ? "LOCALAPPDATA set" : "no LOCALAPPDATA: the home's share folder");
        fs::remove_all(data);
        fs::remove_all(local);
        fs::create_directories(local);
        Process program({CORVANE_PROGRAM, "--rom", TESTGAME_ROM}, environment(local_app_data));
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.wait_for("\nDevice Name: ", Clock::now() + 60s)) << program.output();
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait_exit(Clock::now() + 30s), 0) << program.output();

        EXPECT_TRUE(fs::is_directory(data / "plix"));
        EXPECT_TRUE(fs::is_empty(local)) << "something was made in the local application-data folder";
        EXPECT_FALSE(fs::exists(root.path() / ".local" / "share")) << "something was made in the home's share folder";
    }
}

} // namespace
