// The test game in a 16:9 window under the "enhanced" profile, whose
// widescreen picture fills the window: the scene's projection is narrowed
// so every triangle keeps the proportions it has under the "vanilla"
// profile (a 4:3 picture), and the texture rectangle, which the RDP places
// at its 4:3 spot, still sits between the two triangles that frame it (the
// scene's table puts its edges at x 144 and 176, the red triangle's right
// edge and the green one's left). ImageMagick measures every shape's
// bounding box in window captures.

#include "child_process.h"
#include "shell_run.h"
#include "temp_folder.h"
#include "x_screenshot.h"
#include "x_server.h"

#include "testgame/testgame_scene.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

namespace {

using namespace x_test;
using namespace std::chrono_literals;
namespace scene = testgame::scene;

constexpr char window_title[] = "Corvane Recompiled";
constexpr auto scene_deadline = 120s;
// Rows of the 720-row window, three per scene row: the triangles lie above
// scene row 140, the texture rectangle between rows 160 and 192.
constexpr int triangle_rows = 140 * 3;
constexpr int texture_top = 160 * 3 + 6;
constexpr int texture_rows = 32 * 3 - 12;

struct Box {
    int width = 0, height = 0, left = 0, top = 0;
    bool found = false;
    int right() const { return left + width; }
};

std::string colour(scene::Rgb c) {
    return "'rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")'";
}

// The bounding box of what `arguments` leave non-black in `shot`.
Box measure(const std::string& shot, const std::string& arguments) {
    const ShellRun run = run_shell("convert '" + shot + "' " + arguments + " -format '%@' info: 2>&1");
    std::smatch parts;
    Box box;
    if (!std::regex_match(run.output, parts, std::regex(R"((\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s*)"))) return box;
    box = {std::stoi(parts[1]), std::stoi(parts[2]), std::stoi(parts[3]), std::stoi(parts[4]), true};
    return box;
}

struct Shapes {
    std::array<Box, 3> triangles;
    Box texture;
};

// Triangles by their colour in the band above the texture, which holds
// texels of the same colours; the texture as whatever is not the clear
// colour in its own band.
Shapes measure_shapes(const std::string& shot) {
    Shapes shapes;
    for (std::size_t i = 0; i < scene::triangles.size(); i++) {
        shapes.triangles[i] = measure(shot, "-crop 1280x" + std::to_string(triangle_rows) +
                                                "+0+0 +repage -fuzz 10% -fill black +opaque " +
                                                colour(scene::triangles[i].colour));
    }
    shapes.texture =
        measure(shot, "-crop 1280x" + std::to_string(texture_rows) + "+0+" + std::to_string(texture_top) +
                          " +repage -fuzz 10% -fill black -opaque " + colour(scene::clear_colour));
    return shapes;
}

class widescreen_aspect : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        ASSERT_FALSE(data.path().empty());
        ASSERT_FALSE(appData.path().empty());
    }

    std::string window_id() const {
        std::smatch id;
        const std::string named = x.xwininfo("-name '" + std::string(window_title) + "'");
        if (!std::regex_search(named, id, std::regex("Window id: (0x[0-9a-f]+)"))) return {};
        return id[1].str();
    }

    // Runs the program under `profile` until all three triangles and the
    // texture show, and measures them.
    Shapes shapes_under(const std::string& profile) {
        const std::vector<std::string> environment =
            program_environment(x.display(), data.path().string(), appData.path().string());
        Process program({CORVANE_PROGRAM, "--rom", TESTGAME_ROM, "--profile", profile}, environment);
        EXPECT_TRUE(program.started());
        const auto deadline = Clock::now() + scene_deadline;
        EXPECT_TRUE(program.wait_for("SDL text input (IME): ", deadline)) << program.output();
        const std::string id = window_id();
        EXPECT_FALSE(id.empty());
        const std::string shot = shot_of(profile);
        Shapes shapes;
        bool complete = false;
        while (!complete && !id.empty() && Clock::now() < deadline) {
            program.read_for(200ms);
            std::remove(shot.c_str());
            if (run_shell("timeout 30 import -display " + x.display() + " -window " + id + " -depth 8 '" + shot + "'")
                    .status != 0)
                continue;
            shapes = measure_shapes(shot);
            complete = shapes.texture.found;
            for (const Box& box : shapes.triangles)
                complete = complete && box.found;
        }
        EXPECT_TRUE(complete) << profile << ": the scene never showed\n" << program.output();
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait_exit(Clock::now() + 60s), 0) << program.output();
        return shapes;
    }

    // The last window capture of a run of shapes_under(profile).
    std::string shot_of(const std::string& profile) const { return (appData.path() / (profile + ".png")).string(); }

    XServer x;
    test_files::TempFolder data{"cv_widescreen_data"};
    test_files::TempFolder appData{"cv_widescreen_appdata"};
};

TEST_F(widescreen_aspect, triangles_keep_their_proportions_and_the_texture_its_place) {
    const Shapes vanilla = shapes_under("vanilla");
    const Shapes enhanced = shapes_under("enhanced");
    if (HasFailure()) return;
    for (std::size_t i = 0; i < scene::triangles.size(); i++) {
        SCOPED_TRACE("triangle " + std::to_string(i));
        const Box& a = vanilla.triangles[i];
        const Box& b = enhanced.triangles[i];
        const double before = static_cast<double>(a.width) / a.height;
        const double after = static_cast<double>(b.width) / b.height;
        EXPECT_NEAR(after / before, 1.0, 0.02) << a.width << "x" << a.height << " became " << b.width << "x"
                                               << b.height;
    }
    // The texture's edges meet the red triangle's right edge and the green
    // one's left edge, as in the 4:3 picture, to within a scene pixel.
    for (const Shapes* shapes : {&vanilla, &enhanced}) {
        SCOPED_TRACE(shapes == &vanilla ? "vanilla" : "enhanced");
        EXPECT_NEAR(shapes->texture.left, shapes->triangles[0].right(), 3);
        EXPECT_NEAR(shapes->texture.right(), shapes->triangles[1].left, 3);
    }
}

} // namespace

namespace {

// Widescreen alone, without high resolution: the scene is drawn for the
// window's 16:9 at the console's 240 lines, and its picture reaches every
// edge of the 1280 x 720 window. The window's first and last rows show what
// the rows just inside them show, never black (a target made an even number
// of texels wide, 428 for 426.67, once fitted a hair too wide and left a
// black row above and below).
TEST_F(widescreen_aspect, widescreen_edges_show_the_scene_in_the_first_and_last_rows) {
    std::ofstream(data.path() / "config.toml") << "[profile]\nactive = \"custom\"\n\n"
                                                  "[enhancements]\nwidescreen = true\n";
    shapes_under("custom");
    if (HasFailure()) return;
    const std::string ppm = (appData.path() / "custom.ppm").string();
    ASSERT_EQ(run_shell("convert '" + shot_of("custom") + "' -depth 8 '" + ppm + "'").status, 0);
    const Picture shot = read_ppm(ppm);
    ASSERT_EQ(shot.width, 1280);
    ASSERT_EQ(shot.height, 720);
    struct Edge {
        const char* name;
        int row, inside;
    };
    for (const Edge& edge : {Edge{"top", 0, 1}, Edge{"bottom", 719, 718}}) {
        SCOPED_TRACE(edge.name);
        int unlike = 0;
        int black = 0;
        for (int x = 0; x < shot.width; x++) {
            const Rgb pixel = shot.at(x, edge.row);
            if (!near(pixel, shot.at(x, edge.inside), 24)) unlike++;
            if (near(pixel, Rgb{0, 0, 0}, 8)) black++;
        }
        EXPECT_EQ(unlike, 0) << "pixels of the edge row unlike the row inside it";
        EXPECT_LT(black, shot.width / 2) << "the scene's clear colour fills the rows along the edges";
    }
}

} // namespace
