// A quit while one of the program's message boxes is open, on a desktop
// where SDL shows its boxes through a dialog program (zenity): here a
// stand-in first on PATH that notes its process and waits for good, as a
// player who never clicks. The boxes: enabled mods that fail to load (shown
// by the game's start), a save that cannot be written (the save writer) and
// a fatal error (the main thread, before the runtime runs). SIGTERM, SIGINT
// and the game window's close end the program within 5 s, with the status
// the run earned, and neither the dialog nor the program's box helper
// outlives it; a program killed outright takes its dialog with it too.
//
// The program runs without a window (SDL's dummy video) but with a display
// of the test's own, where its boxes go; the window's close needs the
// window, drawn by lavapipe. Permission bits do not stop root: the save
// failure's program runs without the capabilities that pass over them.

#include "child_process.h"
#include "default_quit_signals.h"
#include "temp_folder.h"
#include "testgame/testgame.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// Last: Xlib's macros would reach the headers after it.
#include "x_window_close.h"

namespace {

namespace fs = std::filesystem;
using namespace x_test;

// From the quit to the process gone, as for every quit of the program.
constexpr auto goal = 5s;
// How long the program may take to get to its box; a start that never gets
// there is a fault of its own, not a slow quit.
constexpr auto box_deadline = 120s;
// How long a killed process may take to be gone.
constexpr auto end_deadline = 10s;

enum class Box { mod_load_failure, save_failure, fatal_error };
enum class Quit { sigterm, sigint, window_close, kill };

struct Row {
    const char* name;
    Box box;
    Quit quit;
    int status; // -1: ended by a signal
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row rows[] = {
    {"mod_load_failure_sigterm", Box::mod_load_failure, Quit::sigterm, 1},
    {"mod_load_failure_sigint", Box::mod_load_failure, Quit::sigint, 1},
    {"mod_load_failure_window_closed", Box::mod_load_failure, Quit::window_close, 1},
    {"save_failure_sigterm", Box::save_failure, Quit::sigterm, 1},
    {"save_failure_sigint", Box::save_failure, Quit::sigint, 1},
    {"fatal_error_sigterm", Box::fatal_error, Quit::sigterm, 1},
    {"mod_load_failure_program_killed", Box::mod_load_failure, Quit::kill, -1},
};

constexpr char save_failure_text[] = "Failed to write to the save file.";
constexpr char window_title[] = "Corvane Recompiled";

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++found;
    return found;
}

// A file of /proc, read whole; empty when it is gone (its process ended
// while it was read, say).
std::string proc_file(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return text;
}

// A process that still runs: there, and no zombie.
bool running(pid_t pid) {
    const std::string line = proc_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] != 'Z';
}

// The running processes whose command line holds `text`.
std::vector<pid_t> running_with(const std::string& text) {
    std::vector<pid_t> found;
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string command_line = proc_file((entry->path() / "cmdline").string());
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (command_line.find(text) != std::string::npos && pid != getpid() && running(pid)) found.push_back(pid);
    }
    return found;
}

class quit_with_box_open : public ::testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite() {
        // What the program leaves behind comes to this process rather than
        // to the system's first one, so that it is seen, and reaped.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }

    void SetUp() override {
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        ASSERT_FALSE(root.path().empty());
        // The stand-in dialog: notes its process, then waits as a box no
        // one clicks (exec keeps the process).
        fs::create_directories(dialog_folder);
        const fs::path dialog = dialog_folder / "zenity";
        std::ofstream(dialog) << "#!/bin/sh\necho $$ >> '" << dialogs_file.string() << "'\nexec sleep 3600\n";
        fs::permissions(dialog, fs::perms::owner_all);
    }

    void TearDown() override {
        std::error_code ignored;
        fs::permissions(data / "saves", fs::perms::owner_all, fs::perm_options::add, ignored);
        // Orphans of the run that have ended, now this process's children.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    // Names the run apart from every other: its folder's name is in each
    // box's text (the mod's name, the save's or the data folder's path), and
    // so in the box helper's command line.
    std::string token() const { return root.path().filename().string(); }

    // The test's own environment (the validation layer's settings
    // included) with the test's display, the stand-in dialog first on PATH,
    // silent audio, and the data folder and home of the run's own.
    std::vector<std::string> environment(bool window) const {
        std::vector<std::string> env;
        for (std::string& variable : current_environment()) {
            const std::string name = variable.substr(0, variable.find('='));
            if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "SDL_VIDEODRIVER" ||
                name == "SDL_AUDIODRIVER" || name == "CV_DATA_DIR" || name == "HOME" || name == "LOCALAPPDATA" ||
                name == "XDG_DATA_HOME" || name == "PATH") {
                continue;
            }
            env.push_back(std::move(variable));
        }
        const char* path = std::getenv("PATH");
        env.push_back("PATH=" + dialog_folder.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
        env.push_back("DISPLAY=" + x.display());
        env.push_back("SDL_AUDIODRIVER=dummy");
        env.push_back("CV_DATA_DIR=" + data.string());
        env.push_back("HOME=" + (root.path() / "home").string());
        env.push_back("LOCALAPPDATA=" + (root.path() / "local").string());
        if (!window) env.push_back("SDL_VIDEODRIVER=dummy");
        return env;
    }

    std::vector<std::string> command(Box box) const {
        std::vector<std::string> argv;
        if (box == Box::save_failure && geteuid() == 0) {
            argv = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search,-fowner", "--"};
        }
        argv.insert(argv.end(), {CORVANE_PROGRAM, "--rom", TESTGAME_ROM});
        return argv;
    }

    // What makes the box come up: a mod whose code file is a pipe, a saves
    // folder nothing can be made in, a data folder that is a file.
    void prepare(Box box) {
        switch (box) {
        case Box::mod_load_failure: {
            const fs::path mod = data / "mods" / "piped";
            fs::create_directories(mod);
            std::ofstream(mod / "mod.json") << R"({"game_id": ")" << testgame::mod_game_id
                                            << R"(", "id": "piped", "display_name": ")" << token()
                                            << R"(", "version": "1.0.0", "authors": ["A"],)"
                                            << R"( "minimum_recomp_version": "0.0.1"})";
            std::ofstream(mod / "mod_syms.bin") << "PELLSYMS";
            ASSERT_EQ(mkfifo((mod / "mod_binary.bin").c_str(), 0600), 0);
            break;
        }
        case Box::save_failure:
            fs::create_directories(data / "saves");
            fs::permissions(data / "saves", fs::perms::owner_read | fs::perms::owner_exec);
            break;
        case Box::fatal_error:
            std::ofstream(data) << "not a folder";
            break;
        }
    }

    // The stand-in dialogs that have started, as they noted themselves.
    std::vector<pid_t> dialogs() const {
        std::vector<pid_t> pids;
        std::ifstream in(dialogs_file);
        for (long pid; in >> pid;)
            pids.push_back(static_cast<pid_t>(pid));
        return pids;
    }

    // The program's window; 0 while it has none.
    Window program_window() const { return window_named(x, window_title); }

    XServer x;
    test_files::TempFolder root{"cv_quit_box"};
    fs::path data = root.path() / "data";
    fs::path dialog_folder = root.path() / "dialog";
    fs::path dialogs_file = root.path() / "dialogs";
    const DefaultQuitSignals quit_signals;
};

TEST_P(quit_with_box_open, the_program_ends_in_time_and_leaves_no_dialog) {
    const Row& row = GetParam();
    prepare(row.box);
    const bool window = row.quit == Quit::window_close;
    Process program(command(row.box), environment(window));
    ASSERT_TRUE(program.started());

    const auto box_by = Clock::now() + box_deadline;
    while (dialogs().empty() && Clock::now() < box_by)
        program.read_for(100ms);
    ASSERT_EQ(dialogs().size(), 1u) << "no box came up:\n" << program.output();

    Window game_window = 0;
    if (window) {
        game_window = program_window();
        ASSERT_NE(game_window, 0u) << x.xwininfo("-root -tree") << program.output();
    }
    const auto quit_time = Clock::now();
    switch (row.quit) {
    case Quit::sigterm: program.signal(SIGTERM); break;
    case Quit::sigint: program.signal(SIGINT); break;
    case Quit::kill: program.signal(SIGKILL); break;
    case Quit::window_close: ASSERT_TRUE(send_window_close(x.display(), game_window)); break;
    }
    bool output_ended = false;
    ASSERT_TRUE(program.wait_gone(quit_time + box_deadline, output_ended)) << program.output();
    const auto quit_to_gone = Clock::now() - quit_time;
    const int status = program.wait_exit(Clock::now() + end_deadline);
    const std::string& output = program.output();

    EXPECT_LE(quit_to_gone, goal) << std::chrono::duration<double>(quit_to_gone).count() << " s:\n" << output;
    EXPECT_EQ(status, row.status) << output;

    // Nothing of the box is left: neither the dialog nor the helper.
    const auto end_by = Clock::now() + end_deadline;
    for (const pid_t dialog : dialogs()) {
        while (running(dialog) && Clock::now() < end_by)
            std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(running(dialog)) << "the dialog " << dialog << " outlived the program";
    }
    while (!running_with(token()).empty() && Clock::now() < end_by)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(running_with(token()).empty()) << "a process of the box outlived the program";

    if (row.quit == Quit::kill) return;
    EXPECT_EQ(output.find("terminate called"), std::string::npos) << output;
    switch (row.box) {
    case Box::mod_load_failure:
        EXPECT_EQ(count(output, "Error loading mods:\n\n" + token() + " [piped]: Failed to load mod code"), 1u)
            << output;
        EXPECT_EQ(output.find("Exiting with exit status"), std::string::npos) << "not a fatal error:\n" << output;
        break;
    case Box::save_failure:
        EXPECT_EQ(count(output, save_failure_text), 1u) << output;
        EXPECT_NE(output.find("[Shutdown] Saves lost: "), std::string::npos) << output;
        EXPECT_EQ(output.find("Exiting with exit status"), std::string::npos) << "not a fatal error:\n" << output;
        break;
    case Box::fatal_error:
        // The box was taken down unread: its text is on standard error.
        EXPECT_NE(output.find("[Corvane Recompiled - Fatal Error] Cannot use the data folder " + data.string() +
                              ": it is not a folder\n"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("Exiting with exit status '1'"), std::string::npos) << output;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(boxes, quit_with_box_open, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
