// The test game's scene through the renderer, frame after frame, on a
// private Xvfb: the renderer application made and set up on a window as the
// game's renderer context makes it, then 300 frames of the scene's own lists
// (the ROM's scene block placed and each frame's list written by the test
// game's code), each handed over as the context hands a graphics task over
// and followed by a screen update. Timed are the start-up (construction and
// setup to the first picture presented) and, per frame, from the hand-over
// to the present of that frame (median and worst, and the median of the
// hand-over and screen update alone); the frame time is the
// whole run over 300. Next to it in the same run, on the same Xvfb, the
// driver's own demo `vkcube --c 300` (vulkan-tools): its frame time is its
// whole run over 300, start-up included. The program ends with the ratio of
// the two frame times; without vkcube it says so and skips that half.
//
// Our side presents at the display's pace (Xvfb reports none: 60 Hz), as the
// game does; vkcube presents as fast as the driver lets it.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/present_queue.h"
#include "game_code.h"
#include "microcode_signatures.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"
#include "ratio_reporter.h"
#include "shell_run.h"
#include "temp_folder.h"
#include "testgame/testgame_scene.h"
#include "vi_screen.h"
#include "x_server.h"

// Last: it brings Xlib, whose macros would otherwise reach the headers above.
#include "x_window.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 300;
constexpr std::uint32_t kAddressMask = 0x3FFFFFF;
constexpr std::size_t kRdramSize = 0x800000;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The colour image the frame's list names: where the VI shows it from.
std::uint32_t colourImage(const std::vector<std::uint8_t>& rdram, std::uint32_t list) {
    const std::uint32_t start = list & kAddressMask;
    for (std::uint32_t at = start; at + 8 <= rdram.size() && at < start + 0x400; at += 8) {
        std::uint32_t w0 = 0;
        std::uint32_t w1 = 0;
        std::memcpy(&w0, rdram.data() + at, 4);
        std::memcpy(&w1, rdram.data() + at + 4, 4);
        if (w0 >> 24 == 0xFF) return w1 & 0xFFFFFF;
    }
    return 0;
}

// The Xvfb, its window and the renderer, made by the start-up benchmark and
// used by the frame benchmark after it.
struct Rig {
    x_test::XServer server;
    Display* display = nullptr;
    Window window = 0;
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(kRdramSize);
    std::vector<std::uint8_t> rom;
    std::string signatures; // what was wrong with the game's microcode signatures
    std::uint32_t miInterrupt = 0;
    std::array<std::uint32_t, 14> vi{};
    test_files::TempFolder userFolder{"first_picture_bench"};
    std::ostringstream quiet; // the renderer's messages
    std::unique_ptr<Plix::Application> application;
    int frame = 0;

    Rig() {
        if (server.display().empty()) return;
        x_test::use_display(server.display());
        display = XOpenDisplay(server.display().c_str());
        if (display != nullptr) window = x_test::map_black_window(display, 1280, 720);
        std::ifstream file(TESTGAME_ROM, std::ios::binary);
        rom.assign(std::istreambuf_iterator<char>(file), {});
        signatures = cvrecomp::register_microcode_signatures(cvrecomp::game_identity());
    }
    ~Rig() {
        if (application) application->end();
        application.reset();
        if (display != nullptr) {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }

    // As the game's renderer context sets it up for the "vanilla" profile:
    // the game's own resolution, one buffered display, no configuration file.
    bool start() {
        Plix::Application::Core core;
        core.window = {display, static_cast<std::uint64_t>(window)};
        core.rdram = rdram.data();
        core.rdramSize = rdram.size();
        core.registers[0] = &miInterrupt;
        for (std::size_t i = 0; i < vi.size(); i++) core.viRegisters[i] = &vi[i];
        Plix::ApplicationConfiguration configuration;
        configuration.useDefaultUserPath = false;
        configuration.userPath = userFolder.path();
        configuration.useConfigurationFile = false;
        application = std::make_unique<Plix::Application>(core, configuration);
        application->outputStream = &quiet;
        application->errorStream = &quiet;
        application->userConfig.resolution = Plix::UserConfiguration::Resolution::Manual;
        application->userConfig.resolutionMultiplier = 1.0;
        application->userConfig.displayBuffering = 1;
        if (static_cast<std::uint32_t>(application->setup(0)) != 0) return false;
        testgame::scene::place_scene(rdram.data(), rom.data(), rom.size());
        return true;
    }

    // One graphics task handed over and one screen update; returns once the
    // frame is presented, with how long the hand-over and the update took.
    Clock::duration drawFrame() {
        const auto begin = Clock::now();
        const testgame::scene::Task task = testgame::scene::write_frame(rdram.data(), frame++);
        application->state->rsp.reset();
        application->interpreter->loadUCodeGBI(task.ucode & kAddressMask, task.ucode_data & kAddressMask, true);
        application->processDisplayLists(rdram.data(), task.data_ptr & kAddressMask, 0, true);
        const std::uint32_t width = testgame::scene::screen_width;
        vi_screen::write_usual_mode(vi, colourImage(rdram, task.data_ptr) + width * 2, width);
        application->updateScreen();
        const Clock::duration handOver = Clock::now() - begin;
        application->presentQueue->waitForPresentId(application->state->presentCounter);
        return handOver;
    }
};

// Made and ended by main, around the benchmarks.
Rig* theRig = nullptr;
Rig& rig() { return *theRig; }

void BM_StartUp(benchmark::State& state) {
    Rig& r = rig();
    if (r.display == nullptr || r.rom.empty() || !r.signatures.empty()) {
        state.SkipWithError(("no Xvfb window, no test game ROM or no microcode signature " + r.signatures).c_str());
        return;
    }
    for (auto _ : state) {
        const auto begin = Clock::now();
        if (!r.start()) {
            state.SkipWithError("renderer setup failed");
            return;
        }
        r.drawFrame();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    }
}

void BM_SceneFrames(benchmark::State& state) {
    Rig& r = rig();
    if (!r.application) {
        state.SkipWithError("no renderer: the start-up failed");
        return;
    }
    std::vector<double> latency;
    std::vector<double> handOver;
    latency.reserve(kFrames);
    handOver.reserve(kFrames);
    for (auto _ : state) {
        const auto begin = Clock::now();
        handOver.push_back(milliseconds(r.drawFrame()));
        latency.push_back(milliseconds(Clock::now() - begin));
    }
    std::sort(latency.begin(), latency.end());
    std::sort(handOver.begin(), handOver.end());
    state.counters["median_to_present_ms"] = latency[latency.size() / 2];
    state.counters["worst_to_present_ms"] = latency.back();
    // The game's graphics thread is held only this long; the rest is the
    // renderer's own threads.
    state.counters["median_hand_over_ms"] = handOver[handOver.size() / 2];
}

bool haveVkcube() { return x_test::run_shell("command -v vkcube").status == 0; }

void BM_Vkcube(benchmark::State& state) {
    Rig& r = rig();
    if (r.server.display().empty()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    for (auto _ : state) {
        const auto begin = Clock::now();
        const x_test::ShellRun run = x_test::run_shell("DISPLAY=" + r.server.display() + " vkcube --c " +
                                                       std::to_string(kFrames) + " >/dev/null");
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        if (run.status != 0) {
            state.SkipWithError(("vkcube failed: " + run.output).c_str());
            return;
        }
        state.SetIterationTime(seconds / kFrames);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Rig instance;
    theRig = &instance;
    benchmark::RegisterBenchmark("start_up", BM_StartUp)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("scene_frame", BM_SceneFrames)
        ->Iterations(kFrames)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    const bool vkcube = haveVkcube();
    if (vkcube) {
        benchmark::RegisterBenchmark("vkcube_frame", BM_Vkcube)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double ours = reporter.nanoseconds("scene_frame") / 1e6;
    if (!vkcube) {
        std::printf("vkcube is not installed (package vulkan-tools): no reference frame time\n");
        return 0;
    }
    const double theirs = reporter.nanoseconds("vkcube_frame") / 1e6;
    if (ours > 0 && theirs > 0) {
        std::printf("frame time: scene %.2f ms, vkcube %.2f ms; ratio %.2f\n", ours, theirs, ours / theirs);
    }
    return 0;
}
