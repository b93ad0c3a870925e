#pragma once
// The test game's scene as its 1280 x 720 window should show it, drawn by
// ImageMagick from the scene's table: the 320 x 240 picture sampled to three
// times its size and centred on black. And the judgment of a window picture
// against it: the GPU and ImageMagick cover the pixels along an edge by rules
// of their own, so only pixels within 3 of an edge may differ (their number
// also comes from ImageMagick, drawing the edges 6 wide), and every region's
// centre and every texel block's centre must match within 2.

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "shell_run.h"
#include "testgame/testgame_scene.h"
#include "x_screenshot.h"

namespace scene_picture {

namespace scene = testgame::scene;

inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 720;
inline constexpr int kScale = 3;
inline constexpr int kLeft = (kWindowWidth - scene::screen_width * kScale) / 2;
inline constexpr int kTop = (kWindowHeight - scene::screen_height * kScale) / 2;
inline constexpr int kEdgeReach = 3;
inline constexpr int kChannelTolerance = 2;

inline std::string colour(scene::Rgb c) {
    return "'rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")'";
}

inline std::string points(const scene::Triangle& triangle, int scale, int left, int top) {
    std::string text;
    for (const scene::Point& p : triangle.corners) {
        text += " " + std::to_string(p.x * scale + left) + "," + std::to_string(p.y * scale + top);
    }
    return text;
}

// `convert` arguments that write the expected window to `out` from the
// 16 x 16 texture in `texturePng`.
inline std::string expectedArguments(const std::string& texturePng, const std::string& out) {
    std::string arguments = "-size " + std::to_string(scene::screen_width) + "x" +
                            std::to_string(scene::screen_height) + " xc:" + colour(scene::clear_colour) +
                            " +antialias";
    for (const scene::Triangle& triangle : scene::triangles) {
        arguments += " -fill " + colour(triangle.colour) + " -draw 'polygon" + points(triangle, 1, 0, 0) + "'";
    }
    arguments += " \\( '" + texturePng + "' -sample " + std::to_string(scene::texture_scale * 100) + "% \\)" +
                 " -geometry +" + std::to_string(scene::texture_origin.x) + "+" +
                 std::to_string(scene::texture_origin.y) + " -composite";
    arguments += " -sample 300% -background black -gravity center -extent " + std::to_string(kWindowWidth) + "x" +
                 std::to_string(kWindowHeight) + " '" + out + "'";
    return arguments;
}

// The window's pixels within kEdgeReach of an edge of the scene: the
// triangles', the texture rectangle's and the picture's own border.
inline std::string edgeBandArguments() {
    const int span = scene::texture_size * scene::texture_scale * kScale;
    const int tx = scene::texture_origin.x * kScale + kLeft;
    const int ty = scene::texture_origin.y * kScale + kTop;
    std::string arguments = "-size " + std::to_string(kWindowWidth) + "x" + std::to_string(kWindowHeight) +
                            " xc:black +antialias -fill none -stroke white -strokewidth " +
                            std::to_string(2 * kEdgeReach);
    for (const scene::Triangle& triangle : scene::triangles) {
        arguments += " -draw 'polygon" + points(triangle, kScale, kLeft, kTop) + "'";
    }
    const auto rectangle = [](int x0, int y0, int x1, int y1) {
        return " -draw 'rectangle " + std::to_string(x0) + "," + std::to_string(y0) + " " + std::to_string(x1) +
               "," + std::to_string(y1) + "'";
    };
    arguments += rectangle(tx, ty, tx + span, ty + span);
    arguments += rectangle(kLeft, kTop, kLeft + scene::screen_width * kScale, kTop + scene::screen_height * kScale);
    return arguments;
}

struct Probe {
    int x, y; // window pixels
    std::string what;
};

// The centre of every region and of every texel block, in window pixels.
inline std::vector<Probe> probes() {
    std::vector<Probe> list;
    for (std::size_t i = 0; i < scene::triangles.size(); i++) {
        const auto& c = scene::triangles[i].corners;
        const double x = (c[0].x + c[1].x + c[2].x) / 3.0;
        const double y = (c[0].y + c[1].y + c[2].y) / 3.0;
        list.push_back({static_cast<int>(x * kScale) + kLeft, static_cast<int>(y * kScale) + kTop,
                        "triangle " + std::to_string(i)});
    }
    // The clear colour, well inside each corner of the picture.
    const int inset = 4;
    for (const auto& [x, y] : {std::pair{inset, inset}, std::pair{scene::screen_width - inset, inset},
                               std::pair{inset, scene::screen_height - inset},
                               std::pair{scene::screen_width - inset, scene::screen_height - inset}}) {
        list.push_back({x * kScale + kLeft, y * kScale + kTop, "clear colour"});
    }
    const int block = scene::texture_scale * kScale;
    for (int t = 0; t < scene::texture_size; t++) {
        for (int s = 0; s < scene::texture_size; s++) {
            list.push_back({scene::texture_origin.x * kScale + kLeft + s * block + block / 2,
                            scene::texture_origin.y * kScale + kTop + t * block + block / 2,
                            "texel " + std::to_string(s) + "," + std::to_string(t)});
        }
    }
    return list;
}

inline std::string convert(const std::string& arguments) {
    const x_test::ShellRun run = x_test::run_shell("convert " + arguments);
    return run.status == 0 ? std::string() : "convert " + arguments + ": " + run.output;
}

// A count ImageMagick prints; -1 when it printed something else.
inline long count(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return -1;
    return static_cast<long>(value + 0.5);
}

// Empty when the 1280 x 720 picture `shot` shows `expected` as described at
// the top; else what is wrong. `work` is a folder for ImageMagick's files.
inline std::string judge(const std::string& shot, const std::string& expected, const std::string& work) {
    const std::string band = work + "/edge_band.png";
    if (std::string fault = convert(edgeBandArguments() + " '" + band + "'"); !fault.empty()) return fault;
    const long allowed =
        count(x_test::command_output("convert '" + band + "' -format '%[fx:mean*w*h]' info:"));
    const std::string differing = x_test::command_output("compare -metric AE -fuzz 5% '" + shot + "' '" +
                                                         expected + "' null: 2>&1");
    const long differ = count(differing);
    std::ostringstream faults;
    if (allowed <= 0) faults << "no edge band counted\n";
    if (differ < 0 || differ > allowed) {
        faults << "differing pixels: " << differing << ", within " << kEdgeReach << " of edges: " << allowed << "\n";
    }
    const std::string shotPpm = work + "/judged_shot.ppm";
    const std::string expectedPpm = work + "/judged_expected.ppm";
    convert("'" + shot + "' -depth 8 '" + shotPpm + "'");
    convert("'" + expected + "' -depth 8 '" + expectedPpm + "'");
    const x_test::Picture a = x_test::read_ppm(shotPpm);
    const x_test::Picture b = x_test::read_ppm(expectedPpm);
    if (a.width != kWindowWidth || a.height != kWindowHeight || b.width != kWindowWidth ||
        b.height != kWindowHeight) {
        faults << "pictures of " << a.width << "x" << a.height << " and " << b.width << "x" << b.height << "\n";
        return faults.str();
    }
    int reported = 0;
    for (const Probe& probe : probes()) {
        const x_test::Rgb got = a.at(probe.x, probe.y);
        const x_test::Rgb want = b.at(probe.x, probe.y);
        if (std::abs(got.r - want.r) > kChannelTolerance || std::abs(got.g - want.g) > kChannelTolerance ||
            std::abs(got.b - want.b) > kChannelTolerance) {
            if (reported++ < 12) {
                faults << probe.what << " at " << probe.x << "," << probe.y << ": " << got << ", expected " << want
                       << "\n";
            }
        }
    }
    if (reported > 12) faults << "and " << reported - 12 << " more centres\n";
    return faults.str();
}

} // namespace scene_picture
