// Closing the program during its first start, run for real: each run is a
// first start, with an empty data folder and an empty Mesa shader cache of
// its own, so lavapipe builds every pipeline from nothing while the test game
// starts. SIGINT at several moments of that first pipeline build, and the
// window closed as a window manager closes it, each end the program with
// status 0 within the goal: five seconds from the quit to the process gone,
// on a machine busy with other tests. The renderer may be let go at the
// exit (one "[Shutdown]" line says so); the game's save is on disk all the
// same.

#include "child_process.h"
#include "temp_folder.h"
#include "testgame_save.h"
#include "x_server.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <span>
#include <string>
#include <vector>

// Last: Xlib's macros would reach the headers after it.
#include <X11/Xlib.h>

namespace {

using namespace x_test;
namespace fs = std::filesystem;

// From SIGINT or the window's close to the process gone.
constexpr auto goal = 5s;
// The test's own margin over the goal for its wait: its polls for the exit
// and its reads of the output.
constexpr auto own_margin = 1s;
// How long a moment of the start may take to come; a start that never gets
// there is a fault of its own, not a slow quit.
constexpr auto start_deadline = 120s;

constexpr char window_title[] = "Corvane Recompiled";

enum class Quit { sigint, window_close };

struct Moment {
    const char* name;
    const char* line; // the output line the quit follows
    std::chrono::milliseconds after;
    Quit quit;
};

using testgame_save::file_bytes;

class quit_first_start : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        ASSERT_FALSE(root.path().empty());
        // The program takes SIGINT as a quit only when it comes with its
        // default action, as from a terminal; a test run started in the
        // background of a shell has it ignored, and the program would inherit
        // that.
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        sigaction(SIGINT, &default_action, &previous_sigint);
    }
    void TearDown() override { sigaction(SIGINT, &previous_sigint, nullptr); }

    // A first start's environment: silent audio, and a data folder, a home
    // and a cache folder (where Mesa keeps the pipelines it built) that are
    // all new and empty.
    std::vector<std::string> environment(const fs::path& run) const {
        std::vector<std::string> env;
        for (std::string& variable : current_environment()) {
            const std::string name = variable.substr(0, variable.find('='));
            // Mesa's cache settings would point it at a cache of its own,
            // maybe a warm one, or none.
            if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "SDL_VIDEODRIVER" ||
                name == "SDL_AUDIODRIVER" || name == "CV_DATA_DIR" || name == "HOME" || name.starts_with("XDG_") ||
                name.starts_with("MESA_SHADER_CACHE") || name.starts_with("MESA_DISK_CACHE")) {
                continue;
            }
            env.push_back(std::move(variable));
        }
        env.push_back("DISPLAY=" + x.display());
        env.push_back("SDL_AUDIODRIVER=dummy");
        env.push_back("CV_DATA_DIR=" + (run / "data").string());
        env.push_back("HOME=" + (run / "home").string());
        env.push_back("XDG_CACHE_HOME=" + (run / "cache").string());
        return env;
    }

    // The program's window; 0 while it has none.
    Window program_window() const {
        std::smatch id;
        const std::string named = x.xwininfo("-name '" + std::string(window_title) + "'");
        if (!std::regex_search(named, id, std::regex("Window id: (0x[0-9a-f]+)"))) return 0;
        return static_cast<Window>(std::stoul(id[1].str(), nullptr, 16));
    }

    // What a window manager sends when the user closes the window: the
    // WM_DELETE_WINDOW protocol message. Xvfb runs no window manager, so the
    // test sends it itself.
    bool close_window(Window window) const {
        Display* display = XOpenDisplay(x.display().c_str());
        if (display == nullptr) return false;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
        XCloseDisplay(display);
        return sent != 0;
    }

    // Starts the program for the first time in a folder of its own, quits it
    // at the moment, and holds it to the goal. `quit_to_gone` gets the time
    // from the quit to the process gone.
    void quit_at(const Moment& moment, Clock::duration& quit_to_gone, const fs::path& run) {
        for (const char* folder : {"data", "home", "cache"})
            fs::create_directories(run / folder);
        Process program({CORVANE_PROGRAM, "--rom", TESTGAME_ROM}, environment(run));
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.wait_for(moment.line, Clock::now() + start_deadline))
            << "the start never reached \"" << moment.line << "\"; its output:\n"
            << program.output();
        if (moment.after.count() > 0) program.read_for(moment.after);
        const Window window = program_window();
        ASSERT_NE(window, 0u) << x.xwininfo("-root -tree") << program.output();

        const Clock::time_point quit = Clock::now();
        if (moment.quit == Quit::sigint) {
            program.signal(SIGINT);
        } else {
            ASSERT_TRUE(close_window(window));
        }
        const int status = program.wait_exit(quit + goal + own_margin);
        quit_to_gone = Clock::now() - quit;
        const double seconds = std::chrono::duration<double>(quit_to_gone).count();
        std::printf("[quit_first_start] %s: gone %.2f s after the quit\n", moment.name, seconds);
        std::fflush(stdout);

        EXPECT_LE(quit_to_gone, goal) << "gone " << seconds << " s after the quit; its output:\n" << program.output();
        EXPECT_EQ(status, 0) << "still running " << seconds << " s after the quit, or not a clean end; its output:\n"
                             << program.output();
        EXPECT_EQ(program.output().find("terminate called"), std::string::npos) << program.output();
        EXPECT_EQ(program.output().find("Fatal Error"), std::string::npos) << program.output();
    }

    // Each moment in a first start of its own.
    void quit_at_each(std::span<const Moment> moments) {
        int index = 0;
        for (const Moment& moment : moments) {
            SCOPED_TRACE(moment.name);
            Clock::duration quit_to_gone{};
            quit_at(moment, quit_to_gone, root.path() / std::to_string(index++));
        }
    }

    XServer x;
    test_files::TempFolder root{"cv_quit_first_start"};

private:
    struct sigaction previous_sigint {};
};

// Moments of the first start, in order: the window is up while the renderer
// chooses its device; the renderer builds its first programs; the first
// full sync waits for the ubershader's pipelines, at once and a second in;
// the first frames are drawn back into RDRAM while the shader cache compiles
// the game's first shaders.
TEST_F(quit_first_start, sigint_at_each_moment_of_the_first_pipeline_build_ends_within_the_goal) {
    const Moment moments[] = {
        {"window made", "SDL text input (IME): ", 0ms, Quit::sigint},
        {"device chosen", "Device Name: ", 0ms, Quit::sigint},
        {"ubershader wait begun", "Waiting for the ubershader's pipelines", 0ms, Quit::sigint},
        {"one second into the ubershader wait", "Waiting for the ubershader's pipelines", 1000ms, Quit::sigint},
        {"first frame drawn back", "Ubershader pipelines ready after", 0ms, Quit::sigint},
    };
    quit_at_each(moments);
}

// The window closed by the user (the window manager's close) goes the same
// way as SIGINT, at the two moments that wait longest on the driver.
TEST_F(quit_first_start, window_closed_during_the_first_pipeline_build_ends_within_the_goal) {
    const Moment moments[] = {
        {"window closed as the ubershader wait begins", "Waiting for the ubershader's pipelines", 0ms,
         Quit::window_close},
        {"window closed as the first frame is drawn back", "Ubershader pipelines ready after", 0ms, Quit::window_close},
    };
    quit_at_each(moments);
}

// A quit right after the game saved, its shaders still being compiled: the
// save is in its file when the process is gone, whether or not the renderer
// was let go.
TEST_F(quit_first_start, sigint_after_the_first_save_leaves_the_save_on_disk) {
    const Moment moment{"just after the save", "[testgame] save written and read back through SRAM: ok", 0ms,
                        Quit::sigint};
    const fs::path run = root.path() / "save";
    Clock::duration quit_to_gone{};
    quit_at(moment, quit_to_gone, run);
    const std::vector<unsigned char> saved = file_bytes(run / "data" / "saves" / "corvane.testgame.bin");
    ASSERT_EQ(saved.size(), 32768u);
    const std::vector<unsigned char> expected = testgame_save::written_start();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), saved.begin()));
}

} // namespace
