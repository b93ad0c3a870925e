// A raw RDP list walked by the interpreter, closed by its full sync into a
// workload the workload thread draws, then shown by a VI update through the
// screen update: the whole way from RDRAM to a 1280 x 720 window of a private
// Xvfb on lavapipe. ImageMagick draws the expected window from the same
// rectangles (sampled to three times the size, centred on black).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/buffer_uploader.h"
#include "app/emulator_configuration.h"
#include "app/enhancement_configuration.h"
#include "app/present_queue.h"
#include "app/queue_outlet.h"
#include "app/render_worker.h"
#include "app/shared_resources.h"
#include "app/state_links.h"
#include "app/workload_queue.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"
#include "rhi/render_swap_chain.h"
#include "rhi/render_vulkan.h"
#include "shell_run.h"
#include "targets/framebuffer_renderer.h"
#include "targets/raster_shader_cache.h"
#include "targets/shader_library.h"
#include "textures/texture_cache.h"
#include "vulkan_device_fixture.h"
#include "x_screenshot.h"
#include "x_server.h"

// Last: its macros would otherwise reach the headers above.
#include <X11/Xlib.h>

namespace {

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kFramebuffer = 0x100000;
constexpr std::uint32_t kList = 0x80000;

// Fill rectangles of the list, and of ImageMagick (right and bottom
// exclusive); every channel 0 or 31.
struct Fill {
    std::uint32_t left, top, right, bottom;
    std::uint16_t rgba5551;
    const char* color;
};
constexpr std::array<Fill, 3> kFills{{
    {0, 0, 320, 240, 0x003F, "#0000FF"},
    {20, 30, 140, 110, 0xF801, "#FF0000"},
    {200, 120, 300, 220, 0x07C1, "#00FF00"},
}};

std::string magickFills() {
    std::string command = "-size 320x240 xc:black +antialias";
    for (const Fill& fill : kFills) {
        command += " -fill '" + std::string(fill.color) + "' -draw 'rectangle " + std::to_string(fill.left) + "," +
                   std::to_string(fill.top) + " " + std::to_string(fill.right - 1) + "," +
                   std::to_string(fill.bottom - 1) + "'";
    }
    return command;
}

class RawListPictureTest : public vulkan_test::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        if (HasFatalFailure()) return;
        server = std::make_unique<x_test::XServer>();
        ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
        ::setenv("DISPLAY", server->display().c_str(), 1);
        display = XOpenDisplay(server->display().c_str());
        ASSERT_NE(display, nullptr);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1280, 720, 0,
                                     BlackPixel(display, DefaultScreen(display)),
                                     BlackPixel(display, DefaultScreen(display)));
        XSelectInput(display, window, StructureNotifyMask);
        XMapWindow(display, window);
        for (XEvent event;;) {
            XNextEvent(display, &event);
            if (event.type == MapNotify) break;
        }

        library = std::make_unique<Plix::ShaderLibrary>(false, false);
        library->setupCommonShaders(*renderInterface, *device);
        library->setupMultisamplingShaders(*renderInterface, *device, Tarvis::RenderMultisampling{});
        shaderCache = std::make_unique<Plix::RasterShaderCache>(1, 2);
        shaderCache->setup(*device, Tarvis::RenderShaderFormat::SPIRV, *library, Tarvis::RenderMultisampling{});
        shaderCache->getUbershader()->waitForPipelineCreation();
        presentWorker = Plix::createRenderWorker(device.get(), "Present Graphics", Tarvis::RenderCommandListType::DIRECT);
        workloadWorker =
            Plix::createRenderWorker(device.get(), "Workload Graphics", Tarvis::RenderCommandListType::DIRECT);
        framebufferWorker =
            Plix::createRenderWorker(device.get(), "Framebuffer Graphics", Tarvis::RenderCommandListType::DIRECT);
        textureWorker = Plix::createRenderWorker(device.get(), "Texture Direct", Tarvis::RenderCommandListType::DIRECT);
        copyWorker = Plix::createRenderWorker(device.get(), "Texture Copy", Tarvis::RenderCommandListType::COPY);
        textureCache = std::make_unique<Plix::TextureCache>(textureWorker.get(), copyWorker.get(), library.get());
        for (auto& uploader : uploaders)
            uploader = std::make_unique<Plix::BufferUploader>(device.get());

        Tarvis::RenderSwapChainDescription description;
        description.window = {display, static_cast<std::uint64_t>(window)};
        description.format = Tarvis::RenderFormat::B8G8R8A8_UNORM;
        description.textureCount = 2;
        swapChain = presentWorker->commandQueue->createSwapChain(description);
        ASSERT_NE(swapChain, nullptr);

        shared = std::make_unique<Plix::SharedResources>();
        shared->swapChainWidth = swapChain->getWidth();
        shared->swapChainHeight = swapChain->getHeight();
        shared->userConfig.resolution = Plix::UserConfiguration::Resolution::Original;
        shared->userConfig.idleWorkActive = false;
    }

    void startQueues(Plix::UserConfiguration::Filtering filtering) {
        shared->userConfig.filtering = filtering;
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
    }

    void TearDown() override {
        if (presents != nullptr) presents->stop();
        workloads.reset();
        presents.reset();
        for (auto& uploader : uploaders)
            uploader.reset();
        shared.reset();
        textureCache.reset();
        swapChain.reset();
        copyWorker.reset();
        textureWorker.reset();
        framebufferWorker.reset();
        workloadWorker.reset();
        presentWorker.reset();
        shaderCache.reset();
        library.reset();
        if (display != nullptr) {
            if (window != 0) XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
        server.reset();
        DeviceTest::TearDown();
    }

    std::string path(const std::string& name) const { return (folder / name).string(); }

    void magick(const std::string& arguments) {
        const x_test::ShellRun result = x_test::run_shell("convert " + arguments + " 2>&1");
        ASSERT_EQ(0, result.status) << arguments << "\n" << result.output;
    }

    // The window as ImageMagick expects it from a 320 × 240 picture.
    void expectWindowFrom(const std::string& native, const std::string& expected) {
        magick(native + " -sample 300% -background black -gravity center -extent 1280x720 " + expected);
    }

    // Pixels of the window that differ from `expected`, ignoring those that
    // are white in `mask` (when given), as `compare -metric AE` counts them.
    std::string differingPixels(const std::string& shot, const std::string& expected, const std::string& mask) {
        std::string a = shot;
        std::string b = expected;
        if (!mask.empty()) {
            const auto masked = [&](const std::string& in, const std::string& out) {
                x_test::run_shell("convert " + in + " \\( " + mask + " -negate \\) -compose multiply -composite " +
                                      out);
                return out;
            };
            a = masked(shot, path("shot_masked.png"));
            b = masked(expected, path("expected_masked.png"));
        }
        return x_test::run_shell("compare -metric AE " + a + " " + b + " null: 2>&1").output;
    }

    // Waits until the window shows `expected` but for the mask.
    ::testing::AssertionResult windowShows(const std::string& expected, const std::string& mask = {}) {
        const std::string screen = path("screen.ppm");
        const std::string shot = path("shot.png");
        const std::string last = x_test::wait_for_screen(
            server->display(), screen,
            [&](const x_test::Picture&) -> std::string {
                x_test::run_shell("convert " + screen + " -crop 1280x720+0+0 +repage " + shot);
                const std::string count = differingPixels(shot, expected, mask);
                return count == "0" ? std::string() : "differing pixels: " + count;
            },
            [&] { XSync(display, False); });
        if (last.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << last;
    }

    std::unique_ptr<x_test::XServer> server;
    Display* display = nullptr;
    Window window = 0;
    std::unique_ptr<Plix::ShaderLibrary> library;
    std::unique_ptr<Plix::RasterShaderCache> shaderCache;
    std::unique_ptr<Plix::RenderWorker> presentWorker;
    std::unique_ptr<Plix::RenderWorker> workloadWorker;
    std::unique_ptr<Plix::RenderWorker> framebufferWorker;
    std::unique_ptr<Plix::RenderWorker> textureWorker;
    std::unique_ptr<Plix::RenderWorker> copyWorker;
    std::unique_ptr<Plix::TextureCache> textureCache;
    // The full sync's two, the matching's, the tile records' and the
    // third of the full sync.
    std::array<std::unique_ptr<Plix::BufferUploader>, 5> uploaders;
    std::unique_ptr<Tarvis::RenderSwapChain> swapChain;
    std::unique_ptr<Plix::SharedResources> shared;
    std::unique_ptr<Plix::PresentQueue> presents;
    std::unique_ptr<Plix::WorkloadQueue> workloads;
};


class raw_list_picture : public RawListPictureTest {
protected:
    void TearDown() override {
        // The state's GPU objects go while the device lives; the queues stop
        // first, as their threads may still draw.
        if (presents != nullptr) presents->stop();
        if (workloads != nullptr) workloads->stop();
        state.reset();
        RawListPictureTest::TearDown();
    }

    // The RDP commands in RDRAM: 64-bit commands, each 32-bit word in host
    // order as RDRAM holds it.
    std::uint32_t writeList() {
        std::vector<std::uint32_t> words;
        const auto command = [&](std::uint32_t w0, std::uint32_t w1) {
            words.push_back(w0);
            words.push_back(w1);
        };
        command(0xFF000000u | (2u << 19) | (kWidth - 1), kFramebuffer); // colour image, 16-bit RGBA
        command(0xED000000u, (320u * 4) << 12 | (240u * 4));             // scissor
        command(0xEF000000u | (3u << 20) | (3u << 6) | (3u << 4), 0);    // fill cycle, dither off
        for (const Fill& fill : kFills) {
            command(0xF7000000u, std::uint32_t(fill.rgba5551) << 16 | fill.rgba5551);
            // Fill cycle includes the lower-right pixel.
            command(0xF6000000u | ((fill.right - 1) * 4) << 12 | ((fill.bottom - 1) * 4), (fill.left * 4) << 12 |
                                                                                             (fill.top * 4));
        }
        command(0xE9000000u, 0); // full sync
        std::memcpy(rdram.data() + kList, words.data(), words.size() * 4);
        return static_cast<std::uint32_t>(words.size() * 4);
    }

    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(0x200000);
    Plix::EmulatorConfiguration emulator;
    Plix::EnhancementConfiguration enhancement;
    Plix::Interpreter interpreter;
    std::unique_ptr<Plix::QueueOutlet> outlet;
    std::unique_ptr<Plix::State> state;
};

TEST_F(raw_list_picture, a_raw_list_and_a_vi_update_show_its_rectangles) {
    startQueues(Plix::UserConfiguration::Filtering::Nearest);
    uploaders[4] = std::make_unique<Plix::BufferUploader>(device.get());
    state = std::make_unique<Plix::State>(Plix::GuestMemoryView(rdram.data(), rdram.size()));
    outlet = std::make_unique<Plix::QueueOutlet>(*workloads, *presents);
    interpreter.state = state.get();
    Plix::StateSetup setup;
    setup.interpreter = &interpreter;
    setup.device = device.get();
    setup.framebufferWorker = framebufferWorker.get();
    setup.shaderLibrary = library.get();
    setup.bufferUploaders = {uploaders[0].get(), uploaders[1].get(), uploaders[4].get()};
    setup.frameQueues = outlet.get();
    setup.rasterShaderCache = shaderCache.get();
    setup.textureCache = textureCache.get();
    setup.emulatorConfiguration = &emulator;
    setup.enhancementConfiguration = &enhancement;
    setup.userConfiguration = &shared->userConfig;
    Plix::linkStateToQueues(*state, setup, *workloads, *presents, *shared);
    state->rdp.setGBI(); // the raw command table, as the application picks it

    const std::uint32_t bytes = writeList();
    auto* first = reinterpret_cast<Plix::DisplayList*>(rdram.data() + kList);
    interpreter.processRDPLists(kList, first, first + bytes / sizeof(Plix::DisplayList));
    ASSERT_EQ(state->workloadCounter, 1u) << "the full sync published the frame";

    Plix::VI vi;
    vi.status = 0x2;
    vi.origin = kFramebuffer + kWidth * 2;
    vi.width = kWidth;
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    state->updateScreen(vi, false);
    ASSERT_EQ(state->presentCounter, 1u);

    const std::string native = path("native.png");
    magick(magickFills() + " " + native);
    const std::string expected = path("expected.png");
    expectWindowFrom(native, expected);
    EXPECT_TRUE(windowShows(expected));
}

} // namespace
