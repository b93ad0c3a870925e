// The test game's scene through the renderer, frame after frame, on a
// private Xvfb, for the "vanilla" and the "enhanced" profile: the renderer
// application made and set up on a 1280 x 720 window as the game's renderer
// context makes it for that profile (scene_rig.h), then 300 frames of the
// scene's own lists (the ROM's scene block placed and each frame's list
// written by the test game's code), each handed over as the context hands a
// graphics task over. Timed are the start-up (construction and setup to the
// first picture presented) and, per frame, the hand-over until the present
// call of that frame has returned, with where that time went (the renderer's
// profiling timers).
//
// The anchor is the bench's plain Vulkan program (plain_scene_frames), run
// on the same Xvfb in the same run for as many frames: the same triangles and
// rectangle at the same internal resolution, copied into a FIFO swap chain
// of a window of the same size, each frame timed from its hand-over (its
// acquisition, recording and submission) until its present call returned.
// The ratios are ours over the plain program's, of the medians and of the
// worst frames. The driver's demo `vkcube --c 300` (vulkan-tools) is still
// run and printed for reference: it measures unpaced throughput, not a
// frame's way to the screen, so it is no goal.

#include <cstdio>
#include <string>
#include <vector>

#include "scene_rig.h"
#include "shell_run.h"

namespace {

using scene_rig::Clock;
using scene_rig::FrameTimes;
using scene_rig::Spread;
using scene_rig::spread;

constexpr int kFrames = 300;
// Frames before the timed ones: the first presents come once the VI history
// knows the frame's colour images; the drivers' first frames build their
// pipelines.
constexpr int kWarmUp = 10;

void printSegment(const char* name, const std::vector<FrameTimes>& frames, double FrameTimes::*member) {
    std::vector<double> values;
    for (const FrameTimes& f : frames) values.push_back(f.*member);
    const Spread s = spread(values);
    std::printf("    %-50s %7.2f %9.2f\n", name, s.median, s.worst);
}

void printRest(const std::vector<FrameTimes>& frames) {
    std::vector<double> values;
    for (const FrameTimes& f : frames) values.push_back(f.rest());
    const Spread s = spread(values);
    std::printf("    %-50s %7.2f %9.2f\n", "the rest (wake-ups, screen update, window)", s.median, s.worst);
}

// One profile: start-up, the renderer's frames, the plain program's frames.
void runProfile(const x_test::XServer& server, cvrecomp::ConfigProfile profile) {
    const char* name = scene_rig::profileName(profile);
    scene_rig::Rig rig(server, profile);
    if (const std::string missing = rig.missing(); !missing.empty()) {
        std::printf("%s: skipped: %s\n", name, missing.c_str());
        return;
    }
    const auto begin = Clock::now();
    if (!rig.start()) {
        std::printf("%s: skipped: the renderer's setup failed\n", name);
        return;
    }
    int attempts = 0;
    while (!rig.sceneFrame().presented && ++attempts < 10) {
    }
    std::printf("%s: start-up to the first picture presented: %.0f ms\n", name,
                scene_rig::milliseconds(Clock::now() - begin));

    for (int i = 0; i < kWarmUp; i++) rig.sceneFrame();
    std::vector<FrameTimes> frames;
    for (int i = 0; static_cast<int>(frames.size()) < kFrames && i < 2 * kFrames; i++) {
        const FrameTimes times = rig.sceneFrame();
        if (times.presented) frames.push_back(times);
    }
    if (frames.empty()) {
        std::printf("%s: no frame was presented\n", name);
        return;
    }
    const std::array<std::uint32_t, 2> internal = rig.internalSize();

    std::vector<double> ours;
    for (const FrameTimes& f : frames) ours.push_back(f.total);
    const Spread oursSpread = spread(ours);
    std::printf("%s: hand-over to present, %zu frames at %u x %u inside %u x %u:\n", name, frames.size(), internal[0],
                internal[1], scene_rig::kWindowWidth, scene_rig::kWindowHeight);
    std::printf("    renderer                median %7.2f ms   worst %7.2f ms\n", oursSpread.median, oursSpread.worst);

    std::string error;
    std::vector<double> plain = scene_rig::runPlainProgram(
        server.display(),
        "--frames " + std::to_string(kFrames + kWarmUp) + " --window " + std::to_string(scene_rig::kWindowWidth) + " " +
            std::to_string(scene_rig::kWindowHeight) + " --internal " + std::to_string(internal[0]) + " " +
            std::to_string(internal[1]),
        error);
    if (static_cast<int>(plain.size()) > kWarmUp) plain.erase(plain.begin(), plain.begin() + kWarmUp);
    else plain.clear();
    const Spread plainSpread = spread(plain);
    if (plain.empty()) {
        std::printf("    plain program failed: %s\n", error.c_str());
    } else {
        std::printf("    plain Vulkan program    median %7.2f ms   worst %7.2f ms\n", plainSpread.median,
                    plainSpread.worst);
        std::printf("    ratio ours / plain      median %7.2f      worst %7.2f\n", oursSpread.median / plainSpread.median,
                    oursSpread.worst / plainSpread.worst);
    }

    std::printf("    %-50s %7s %9s\n", "where the time went (ms)", "median", "worst");
    printSegment("hand-over to full sync", frames, &FrameTimes::toFullSync);
    printSegment("full sync to the workload thread", frames, &FrameTimes::presentWait);
    printSegment("drawing", frames, &FrameTimes::drawing);
    printSegment("waiting for the present thread (its picture)", frames, &FrameTimes::picture);
    printSegment("VI pacing (sleep, present wait, present)", frames, &FrameTimes::pacing);
    printRest(frames);
    printSegment("present thread following the window (alongside)", frames, &FrameTimes::window);
    printSegment("hand-over to drawn (for reference)", frames, &FrameTimes::toDrawn);

    const auto verdict = [](bool met) { return met ? "met" : "not met"; };
    std::printf("    goals: median <= 33 ms %s; worst < 50 ms %s; median <= 1.5 x plain %s\n",
                verdict(oursSpread.median <= 33.0), verdict(oursSpread.worst < 50.0),
                verdict(!plain.empty() && oursSpread.median <= 1.5 * plainSpread.median));
}

} // namespace

int main() {
    x_test::XServer server;
    if (server.display().empty()) {
        std::printf("no Xvfb: nothing to measure\n");
        return 0;
    }
    runProfile(server, cvrecomp::ConfigProfile::Vanilla);
    runProfile(server, cvrecomp::ConfigProfile::Enhanced);

    if (x_test::run_shell("command -v vkcube").status != 0) {
        std::printf("vkcube is not installed (package vulkan-tools): no reference frame time\n");
        return 0;
    }
    const auto begin = Clock::now();
    const x_test::ShellRun run = x_test::run_shell("DISPLAY=" + server.display() + " vkcube --c " +
                                                   std::to_string(kFrames) + " >/dev/null 2>&1");
    const double each = scene_rig::milliseconds(Clock::now() - begin) / kFrames;
    if (run.status == 0) {
        std::printf("reference: vkcube, unpaced, %.2f ms a frame with its start-up (not a goal)\n", each);
    } else {
        std::printf("reference: vkcube failed\n");
    }
    return 0;
}
