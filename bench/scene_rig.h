#pragma once
// The renderer on a window of a private Xvfb, set up as the game's renderer
// context sets it up for a profile, and frames handed to it as the context
// hands a graphics task over: the microcode identified, the list walked to its
// full sync, then the screen update. Shared by the frame benches.
//
// Every frame is timed from its hand-over until its present call has
// returned, and split with the renderer's own profiling timers into where the
// time went: the hand-over to the full sync (the walk, the full sync and the
// early present it publishes), the workload thread's wait for the present
// before it, the drawing, the present thread's picture (acquisition, VI output
// pass) and the pacing (precise sleep, present wait and present call). The
// present thread follows the window alongside the drawing; what no timer
// covers (thread wake-ups, the screen update, following the window for longer
// than the drawing took) is the rest.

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
#include "app/shared_resources.h"
#include "app/workload_queue.h"
#include "config.h"
#include "game_code.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"
#include "microcode_signatures.h"
#include "plix_config.h"
#include "startup_settings.h"
#include "temp_folder.h"
#include "testgame/testgame_scene.h"
#include "vi_screen.h"
#include "x_server.h"

// Last: it brings Xlib, whose macros would otherwise reach the headers above.
#include "x_window.h"

namespace scene_rig {

using Clock = std::chrono::steady_clock;
inline constexpr std::uint32_t kAddressMask = 0x3FFFFFF;
inline constexpr std::size_t kRdramSize = 0x800000;
inline constexpr unsigned kWindowWidth = 1280;
inline constexpr unsigned kWindowHeight = 720;

inline double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The newest value a profiling timer logged.
inline double newest(const Plix::ProfilingTimer& timer) {
    const std::vector<double> samples = timer.data();
    return samples[(timer.index() + timer.size() - 1) % timer.size()];
}

// Where one frame's time went, in milliseconds.
struct FrameTimes {
    double total = 0;         // hand-over to the present call's return
    double toFullSync = 0;    // hand-over to the end of the list's walk and full sync
    double presentWait = 0;   // the workload thread waiting for the present before the frame
    double drawing = 0;       // the workload thread's handling of the frame
    double window = 0;        // the present thread following the window (the swap chain's resize check)
    double picture = 0;       // the present thread's acquisition, VI output pass and its execution
    double pacing = 0;        // precise sleep, present wait and the present call
    double toDrawn = 0;       // hand-over until the workload's first picture is drawn
    bool presented = false;   // the frame's list led to a present
    double rest() const { return total - toFullSync - presentWait - drawing - picture - pacing; }
};

inline const char* profileName(cvrecomp::ConfigProfile profile) {
    return profile == cvrecomp::ConfigProfile::Vanilla ? "vanilla" : "enhanced";
}

class Rig {
public:
    Rig(const x_test::XServer& server, cvrecomp::ConfigProfile profile) : profile(profile) {
        if (server.display().empty()) return;
        x_test::use_display(server.display());
        display = XOpenDisplay(server.display().c_str());
        if (display != nullptr) window = x_test::map_black_window(display, kWindowWidth, kWindowHeight);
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
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Empty when the rig can run; else what is missing.
    std::string missing() const {
        if (display == nullptr) return "no Xvfb window";
        if (rom.empty()) return "no test game ROM";
        if (!signatures.empty()) return "no microcode signature: " + signatures;
        return {};
    }

    // As the game's renderer context makes the application for the profile:
    // the profile's graphics settings, no configuration file, and Present
    // Early, which the context turns on before the game's first task.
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
        cvrecomp::GameConfig config;
        config.profile = profile;
        const sorvath::GraphicsConfig graphics = cvrecomp::graphics_config(cvrecomp::resolve_profile(config), 0);
        cvrecomp::renderer::apply_graphics_config_to_user_config(application->userConfig, graphics);
        application->enhancementConfig.forceBranch = true;
        application->enhancementConfig.scaleLOD = true;
        if (static_cast<std::uint32_t>(application->setup(0)) != 0) return false;
        application->enhancementConfig.presentationMode = Plix::EnhancementConfiguration::PresentationMode::PresentEarly;
        application->updateEnhancementConfig();
        testgame::scene::place_scene(rdram.data(), rom.data(), rom.size());
        return true;
    }

    // The test game's frame `frame`: its list written by the game's code.
    FrameTimes sceneFrame() {
        const auto begin = Clock::now();
        const testgame::scene::Task task = testgame::scene::write_frame(rdram.data(), frame++);
        return handOver(begin, task.ucode, task.ucode_data, task.data_ptr);
    }

    // A list placed by the caller, run with the scene's microcode.
    FrameTimes listFrame(std::uint32_t list) {
        const auto begin = Clock::now();
        const testgame::scene::Task task = testgame::scene::write_frame(rdram.data(), frame++);
        return handOver(begin, task.ucode, task.ucode_data, list);
    }

    // The renderer's picture size for the profile, once a frame was drawn.
    std::array<std::uint32_t, 2> internalSize() {
        std::lock_guard<std::mutex> lock(application->sharedResources->mutex);
        const std::array<float, 4> scale = application->sharedResources->resolutionScale;
        return {static_cast<std::uint32_t>(scale[0] * testgame::scene::screen_width + 0.5f),
                static_cast<std::uint32_t>(scale[1] * testgame::scene::screen_height + 0.5f)};
    }

    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(kRdramSize);
    std::unique_ptr<Plix::Application> application;

private:
    FrameTimes handOver(Clock::time_point begin, std::uint32_t ucode, std::uint32_t ucodeData, std::uint32_t list) {
        FrameTimes times;
        Plix::State& state = *application->state;
        const std::uint64_t presentsBefore = state.presentCounter;
        state.rsp.reset();
        application->interpreter->loadUCodeGBI(ucode & kAddressMask, ucodeData & kAddressMask, true);
        application->processDisplayLists(rdram.data(), list & kAddressMask, 0, true);
        times.toFullSync = milliseconds(Clock::now() - begin);
        const std::uint32_t width = testgame::scene::screen_width;
        vi_screen::write_usual_mode(vi, colourImage(list) + width * 2, width);
        application->updateScreen();
        application->workloadQueue->waitForWorkloadId(state.workloadCounter);
        times.toDrawn = milliseconds(Clock::now() - begin);
        application->presentQueue->waitForPresentId(state.presentCounter);
        // The present thread publishes the id before its present call, and
        // each thread logs its timers before it lets go of its request.
        application->presentQueue->barrier();
        times.total = milliseconds(Clock::now() - begin);
        application->workloadQueue->barrier();
        times.presented = state.presentCounter != presentsBefore;
        times.presentWait = newest(application->workloadQueue->presentWaitTimer);
        times.drawing = newest(application->workloadQueue->workloadTimer);
        if (times.presented) {
            times.window = newest(application->presentQueue->windowTimer);
            times.picture = newest(application->presentQueue->pictureTimer);
            times.pacing = newest(application->presentQueue->pacingTimer);
        }
        return times;
    }

    // The colour image the frame's list names: where the VI shows it from.
    std::uint32_t colourImage(std::uint32_t list) const {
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

    cvrecomp::ConfigProfile profile;
    Display* display = nullptr;
    Window window = 0;
    std::vector<std::uint8_t> rom;
    std::string signatures;
    std::uint32_t miInterrupt = 0;
    std::array<std::uint32_t, 14> vi{};
    test_files::TempFolder userFolder{"scene_rig"};
    std::ostringstream quiet; // the renderer's messages
    int frame = 0;
};

// Median and worst of a series.
struct Spread {
    double median = 0;
    double worst = 0;
};

inline Spread spread(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

// The plain program's frame times (plain_scene_frames), one per line of its
// output; empty when it failed, with its output in `error`.
inline std::vector<double> runPlainProgram(const std::string& display, const std::string& arguments,
                                           std::string& error) {
    const x_test::ShellRun run =
        x_test::run_shell("DISPLAY=" + display + " " + PLAIN_SCENE_FRAMES + " " + arguments + " 2>&1");
    std::vector<double> times;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        char* end = nullptr;
        const double value = std::strtod(line.c_str(), &end);
        if (end != line.c_str() && *end == '\0') times.push_back(value);
    }
    if (run.status != 0) {
        error = run.output;
        times.clear();
    }
    return times;
}

} // namespace scene_rig
