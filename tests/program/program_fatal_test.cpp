// The program's ways of not starting, run for real: each failure ends with
// status 1 and a message that says what failed and where; a quit signal while
// the ROM dialog is open, and --help, end it with status 0; without a display
// it says so unless a windowless video driver was asked for.
//
// The tests run as root, where permission bits stop no write: a data folder
// whose stored ROM cannot be written or removed is made with a folder in the
// stored ROM's place, which no write opens and `remove` refuses while it
// holds anything.

#include "child_process.h"
#include "x_server.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "gtk_chooser.h"

namespace {

using namespace x_test;

namespace fs = std::filesystem;

constexpr char stored_rom_name[] = "corvane.testgame.z64";
constexpr char fatal_title[] = "[Corvane Recompiled - Fatal Error] ";

std::string file_contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

class ProgramFatal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        std::string pattern = (fs::temp_directory_path() / "cv_program_fatal_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        data = root / "data";
        // GLib's settings file: the chooser opens in the current folder
        // rather than among the (here empty) recent files.
        const fs::path settings = root / "home" / ".config" / "glib-2.0" / "settings" / "keyfile";
        fs::create_directories(settings.parent_path());
        std::ofstream(settings) << "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n";
    }
    void TearDown() override {
        if (!root.empty()) fs::remove_all(root);
    }

    // The test's own environment with silent audio, the data folder, a home
    // of the test's own (GTK's recent files, GLib's settings in a file: there
    // is no desktop bus here), and the display and video driver given. The
    // caches stay where the test's own home keeps them: in an empty folder
    // the software driver would build the renderer's shaders from scratch,
    // which takes a loaded machine over a minute.
    std::vector<std::string> environment(bool with_display, const std::string& video_driver = "",
                                         const fs::path& data_folder = {}) const {
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string variable = *entry;
            const std::string name = variable.substr(0, variable.find('='));
            if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "SDL_VIDEODRIVER" ||
                name == "SDL_AUDIODRIVER" || name == "CV_DATA_DIR" || name == "GSETTINGS_BACKEND" ||
                name == "NO_AT_BRIDGE" || name == "HOME" || name.starts_with("XDG_")) {
                continue;
            }
            env.push_back(variable);
        }
        if (with_display) env.push_back("DISPLAY=" + x.display());
        if (!video_driver.empty()) env.push_back("SDL_VIDEODRIVER=" + video_driver);
        env.push_back("SDL_AUDIODRIVER=dummy");
        env.push_back("CV_DATA_DIR=" + (data_folder.empty() ? data : data_folder).string());
        env.push_back("GSETTINGS_BACKEND=keyfile");
        env.push_back("NO_AT_BRIDGE=1");
        env.push_back("HOME=" + (root / "home").string());
        if (const char* cache = std::getenv("XDG_CACHE_HOME")) {
            env.push_back("XDG_CACHE_HOME=" + std::string(cache));
        } else if (const char* home = std::getenv("HOME")) {
            env.push_back("XDG_CACHE_HOME=" + std::string(home) + "/.cache");
        }
        return env;
    }

    void xdotool(const std::string& arguments) const {
        command_output("DISPLAY=" + x.display() + " xdotool " + arguments);
    }

    // The id of the first top-level window whose line in the root's child
    // list matches `line`, once it is mapped when `viewable`; empty when none
    // came by the deadline. The program's output is read meanwhile, to tell
    // why when none comes.
    std::string wait_for_window(Process& program, const std::regex& line, Clock::time_point deadline,
                                bool viewable = false) const {
        std::smatch match;
        while (Clock::now() < deadline) {
            const std::string children = x.xwininfo("-root -children");
            if (std::regex_search(children, match, line) && (!viewable || window_viewable(x, match[1]))) {
                return match[1];
            }
            program.read_for(50ms);
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }

    // Mapped, so that it can take the focus.
    std::string wait_for_rom_dialog(Process& program, Clock::time_point deadline) const {
        return wait_for_window(program, std::regex("(0x[0-9a-f]+) \"Open ROM\":"), deadline, true);
    }


    XServer x;
    fs::path root;
    fs::path data;
};

using program_fatal = ProgramFatal;

enum class Setup {
    unremovable_stale_rom, // a folder with a file in it where the stored ROM goes
    data_folder_is_a_file,
    unwritable_stored_rom, // an empty folder where the stored ROM goes
    oversized_rom,         // a sparse 2 GiB file with a ROM's first word
    nothing,
};

struct RefusalCase {
    const char* name;
    Setup setup;
    bool rom_option;          // --rom with the case's ROM: the test game's, or the oversized one
    const char* video_driver; // SDL_VIDEODRIVER; empty: unset
    // "{data}" and "{rom}" stand for the paths; the system's reasons are the
    // C library's texts for the errors the system gives.
    std::string text;
};

const RefusalCase refusal_cases[] = {
    {"stale stored ROM that cannot be removed", Setup::unremovable_stale_rom, false, "dummy",
     "The stored ROM {data}/corvane.testgame.z64 does not match the game and cannot be removed: " +
         std::string(std::strerror(ENOTEMPTY))},
    {"data folder that is a regular file", Setup::data_folder_is_a_file, false, "dummy",
     "Cannot use the data folder {data}: it is not a folder"},
    {"valid --rom that cannot be stored", Setup::unwritable_stored_rom, true, "dummy",
     "The ROM {rom} is valid, but it could not be stored in the data folder {data} as corvane.testgame.z64: " +
         std::string(std::strerror(EISDIR))},
    {"--rom far larger than any cartridge", Setup::oversized_rom, true, "dummy",
     "ROM validation failed (error 2): {rom} is not a cartridge image: it is larger than 64 MiB, or its first four "
     "bytes match none of the .z64, .n64 and .v64 byte orders"},
    {"no ROM given and none stored, in the test game's build", Setup::nothing, false, "dummy",
     "No valid ROM. Run with: CorvaneRecompiled --rom <path-to-corvane-rom>\nThis build runs the test game; its ROM "
     "image is {rom}"},
    {"no display", Setup::nothing, false, "",
     "No display found: set DISPLAY to an X server, or SDL_VIDEODRIVER=dummy to run without a window"},
};

// Run with no display: a message box there would wait for a click, and where
// SDL cannot show one the message goes to standard error.
TEST_F(program_fatal, refusals_say_what_failed_and_where) {
    for (const RefusalCase& c : refusal_cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data);
        fs::path rom = TESTGAME_ROM;
        switch (c.setup) {
        case Setup::unremovable_stale_rom:
            fs::create_directories(data / stored_rom_name / "inside");
            break;
        case Setup::data_folder_is_a_file:
            std::ofstream(data) << "not a folder";
            break;
        case Setup::unwritable_stored_rom:
            fs::create_directories(data / stored_rom_name);
            break;
        case Setup::oversized_rom: {
            rom = root / "huge.z64";
            std::ofstream(rom, std::ios::binary).write("\x80\x37\x12\x40", 4);
            fs::resize_file(rom, 2048ull << 20);
            break;
        }
        case Setup::nothing:
            break;
        }

        // Under an address-space limit of 1 GiB, which the program needs
        // nowhere near before the game starts: reading the oversized file
        // whole would not fit.
        std::vector<std::string> argv{"prlimit", "--as=1073741824", "--", CORVANE_PROGRAM};
        if (c.rom_option) {
            argv.push_back("--rom");
            argv.push_back(rom.string());
        }
        Process program(argv, environment(false, c.video_driver));
        ASSERT_TRUE(program.started());
        const int status = program.wait_exit(Clock::now() + 30s);

        std::string text = std::regex_replace(c.text, std::regex("\\{data\\}"), data.string());
        text = std::regex_replace(text, std::regex("\\{rom\\}"), rom.string());
        EXPECT_EQ(status, 1) << program.output();
        EXPECT_NE(program.output().find(fatal_title + text + "\n"), std::string::npos) << program.output();
        EXPECT_NE(program.output().find("Exiting with exit status '1'."), std::string::npos) << program.output();
        EXPECT_EQ(program.output().find("terminate called"), std::string::npos) << program.output();
        if (c.setup == Setup::unwritable_stored_rom) {
            const fs::path stored = data / stored_rom_name;
            EXPECT_TRUE(fs::is_directory(stored) && fs::is_empty(stored)) << "no partial copy is left";
        }
        if (c.setup == Setup::oversized_rom) fs::remove(rom);
    }
}

// --help anywhere, even after options that would start the game.
TEST_F(program_fatal, help_prints_the_options_and_starts_nothing) {
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        Process program({CORVANE_PROGRAM, "--rom", TESTGAME_ROM, help}, environment(false, "", data));
        ASSERT_TRUE(program.started());
        EXPECT_EQ(program.wait_exit(Clock::now() + 30s), 0) << program.output();
        const std::string& out = program.output();
        for (const char* item : {"--rom PATH", "--config PATH", "--profile vanilla|enhanced|custom", "--help",
                                 "CV_DATA_DIR", "CV_FORCE_PORTS", "CV_AUDIO_DUMP", "CV_PERF", "SDL_VIDEODRIVER"}) {
            EXPECT_NE(out.find(item), std::string::npos) << item << " in:\n" << out;
        }
        EXPECT_EQ(out.find("Corvane Recompiled - build"), std::string::npos) << "the program started:\n" << out;
        EXPECT_FALSE(fs::exists(data)) << "the data folder was made";
    }
}

// A headless driver asked for by name runs the game with no display at all.
TEST_F(program_fatal, windowless_driver_asked_for_runs_without_a_display) {
    Process program({CORVANE_PROGRAM, "--rom", TESTGAME_ROM}, environment(false, "dummy"));
    ASSERT_TRUE(program.started());
    // The test game draws on after its checks until it is told to stop.
    EXPECT_TRUE(program.wait_for("[testgame] heap block allocated and freed: ", Clock::now() + 60s))
        << program.output();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(Clock::now() + 30s), 0) << program.output();
    EXPECT_NE(program.output().find("SDL video driver: dummy\n"), std::string::npos) << program.output();
    EXPECT_NE(program.output().find("[testgame] heap block allocated and freed: ok\n"), std::string::npos)
        << program.output();
}

// With no ROM stored the dialog opens; a quit signal closes it and ends the
// program as a quit in the main loop does, also while the chooser shows a
// message of its own on top.
TEST_F(program_fatal, quit_signal_during_the_rom_dialog_ends_with_status_0) {
    struct Case {
        const char* name;
        int signal;
        bool chooser_message;
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, false},
        {"SIGINT", SIGINT, false},
        {"SIGTERM over the chooser's message", SIGTERM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data);
        Process program({CORVANE_PROGRAM}, environment(true));
        ASSERT_TRUE(program.started());
        const auto deadline = Clock::now() + 60s;
        const std::string dialog = wait_for_rom_dialog(program, deadline);
        ASSERT_FALSE(dialog.empty()) << "no dialog; output:\n" << program.output() << x.xwininfo("-root -tree");
        if (c.chooser_message) {
            // A folder that cannot exist makes the chooser say so. Nothing in
            // "/" starts with "@", so the field completes nothing while the
            // path is typed.
            const std::string path = "/@no such folder/game.z64";
            std::string field;
            ASSERT_TRUE(type_into_location_field(x, dialog, path, deadline, field))
                << "the location field holds \"" << field << "\"; output:\n" << program.output();
            xdotool("key Return");
            // GTK's message dialogs have no title.
            const std::regex message("(0x[0-9a-f]+) \\(has no name\\): \\(\"CorvaneRecompiled\"");
            ASSERT_FALSE(wait_for_window(program, message, deadline).empty())
                << x.xwininfo("-root -children") << program.output();
        }

        program.signal(c.signal);
        EXPECT_EQ(program.wait_exit(Clock::now() + 10s), 0) << program.output();
        EXPECT_EQ(program.output().find("No valid ROM"), std::string::npos) << program.output();
        EXPECT_EQ(program.output().find(fatal_title), std::string::npos) << program.output();
    }
}

// The chooser opens in the program's current folder, where the filter shows
// GAME.Z64 (upper case) and hides a text file that would sort before it; the
// first file shown is selected, so Return picks it. The handlers the program
// had before the dialog are back after it: SIGTERM as the game's window
// appears ends the program cleanly rather than killing it.
TEST_F(program_fatal, rom_picked_in_the_dialog_starts_and_quit_signals_still_end_it_cleanly) {
    const fs::path roms = root / "roms";
    fs::create_directories(roms);
    fs::copy_file(TESTGAME_ROM, roms / "GAME.Z64");
    std::ofstream(roms / "ABOUT.txt") << "not a ROM";
    Process program({CORVANE_PROGRAM}, environment(true), roms.string());
    ASSERT_TRUE(program.started());
    const auto deadline = Clock::now() + 60s;
    const std::string dialog = wait_for_rom_dialog(program, deadline);
    ASSERT_FALSE(dialog.empty()) << "no dialog; output:\n" << program.output();

    // The folder loads after the dialog shows: Return until it takes.
    bool window_made = false;
    while (!window_made && Clock::now() < deadline && program.output().find(fatal_title) == std::string::npos) {
        xdotool("windowfocus --sync " + dialog);
        xdotool("key Return");
        window_made = program.wait_for("SDL text input (IME): ", Clock::now() + 1s);
    }
    ASSERT_TRUE(window_made) << "the program made no window; its output:\n" << program.output();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(deadline), 0) << program.output();
    EXPECT_EQ(program.output().find("[testgame] "), std::string::npos) << program.output();
    EXPECT_EQ(file_contents(data / stored_rom_name), file_contents(roms / "GAME.Z64")) << "GAME.Z64 was not stored";
}

} // namespace
