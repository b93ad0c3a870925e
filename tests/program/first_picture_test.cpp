// The program end to end on a private X server with the Vulkan validation
// layer on: the test game, given on the command line with the "vanilla"
// profile (a 4:3 picture), draws its scene through our renderer into the
// window. The window is captured by its id; ImageMagick draws the expected
// window from the scene's table and the committed texture (scene_picture.h).
// A clean stop on SIGTERM ends the run. With Direct3D 12 asked for through
// CV_GRAPHICS_API the program says once that it draws with Vulkan, and why.

#include "child_process.h"
#include "scene_window.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace x_test;
using namespace std::chrono_literals;

class first_picture : public scene_window::SceneProgramTest {
protected:
    // Runs the program with `extra_environment` added and `profile` until
    // its window shows the expected scene, then stops it; `output` gets
    // everything it printed.
    void draw_the_scene(const std::vector<std::string>& extra_environment, std::string& output,
                        const std::string& profile = "vanilla") {
        std::unique_ptr<Process> program;
        std::string id;
        ASSERT_NO_FATAL_FAILURE(startOverScene(program, id, extra_environment, profile));
        program->signal(SIGTERM);
        EXPECT_EQ(program->wait_exit(Clock::now() + 60s), 0) << program->output();
        EXPECT_NE(program->output().find("[testgame] ten frames, each with SP before DP: ok\n"), std::string::npos)
            << program->output();
        output = program->output();
    }
};

std::size_t count_of(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) {
        ++count;
    }
    return count;
}

TEST_F(first_picture, test_game_scene_fills_the_window) {
    std::string output;
    draw_the_scene({}, output);
}

// High frame rate on, following the display's 60 Hz: every frame is matched
// with the one before and drawn through the interpolation passes, and the
// picture is the same.
TEST_F(first_picture, test_game_scene_with_high_frame_rate) {
    std::ofstream(data.path() / "config.toml") << "[profile]\nactive = \"custom\"\n\n"
                                                  "[enhancements]\nhigh_framerate = true\n";
    std::string output;
    draw_the_scene({}, output, "custom");
    EXPECT_NE(output.find("high_framerate=on"), std::string::npos) << output;
}

// HUD relocation on: the test game's lists call no HUD element, so the pass
// walks them and leaves them as they are. Its first lists are dumped on the
// way, as text a person can read: a header for each list, then one line per
// command, each within 255 characters of printable ASCII.
TEST_F(first_picture, test_game_scene_with_hud_relocation_and_its_lists_dumped) {
    std::ofstream(data.path() / "config.toml") << "[profile]\nactive = \"custom\"\n\n"
                                                  "[enhancements]\nhud_relocation = true\n";
    const std::filesystem::path dump = data.path() / "lists.txt";
    std::string output;
    draw_the_scene({"CV_DL_DUMP=" + dump.string(), "CV_DL_DUMP_FRAMES=3"}, output, "custom");
    EXPECT_NE(output.find("hud_relocation=on"), std::string::npos) << output;
    EXPECT_EQ(output.find("[gfx] scratch RDRAM"), std::string::npos) << output;
    EXPECT_EQ(
        count_of(output, "[dldump] writing display lists to '" + dump.string() + "' (after 0.0 s, max 3 frames)\n"), 1u)
        << output;
    EXPECT_EQ(count_of(output, "[dldump] 3 frames / "), 1u) << output;

    std::ifstream file(dump, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    const std::regex header("=== frame [0-9]+ entry=[0-9A-F]{6} ===");
    const std::regex command("[0-9]+ [0-9]+ (@[0-9A-F]{6} [A-Z][A-Za-z0-9_ =.,:>()@+-]*|CMDCAP)");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines.front(), header)) << lines.front();
    std::size_t headers = 0;
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 255u);
        if (std::regex_match(line, header)) {
            headers++;
        } else {
            EXPECT_TRUE(std::regex_match(line, command)) << line;
        }
    }
    EXPECT_EQ(headers, 3u);
}

// CV_DL_DUMP naming a FIFO that nobody reads: the dump opens it at the
// game's first list on the graphics thread, where an open that waited for a
// reader would hold the game for good. It is refused with one line, the
// scene shows, and SIGTERM ends the program as ever.
TEST_F(first_picture, dl_dump_outputs_a_fifo_is_refused_and_the_game_goes_on) {
    const std::filesystem::path fifo = data.path() / "lists.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string output;
    draw_the_scene({"CV_DL_DUMP=" + fifo.string()}, output);
    EXPECT_EQ(count_of(output, "[dldump] refusing '" + fifo.string() + "': not a regular file; dumping disabled\n"), 1u)
        << output;
    EXPECT_EQ(count_of(output, "[dldump]"), 1u) << output;
}

// Direct3D 12 asked for: the renderer's shaders exist only as
// SPIR-V, so the program says once why it uses Vulkan, and draws the same
// scene with it.
TEST_F(first_picture, direct3d12_chosen_draws_the_scene_with_vulkan) {
    std::string output;
    draw_the_scene({"CV_GRAPHICS_API=d3d12"}, output);
    EXPECT_EQ(count_of(output, "[plix] Direct3D 12 was chosen, but the renderer's shaders exist only as SPIR-V and "
                               "nothing on this platform compiles them to the bytecode vkd3d reads: using Vulkan.\n"),
              1u)
        << output;
    EXPECT_EQ(count_of(output, "[plix] Direct3D 12"), 1u) << output;
    EXPECT_EQ(output.find("Unable to initialize"), std::string::npos) << output;
    EXPECT_EQ(output.find("[graphics]"), std::string::npos) << output;
}

} // namespace
