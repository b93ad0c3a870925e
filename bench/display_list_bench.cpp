// Frames that start from a display list, through the renderer on a private
// Xvfb (scene_rig.h, "vanilla" profile): the microcode identified from the
// task, the list walked, the full sync and the workload thread's drawing,
// timed from the hand-over until the frame is drawn. Two lists: the test
// game's scene list, and a hand-built list of 5,000 triangles in 200 draw
// calls (triangle_field.h: a primitive colour per draw call, loads of 30
// vertices, one model and one projection matrix) whose vertices the RSP
// transforms.
//
// Next to each, the bench's plain Vulkan program (plain_scene_frames
// --offscreen) draws the same triangles at the same resolution with the
// vertex transform in its vertex shader: a frame is its vertex upload, its
// recording, its submission and the wait for the drawing. Prints the medians
// and worst frames and the ratio of the medians (goal: at most 1.5). The
// triangle field runs once more with render to RAM off, to show what the
// full sync's own drawing and read-back cost.

#include <cstdio>
#include <string>
#include <vector>

#include "scene_rig.h"
#include "testgame/display_list_words.h"
#include "triangle_field.h"

namespace {

namespace dl = testgame::dl;
using scene_rig::FrameTimes;
using scene_rig::Spread;
using scene_rig::spread;

constexpr int kFrames = 300;
constexpr int kWarmUp = 10;

// Physical addresses of the hand-built frame, clear of the test game's.
constexpr std::uint32_t kList = 0x400000;
constexpr std::uint32_t kProjectionAt = 0x410000;
constexpr std::uint32_t kModelAt = 0x410040;
constexpr std::uint32_t kViewportAt = 0x410080;
constexpr std::uint32_t kVerticesAt = 0x420000;
constexpr std::uint32_t kColourImage = 0x700000;
constexpr std::uint32_t kVerticesPerLoad = 30;

// RDRAM as the runtime holds it: words in host order, so console byte k of
// a word sits at k ^ 3.
class ConsoleWriter {
public:
    ConsoleWriter(std::vector<std::uint8_t>& rdram, std::uint32_t at) : rdram(rdram), at(at) {}
    void byte(std::uint32_t value) { rdram[at++ ^ 3] = static_cast<std::uint8_t>(value); }
    void half(std::uint32_t value) {
        byte(value >> 8);
        byte(value);
    }
    void word(std::uint32_t value) {
        half(value >> 16);
        half(value);
    }
    void command(const dl::Command& c) {
        word(c.w0);
        word(c.w1);
    }

private:
    std::vector<std::uint8_t>& rdram;
    std::uint32_t at;
};

void writeMatrix(std::vector<std::uint8_t>& rdram, std::uint32_t at, const std::array<float, 16>& rows) {
    ConsoleWriter out(rdram, at);
    std::array<std::uint32_t, 16> fixed{};
    for (std::size_t i = 0; i < rows.size(); i++)
        fixed[i] = static_cast<std::uint32_t>(static_cast<std::int32_t>(rows[i] * 65536.0f));
    for (std::uint32_t value : fixed) out.half(value >> 16);
    for (std::uint32_t value : fixed) out.half(value & 0xFFFF);
}

// The field's frame: cleared, then each draw call's primitive colour, its
// vertex loads and triangles, then the full sync.
void writeFieldFrame(std::vector<std::uint8_t>& rdram) {
    writeMatrix(rdram, kProjectionAt, triangle_field::kProjection);
    writeMatrix(rdram, kModelAt, triangle_field::kModel);
    ConsoleWriter viewport(rdram, kViewportAt);
    // Quarter pixels: [-1, 1] across the 320 x 240 screen.
    for (std::uint32_t value : {640u, 480u, 511u, 0u, 640u, 480u, 511u, 0u}) viewport.half(value);
    ConsoleWriter vertices(rdram, kVerticesAt);
    for (std::uint32_t i = 0; i < triangle_field::kTriangles * 3; i++) {
        const triangle_field::Vertex v = triangle_field::vertex(i);
        for (std::int16_t value : {v.x, v.y, v.z, std::int16_t{0}, std::int16_t{0}, std::int16_t{0}})
            vertices.half(static_cast<std::uint16_t>(value));
        for (std::uint8_t c : v.colour) vertices.byte(c);
    }

    ConsoleWriter list(rdram, kList);
    constexpr std::uint32_t width = testgame::scene::screen_width;
    constexpr std::uint32_t height = testgame::scene::screen_height;
    constexpr std::uint32_t high = dl::cycle_one | dl::convert_filter_only | dl::colour_dither_off | dl::alpha_dither_off;
    list.command(dl::set_segment(0, 0));
    list.command(dl::colour_image(dl::format_rgba, dl::size_16, width, kColourImage));
    list.command(dl::scissor(0, 0, width << 2, height << 2));
    list.command(dl::other_modes(dl::cycle_fill | dl::colour_dither_off | dl::alpha_dither_off, 0));
    list.command(dl::fill_colour(0x00010001));
    list.command(dl::fill_rectangle(0, 0, (width - 1) << 2, (height - 1) << 2));
    list.command(dl::pipe_sync());
    list.command(dl::other_modes(high, dl::opaque_surface));
    list.command(dl::combine_shade);
    list.command(dl::geometry_mode(0, dl::geometry_shade | dl::geometry_smooth));
    list.command(dl::texture_off());
    list.command(dl::viewport(kViewportAt));
    list.command(dl::matrix(kProjectionAt, dl::matrix_projection | dl::matrix_load));
    list.command(dl::matrix(kModelAt, dl::matrix_modelview | dl::matrix_load));
    const std::uint32_t perDraw = triangle_field::kTriangles / triangle_field::kDrawCalls * 3;
    for (std::uint32_t d = 0; d < triangle_field::kDrawCalls; d++) {
        list.command({0xFA000000, triangle_field::drawCallColour(d)});
        for (std::uint32_t first = 0; first < perDraw; first += kVerticesPerLoad) {
            const std::uint32_t count = std::min(kVerticesPerLoad, perDraw - first);
            list.command(dl::vertices(kVerticesAt + (d * perDraw + first) * 16, count, 0));
            std::uint32_t v = 0;
            for (; v + 6 <= count; v += 6) list.command(dl::triangles(v, v + 1, v + 2, v + 3, v + 4, v + 5));
            if (v < count) list.command(dl::triangle(v, v + 1, v + 2));
        }
    }
    list.command(dl::pipe_sync());
    list.command(dl::full_sync());
    list.command(dl::end());
}

struct Result {
    Spread ours;
    Spread walk;    // identification, the walk and the full sync
    Spread drawing; // the workload thread
    Spread plain;
    std::uint32_t drawCalls = 0;
};

// Hand-over to drawn over kFrames presented frames of `frame`.
template <typename Frame> void measure(Frame frame, Result& result) {
    for (int i = 0; i < kWarmUp; i++) frame();
    std::vector<double> times;
    std::vector<double> walk;
    std::vector<double> drawing;
    for (int i = 0; static_cast<int>(times.size()) < kFrames && i < 2 * kFrames; i++) {
        const FrameTimes t = frame();
        if (!t.presented) continue;
        times.push_back(t.toDrawn);
        walk.push_back(t.toFullSync);
        drawing.push_back(t.drawing);
    }
    result.ours = spread(times);
    result.walk = spread(walk);
    result.drawing = spread(drawing);
}

Spread plainFrames(const std::string& display, const std::string& arguments) {
    std::string error;
    std::vector<double> times =
        scene_rig::runPlainProgram(display, "--offscreen --frames " + std::to_string(kFrames + kWarmUp) + " " + arguments, error);
    if (static_cast<int>(times.size()) <= kWarmUp) {
        std::printf("the plain program failed: %s\n", error.c_str());
        return {};
    }
    times.erase(times.begin(), times.begin() + kWarmUp);
    return spread(times);
}

void print(const char* name, const Result& r) {
    std::printf("%s:\n", name);
    std::printf("    renderer, list to drawn   median %7.2f ms   worst %7.2f ms   (%u draw calls)\n", r.ours.median,
                r.ours.worst, r.drawCalls);
    std::printf("      of which the walk and full sync %7.2f ms, the drawing %7.2f ms (medians)\n", r.walk.median,
                r.drawing.median);
    std::printf("    plain Vulkan program      median %7.2f ms   worst %7.2f ms\n", r.plain.median, r.plain.worst);
    if (r.plain.median > 0) {
        const double ratio = r.ours.median / r.plain.median;
        std::printf("    ratio ours / plain        median %7.2f   goal (at most 1.5): %s\n", ratio,
                    ratio <= 1.5 ? "met" : "not met");
    }
}

} // namespace

int main() {
    x_test::XServer server;
    scene_rig::Rig rig(server, cvrecomp::ConfigProfile::Vanilla);
    if (const std::string missing = rig.missing(); !missing.empty()) {
        std::printf("skipped: %s\n", missing.c_str());
        return 0;
    }
    if (!rig.start()) {
        std::printf("skipped: the renderer's setup failed\n");
        return 0;
    }
    const std::array<std::uint32_t, 2> internal = {testgame::scene::screen_width, testgame::scene::screen_height};
    const std::string size = "--internal " + std::to_string(internal[0]) + " " + std::to_string(internal[1]);

    Result scene;
    measure([&] { return rig.sceneFrame(); }, scene);
    scene.drawCalls = rig.application->workloadQueue->workloads[rig.application->workloadQueue->lastWorkloadIndex()]
                          .drawCallCount;
    scene.plain = plainFrames(server.display(), size);

    writeFieldFrame(rig.rdram);
    Result field;
    measure([&] { return rig.listFrame(kList); }, field);
    field.drawCalls = rig.application->workloadQueue->workloads[rig.application->workloadQueue->lastWorkloadIndex()]
                          .drawCallCount;
    field.plain = plainFrames(server.display(), size + " --field");

    // For the breakdown only: the renderer's default has the full sync
    // draw the frame and write it back into RDRAM before the workload
    // thread draws it again; the plain program draws it once.
    rig.application->emulatorConfig.renderToRAM = false;
    Result fieldOnce;
    measure([&] { return rig.listFrame(kList); }, fieldOnce);
    fieldOnce.drawCalls = field.drawCalls;
    fieldOnce.plain = field.plain;
    rig.application->emulatorConfig.renderToRAM = true;

    std::printf("display list to drawn, %d frames each at %u x %u (vanilla):\n", kFrames, internal[0], internal[1]);
    print("the test game's scene list", scene);
    print("5,000 triangles in 200 draw calls", field);
    print("the same with render to RAM off (not the default; for the breakdown)", fieldOnce);
    return 0;
}
