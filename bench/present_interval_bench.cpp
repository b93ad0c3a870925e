// The spacing of presents when the display runs faster than the game: a
// 20 Hz stream of frames (two fills into a 320 x 240 framebuffer, as the
// workload thread draws them) at a 60 Hz target, on lavapipe into a window of
// a private Xvfb, which never holds a present back. Every frame yields three
// pictures, the first drawn into the real targets and two interpolated; the
// present thread spaces all of them by a precise sleep to 1e9 / 60 ns after
// the last present. Reported: the number of presents, the shortest interval
// (the goal: at least the period), and the jitter above the period as median
// and worst (the goal: below 0.5 ms), over all but the first second.
//
// Beside it, the reference: how long the machine itself stops a thread. A
// thread that does nothing but read the clock runs afterwards for a quarter
// of the time (at least 5 s); the longest gap between two of its readings is
// the least jitter any pacing could show on this machine (a virtual machine
// may stop its processors for milliseconds).
//
// A plain program, run by hand: present_interval_bench [seconds] (60 when not
// given).

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "app/buffer_uploader.h"
#include "app/present_queue.h"
#include "app/render_worker.h"
#include "app/shared_resources.h"
#include "app/workload_queue.h"
#include "rhi/render_swap_chain.h"
#include "rhi/render_vulkan.h"
#include "targets/raster_shader_cache.h"
#include "targets/shader_library.h"
#include "textures/texture_cache.h"
#include "fill_frame_stream.h"
#include "x_server.h"

// Last: it brings Xlib, whose macros would otherwise reach the headers above.
#include "x_window.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kSourceRate = 20;
constexpr std::uint32_t kTargetRate = 60;
constexpr double kPeriodMs = 1000.0 / kTargetRate;

struct Renderer {
    std::unique_ptr<Tarvis::RenderInterface> renderInterface;
    std::unique_ptr<Tarvis::RenderDevice> device;
    std::unique_ptr<Plix::ShaderLibrary> library;
    std::unique_ptr<Plix::RasterShaderCache> shaderCache;
    std::unique_ptr<Plix::RenderWorker> presentWorker, workloadWorker, framebufferWorker, textureWorker, copyWorker;
    std::unique_ptr<Plix::TextureCache> textureCache;
    std::array<std::unique_ptr<Plix::BufferUploader>, 4> uploaders;
    std::unique_ptr<Tarvis::RenderSwapChain> swapChain;
    std::unique_ptr<Plix::SharedResources> shared;
    std::unique_ptr<Plix::PresentQueue> presents;
    std::unique_ptr<Plix::WorkloadQueue> workloads;

    bool setUp(Display* display, Window window) {
        renderInterface = Tarvis::CreateVulkanInterface();
        if (renderInterface == nullptr) return false;
        device = renderInterface->createDevice("");
        if (device == nullptr) return false;
        library = std::make_unique<Plix::ShaderLibrary>(false, false);
        library->setupCommonShaders(*renderInterface, *device);
        library->setupMultisamplingShaders(*renderInterface, *device, Tarvis::RenderMultisampling{});
        shaderCache = std::make_unique<Plix::RasterShaderCache>(1, 2);
        shaderCache->setup(*device, Tarvis::RenderShaderFormat::SPIRV, *library, Tarvis::RenderMultisampling{});
        shaderCache->getUbershader()->waitForPipelineCreation();
        using Type = Tarvis::RenderCommandListType;
        presentWorker = Plix::createRenderWorker(device.get(), "Present Graphics", Type::DIRECT);
        workloadWorker = Plix::createRenderWorker(device.get(), "Workload Graphics", Type::DIRECT);
        framebufferWorker = Plix::createRenderWorker(device.get(), "Framebuffer Graphics", Type::DIRECT);
        textureWorker = Plix::createRenderWorker(device.get(), "Texture Direct", Type::DIRECT);
        copyWorker = Plix::createRenderWorker(device.get(), "Texture Copy", Type::COPY);
        textureCache = std::make_unique<Plix::TextureCache>(textureWorker.get(), copyWorker.get(), library.get());
        for (auto& uploader : uploaders)
            uploader = std::make_unique<Plix::BufferUploader>(device.get());
        Tarvis::RenderSwapChainDescription description;
        description.window = {display, static_cast<std::uint64_t>(window)};
        description.format = Tarvis::RenderFormat::B8G8R8A8_UNORM;
        description.textureCount = 2;
        swapChain = presentWorker->commandQueue->createSwapChain(description);
        if (swapChain == nullptr) return false;

        shared = std::make_unique<Plix::SharedResources>();
        shared->swapChainWidth = swapChain->getWidth();
        shared->swapChainHeight = swapChain->getHeight();
        shared->userConfig.resolution = Plix::UserConfiguration::Resolution::Original;
        shared->userConfig.idleWorkActive = false;
        shared->userConfig.refreshRate = Plix::UserConfiguration::RefreshRate::Manual;
        shared->userConfig.refreshRateTarget = kTargetRate;

        presents = std::make_unique<Plix::PresentQueue>();
        workloads = std::make_unique<Plix::WorkloadQueue>();
        Plix::WorkloadQueueSetup workloadSetup;
        workloadSetup.device = device.get();
        workloadSetup.workloadWorker = workloadWorker.get();
        workloadSetup.interpolationUploader = uploaders[2].get();
        workloadSetup.tileUploader = uploaders[3].get();
        workloadSetup.presentQueue = presents.get();
        workloadSetup.sharedResources = shared.get();
        workloadSetup.rasterShaderCache = shaderCache.get();
        workloadSetup.textureCache = textureCache.get();
        workloadSetup.shaderLibrary = library.get();
        workloadSetup.graphicsAPI = 1;
        workloads->setup(workloadSetup);
        Plix::PresentQueueSetup presentSetup;
        presentSetup.device = device.get();
        presentSetup.swapChain = swapChain.get();
        presentSetup.presentWorker = presentWorker.get();
        presentSetup.workloadQueue = workloads.get();
        presentSetup.sharedResources = shared.get();
        presentSetup.shaderLibrary = library.get();
        presents->setup(presentSetup);
        return true;
    }

    ~Renderer() {
        if (presents != nullptr) presents->stop();
        if (workloads != nullptr) workloads->stop();
    }

};

// The longest gap between two successive clock readings of a thread that
// does nothing else for `duration`, and how many gaps passed `threshold`.
struct Stalls {
    double longestMs = 0.0;
    std::uint64_t over = 0;
};

Stalls clockReaderStalls(std::chrono::seconds duration, std::chrono::microseconds threshold) {
    Stalls stalls;
    const auto start = Clock::now();
    auto last = start;
    while (last - start < duration) {
        const auto now = Clock::now();
        const auto gap = now - last;
        if (gap > threshold) stalls.over++;
        stalls.longestMs = std::max(stalls.longestMs, std::chrono::duration<double, std::milli>(gap).count());
        last = now;
    }
    return stalls;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    x_test::XServer server;
    if (server.display().empty()) {
        std::puts("Xvfb did not start");
        return 1;
    }
    ::setenv("DISPLAY", server.display().c_str(), 1);
    Display* display = XOpenDisplay(server.display().c_str());
    if (display == nullptr) return 1;
    const Window window = x_test::map_black_window(display, 1280, 720);
    int status = 0;
    {
        Renderer renderer;
        if (!renderer.setUp(display, window)) {
            std::puts("no Vulkan device or swap chain");
            return 1;
        }
        // The present timer keeps its last 120 intervals; it is read well
        // before it wraps (about 12 new ones between frames).
        fill_frame_stream::Stream stream{renderer.device.get(), renderer.framebufferWorker.get(),
                                         renderer.uploaders[0].get(), renderer.workloads.get(),
                                         renderer.presents.get(), kSourceRate};
        Plix::ProfilingTimer& timer = renderer.presents->presentTimer;
        std::vector<double> intervals;
        std::uint32_t readIndex = 0;
        const auto collect = [&] {
            const std::uint32_t index = timer.index();
            const std::vector<double> samples = timer.data();
            for (; readIndex != index; readIndex = (readIndex + 1) % timer.size())
                intervals.push_back(samples[readIndex]);
        };
        const auto period = std::chrono::microseconds(1000000 / kSourceRate);
        const auto start = Clock::now();
        auto next = start;
        std::uint64_t id = 1;
        while (Clock::now() - start < std::chrono::seconds(seconds)) {
            stream.publishFrame(id);
            renderer.presents->waitForPresentId(id);
            id++;
            collect();
            // The first second builds pipelines and fills caches: not timed.
            if (id == kSourceRate + 1) intervals.clear();
            next += period;
            std::this_thread::sleep_until(next);
        }
        renderer.presents->barrier();
        collect();

        std::vector<double> jitter;
        for (double interval : intervals)
            jitter.push_back(interval - kPeriodMs);
        std::sort(jitter.begin(), jitter.end());
        if (jitter.empty()) {
            std::puts("no presents were timed");
            status = 1;
        } else {
            const double shortest = kPeriodMs + jitter.front();
            const std::uint64_t timedFrames = id - 1 > kSourceRate ? id - 1 - kSourceRate : 1;
            std::printf("frames timed: %llu at %u Hz, presents timed: %zu (%.2f per frame) at a %u Hz target\n",
                        static_cast<unsigned long long>(timedFrames), kSourceRate, intervals.size(),
                        static_cast<double>(intervals.size()) / static_cast<double>(timedFrames), kTargetRate);
            std::printf("shortest interval: %.4f ms (period %.4f ms): %s\n", shortest, kPeriodMs,
                        shortest >= kPeriodMs - 1e-6 ? "never closer than the period" : "CLOSER THAN THE PERIOD");
            const std::size_t late = static_cast<std::size_t>(
                jitter.end() - std::upper_bound(jitter.begin(), jitter.end(), 0.5));
            std::printf("jitter above the period: median %.4f ms, 99th percentile %.4f ms, worst %.4f ms, %zu of "
                        "%zu over 0.5 ms (goal below 0.5 ms)\n",
                        jitter[jitter.size() / 2], jitter[jitter.size() * 99 / 100], jitter.back(), late,
                        jitter.size());
        }
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    if (status == 0) {
        const auto readerTime = std::chrono::seconds(std::max(5, seconds / 4));
        const Stalls stalls = clockReaderStalls(readerTime, std::chrono::microseconds(500));
        std::printf("reference: a thread only reading the clock for %lld s was stopped for up to %.4f ms, %llu "
                    "times over 0.5 ms\n",
                    static_cast<long long>(readerTime.count()), stalls.longestMs,
                    static_cast<unsigned long long>(stalls.over));
    }
    return status;
}
