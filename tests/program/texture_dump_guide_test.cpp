// The pack author's guide (docs/texture-packs.md) on a texture the test game
// really dumps: the program with CV_DEVELOPER_MODE=1 on a private X server
// under the validation layer draws the scene; F1 opens the Game editor,
// which an ImGui layout file of the test's own places at (60, 60) with a
// size of 700 x 500; a click on its "Textures" tab and one on "Start dumping
// textures" open GTK's folder dialog, which gets a folder of the test typed
// in. The checker's dump then goes through the guide's ImageMagick command
// and its Python script, and both must give the texels of checker.rgba.
//
// As in the debugger test, the window sees pointer motion after the first
// click only from relative moves.

#include "child_process.h"
#include "scene_window.h"
#include "shell_run.h"
#include "x_screenshot.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "gtk_chooser.h"

namespace {

namespace fs = std::filesystem;
using namespace x_test;
using namespace std::chrono_literals;

// ImGui's dark style at its default sizes (13-pixel font with 7-pixel
// glyphs, frame padding 4 x 3, window padding 8, item spacing 8): the title
// bar takes rows 60 to 78 and the tab bar rows 87 to 105. "Configuration"
// is 13 glyphs wide plus its padding, then comes "Textures".
constexpr int kWindowLeft = 60;
constexpr int kTabRow = 96;
constexpr int kTexturesTabX = kWindowLeft + 8 + (13 * 7 + 8) + 4 + 30;
// The tab's first row of buttons: "Load pack", "Load directory", "Save
// directory" and "Start dumping textures", 8 pixels apart.
constexpr int kDumpButtonLeft = kWindowLeft + 8 + (9 * 7 + 8) + 8 + (14 * 7 + 8) + 8 + (14 * 7 + 8) + 8;
constexpr int kDumpButtonRight = kDumpButtonLeft + 22 * 7 + 8;
constexpr int kWindowBottom = 560;

std::string readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The guide's first fenced block opened with "```<language>" that holds
// `word`.
std::string guideBlock(const std::string& language, const std::string& word) {
    const std::string guide = readText(TEXTURE_PACK_GUIDE);
    const std::string opening = "\n```" + language + "\n";
    for (std::size_t start = guide.find(opening); start != std::string::npos; start = guide.find(opening, start + 1)) {
        const std::size_t body = start + opening.size();
        const std::size_t end = guide.find("\n```\n", body);
        if (end == std::string::npos) return {};
        const std::string block = guide.substr(body, end - body + 1);
        if (block.find(word) != std::string::npos) return block;
    }
    return {};
}

// A pixel of an ImGui button over the window's background: a blue well
// above its red and green.
bool buttonColoured(const Rgb& c) { return c.r < 70 && c.g > c.r + 20 && c.b > c.g + 30 && c.b < 160; }

class texture_dump_guide : public scene_window::SceneProgramTest {
protected:
    void SetUp() override {
        SceneProgramTest::SetUp();
        if (HasFatalFailure()) return;
        // GTK's dialog in a home of the test's own, with its settings in a
        // file: there is no desktop bus here.
        home = folder / "home";
        dumps = folder / "dumps";
        const fs::path settings = home / ".config" / "glib-2.0" / "settings" / "keyfile";
        fs::create_directories(settings.parent_path());
        // The chooser opens in the current folder, where its Select button
        // works, rather than among the (here empty) recent files.
        std::ofstream(settings) << "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n";
        fs::create_directories(dumps);
        // The caches stay those of the developer's home: in an empty one the
        // software driver would build the renderer's shaders from scratch.
        if (const char* own = std::getenv("HOME"); own != nullptr && std::getenv("XDG_CACHE_HOME") == nullptr) {
            ::setenv("XDG_CACHE_HOME", (fs::path(own) / ".cache").c_str(), 1);
        }
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        fs::create_directories(data.path() / "plix");
        std::ofstream(data.path() / "plix" / "plix-imgui.ini")
            << "[Window][Game editor]\nPos=60,60\nSize=700,500\nCollapsed=0\n";
    }

    bool xdotool(const std::string& arguments) {
        const std::string command = "DISPLAY=" + x.display() + " timeout 10 xdotool " + arguments;
        return std::system(command.c_str()) == 0;
    }

    // A press and release of the left button where the pointer is, held
    // over a few frames so that a frame of the game thread sees it.
    void press(Process& program) {
        ASSERT_TRUE(xdotool("mousedown 1"));
        program.read_for(150ms);
        ASSERT_TRUE(xdotool("mouseup 1"));
        program.read_for(500ms);
    }

    // The first row below the tab bar where most of the dump button's
    // columns are button-coloured; -1 when none is.
    static int buttonRow(const Picture& picture) {
        for (int y = kTabRow + 14; y < kWindowBottom && y < picture.height; y++) {
            if (share_of(picture, kDumpButtonLeft + 2, y, kDumpButtonRight - 2, y, buttonColoured) > 0.6) return y;
        }
        return -1;
    }

    // The dialog's window id once it shows on the screen; empty at the
    // deadline.
    std::string waitForDialog(Process& program, Clock::time_point deadline) {
        while (Clock::now() < deadline) {
            // Listed from its creation; focus goes only to a mapped window.
            if (const std::vector<std::string> shown = x.shown_windows_named("Select Folder"); !shown.empty())
                return shown.front();
            program.read_for(100ms);
        }
        return {};
    }

    // Whether the dialog went away by the deadline.
    bool waitForDialogGone(Process& program, Clock::time_point deadline) {
        while (Clock::now() < deadline) {
            if (x.xwininfo("-root -children").find("\"Select Folder\":") == std::string::npos) return true;
            program.read_for(100ms);
        }
        return false;
    }

    // The dumped texture whose RDRAM bytes number `size`, as the guide's
    // DUMP (its path up to ".v5"); empty while there is none.
    fs::path dumpOfSize(std::uintmax_t size) const {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dumps, error)) {
            const std::string name = entry.path().filename().string();
            const std::string suffix = ".v5.tile.json";
            if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            const fs::path base = dumps / name.substr(0, name.size() - std::string(".tile.json").size());
            fs::path rdram = base;
            rdram += ".rice.rdram";
            if (fs::exists(rdram, error) && fs::file_size(rdram, error) == size) return base;
        }
        return {};
    }

    fs::path home;
    fs::path dumps;
};

TEST_F(texture_dump_guide, the_guides_commands_turn_the_checkers_dump_into_its_texels) {
    const std::string checker = readText(TESTGAME_CHECKER_RGBA);
    ASSERT_EQ(checker.size(), 16u * 16u * 4u);
    std::unique_ptr<Process> started;
    std::string id;
    startDeveloperProgram(started, id);
    if (HasFatalFailure()) return;
    Process& program = *started;

    ASSERT_TRUE(xdotool("windowfocus --sync " + id + " key F1"));
    program.read_for(1000ms);
    ASSERT_TRUE(
        xdotool("mousemove --window " + id + " " + std::to_string(kTexturesTabX) + " " + std::to_string(kTabRow)));
    program.read_for(300ms);
    // The Textures tab shows its buttons at the window's foot. On a busy
    // machine a short press can fall between two frames of the inspector:
    // the tab is pressed again until they show.
    int row = -1;
    for (int attempt = 0; attempt < 4 && row < 0; attempt++) {
        press(program);
        for (const auto deadline = Clock::now() + 5s; row < 0 && Clock::now() < deadline;) {
            program.read_for(300ms);
            row = buttonRow(shot(id));
        }
    }
    ASSERT_GE(row, 0) << "no \"Start dumping textures\" button; output:\n" << program.output();
    const int buttonX = (kDumpButtonLeft + kDumpButtonRight) / 2;
    ASSERT_TRUE(xdotool("mousemove_relative -- " + std::to_string(buttonX - kTexturesTabX) + " " +
                        std::to_string(row + 9 - kTabRow)));
    program.read_for(300ms);
    press(program);

    const std::string dialog = waitForDialog(program, Clock::now() + 30s);
    ASSERT_FALSE(dialog.empty()) << "no folder dialog; output:\n" << program.output();
    // With its closing '/' the field has nothing left to complete the path
    // with.
    const std::string typed = dumps.string() + "/";
    std::string field;
    ASSERT_TRUE(type_into_location_field(x, dialog, typed, Clock::now() + 60s, field))
        << "the location field holds \"" << field << "\"; output:\n" << program.output();
    // Return chooses the typed folder; should the dialog only open it, a
    // second Return chooses the folder it shows.
    bool closed = false;
    for (int attempt = 0; attempt < 2 && !closed; attempt++) {
        ASSERT_TRUE(xdotool("key Return"));
        closed = waitForDialogGone(program, Clock::now() + 5s);
    }
    ASSERT_TRUE(closed) << "the dialog is still open";

    // The checker: 16 x 16 RGBA32 texels, 1024 bytes.
    fs::path dump;
    for (const auto deadline = Clock::now() + 30s; dump.empty() && Clock::now() < deadline;) {
        program.read_for(300ms);
        dump = dumpOfSize(checker.size());
    }
    ASSERT_FALSE(dump.empty()) << "no dump of the checker in " << dumps << "; output:\n" << program.output();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(Clock::now() + 60s), 0) << program.output();

    const fs::path script = folder / "dump2png.py";
    std::ofstream(script) << guideBlock("python", "dump2png");
    std::string convert = guideBlock("sh", "convert");
    ASSERT_NE(convert.find("DUMP"), std::string::npos) << convert;
    ASSERT_NE(convert.find("texture.png"), std::string::npos) << convert;
    const fs::path png = folder / "texture.png";
    convert.replace(convert.find("DUMP"), 4, dump.string());
    convert.replace(convert.find("texture.png"), 11, png.string());
    for (const std::string& command :
         {"python3 '" + script.string() + "' '" + dump.string() + "' '" + png.string() + "'", convert}) {
        SCOPED_TRACE(command);
        fs::remove(png);
        const ShellRun made = run_shell(command);
        ASSERT_EQ(made.status, 0) << made.output;
        const ShellRun raw =
            run_shell("convert '" + png.string() + "' -depth 8 rgba:'" + (folder / "texels").string() + "'");
        ASSERT_EQ(raw.status, 0) << raw.output;
        EXPECT_TRUE(readText(folder / "texels") == checker) << "the texels are not checker.rgba's";
    }
}

} // namespace
