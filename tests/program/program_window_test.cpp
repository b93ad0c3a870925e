// The program end to end on a private X server, drawing through the renderer
// on lavapipe under the validation layer: its window as the X server sees it,
// its start-up lines and the test game's checks; then a second start that
// finds the ROM the first one stored. The local application-data folder is a
// temporary one, where nothing may be made.

#include "game_window.h"

#include "platform/native_window.h"

#include "child_process.h"
#include "own_process.h"
#include "temp_folder.h"
#include "vulkan_validation.h"
#include "x_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace x_test;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char window_title[] = "Corvane Recompiled";

class ProgramWindow : public vulkan_test::ValidatedTest {
protected:
    void SetUp() override {
        ValidatedTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        ASSERT_NE(x.xwininfo("-root").find("Width: 1920"), std::string::npos) << "Xvfb does not answer";
        std::string pattern = (fs::temp_directory_path() / "cv_program_window_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        data = pattern;
    }
    void TearDown() override {
        if (!data.empty()) fs::remove_all(data);
        ValidatedTest::TearDown();
    }

    std::vector<std::string> program_environment() const {
        return x_test::program_environment(x.display(), data.string(), app_data.path().string());
    }

    std::vector<std::string> program_arguments(bool with_rom) const {
        std::vector<std::string> argv{CORVANE_PROGRAM};
        if (with_rom) {
            argv.push_back("--rom");
            argv.push_back(TESTGAME_ROM);
        }
        return argv;
    }

    // Starts the program and checks its window while the program is held
    // still: the test game runs for a fraction of a second and then ends
    // the program, window and all.
    void expect_window(Process& program, Clock::time_point deadline) {
        // Printed and flushed right after the window is made.
        ASSERT_TRUE(program.wait_for("SDL text input (IME): ", deadline))
            << "the program made no window; its output:\n" << program.output();
        program.signal(SIGSTOP);
        const std::string named = x.xwininfo("-name '" + std::string(window_title) + "'");
        const std::string tree = x.xwininfo("-root -tree");
        program.signal(SIGCONT);

        // Centred on the 1920 x 1080 screen: (1920 - 1280) / 2, (1080 - 720) / 2.
        for (const char* expected : {"Width: 1280\n", "Height: 720\n", "Absolute upper-left X:  320\n",
                                     "Absolute upper-left Y:  180\n", "Map State: IsViewable\n"}) {
            EXPECT_NE(named.find(expected), std::string::npos) << expected << " in:\n" << named;
        }
        const std::regex listed("\"" + std::string(window_title) + "\": \\(.*\\)  1280x720\\+");
        EXPECT_TRUE(std::regex_search(tree, listed)) << tree;
    }

    // The whole run: window, start-up lines, the game's checks, then SIGTERM
    // and a clean exit.
    void expect_full_run(bool with_rom) {
        Process program(program_arguments(with_rom), program_environment());
        ASSERT_TRUE(program.started());
        const auto deadline = Clock::now() + 60s;
        expect_window(program, deadline);
        if (HasFatalFailure()) return;

        // The last of the game's checks; the game asks to exit right after.
        EXPECT_TRUE(program.wait_for("[testgame] heap block allocated and freed: ", deadline)) << program.output();
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait_exit(deadline), 0) << program.output();

        const std::string& out = program.output();
        const std::regex banner("(^|\n)Corvane Recompiled - build ([0-9a-f]{4,}|unknown)( \\(modified working tree\\))?\n");
        EXPECT_TRUE(std::regex_search(out, banner)) << out;
        EXPECT_NE(out.find("SDL video driver: x11\n"), std::string::npos) << out;
        const std::regex ime_off("\nSDL text input \\(IME\\): (on|off) at window creation, off now\n");
        EXPECT_TRUE(std::regex_search(out, ime_off)) << out;
        EXPECT_NE(out.find("\nprofile: "), std::string::npos) << "config summary missing:\n" << out;
        EXPECT_NE(out.find("app data: " + data.string() + "\n"), std::string::npos) << out;
        // The renderer came up on the device and made its user folder in the
        // data folder, with no "plix.json": its settings come from the
        // program alone.
        EXPECT_NE(out.find("\nDevice Name: "), std::string::npos) << out;
        EXPECT_TRUE(fs::is_directory(data / "plix"));
        EXPECT_FALSE(fs::exists(data / "plix" / "plix.json"));
        EXPECT_FALSE(fs::exists(app_data.path() / "plix"));
        for (const char* check : {"[testgame] boot segment copied from ROM: ok\n",
                                  "[testgame] ten frames, each with SP before DP: ok\n",
                                  "[testgame] save written and read back through SRAM: ok\n",
                                  "[testgame] heap block allocated and freed: ok\n"}) {
            EXPECT_NE(out.find(check), std::string::npos) << check << " in:\n" << out;
        }
    }

    XServer x;
    fs::path data;
    test_files::TempFolder app_data{"cv_program_window_appdata"};
};

using program_window = ProgramWindow;

TEST_F(program_window, runs_the_game_then_again_from_the_stored_rom) {
    {
        SCOPED_TRACE("first start, with --rom");
        expect_full_run(true);
    }
    if (HasFatalFailure()) return;
    {
        SCOPED_TRACE("second start, from the stored ROM");
        expect_full_run(false);
    }
}

TEST_F(program_window, sigterm_ends_it_with_status_0) {
    Process program(program_arguments(true), program_environment());
    ASSERT_TRUE(program.started());
    const auto deadline = Clock::now() + 60s;
    ASSERT_TRUE(program.wait_for("SDL text input (IME): ", deadline))
        << "the program made no window; its output:\n" << program.output();
    // Sent as the window appears: the game would only start a few retraces
    // later, so a program that heeds the signal never runs it.
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(deadline), 0) << program.output();
    EXPECT_EQ(program.output().find("[testgame] "), std::string::npos) << program.output();
}

// What the renderer will present to: the handle must name the window the X
// server knows by the title, on a live display connection. The window is
// made in this process, once per process, and SDL's video stays on the first
// display it opened: a process of its own.
TEST_F(program_window, handle_names_the_x11_window) {
    own_process::run([&] {
        x_test::use_display(x.display());
        EXPECT_EQ(cvrecomp::init_sdl_video(), nullptr);
        const sorvath::WindowHandle handle = cvrecomp::create_game_window(nullptr);
        ASSERT_NE(cvrecomp::game_window(), nullptr);

        const auto* native = static_cast<const platform::NativeWindow*>(handle.window);
        ASSERT_NE(native, nullptr);
        EXPECT_NE(native->display, nullptr);
        EXPECT_NE(handle.thread_id, sorvath::no_window.thread_id);

        const std::string named = x.xwininfo("-name '" + std::string(window_title) + "'");
        std::smatch id;
        ASSERT_TRUE(std::regex_search(named, id, std::regex("Window id: (0x[0-9a-f]+)"))) << named;
        EXPECT_EQ(native->window, std::stoul(id[1].str(), nullptr, 16)) << named;
    });
}

} // namespace
