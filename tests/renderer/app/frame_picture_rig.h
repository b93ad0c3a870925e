/*
 * A gtest fixture that puts the frame pipeline in front of a real X window and compares what that
 * window shows with pictures built by ImageMagick. SetUp prepares everything except the two
 * queues. Each test then calls startQueues, feeds frames through uploadAndPublish and requests
 * through publishRequest, and polls the screen with windowShows. The workload and present queues
 * hold pointers to each other and to the workers, uploaders, shared resources and swap chain
 * created in SetUp. TearDown therefore stops the present queue before releasing anything else, and
 * releases the rest before the device fixture's own teardown.
 */
#pragma once
// A window of a private Xvfb with the frame pipeline on lavapipe behind it:
// the shader library, the raster shader cache, the render workers, the
// texture cache, the buffer uploaders, a swap chain on the window, and both
// queues once a test starts them. Pictures are judged against ImageMagick's
// through the waiting screenshot.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "app/buffer_uploader.h"
#include "app/present_queue.h"
#include "app/render_worker.h"
#include "app/shared_resources.h"
#include "app/workload_queue.h"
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

// Last: it brings Xlib, whose macros would otherwise reach the headers above.
#include "x_window.h"

// presents and workloads stay null until a test calls startQueues, so anything that touches them
// needs that call first.
class FramePictureRig : public vulkan_test::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Without a device the shaders, workers and swap chain below cannot be made.
        if (HasFatalFailure()) return;
        server = std::make_unique<x_test::XServer>();
        ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
        ::setenv("DISPLAY", server->display().c_str(), 1);
        display = XOpenDisplay(server->display().c_str());
        ASSERT_NE(display, nullptr);
        // 1280 × 720 is the size that expectWindowFrom pads to and that windowShows crops to.
        window = x_test::map_black_window(display, 1280, 720);

        library = std::make_unique<Plix::ShaderLibrary>(false, false);
        library->setupCommonShaders(*renderInterface, *device);
        library->setupMultisamplingShaders(*renderInterface, *device, Tarvis::RenderMultisampling{});
        shaderCache = std::make_unique<Plix::RasterShaderCache>(1, 2);
        shaderCache->setup(*device, Tarvis::RenderShaderFormat::SPIRV, *library, Tarvis::RenderMultisampling{});
        // Blocks until the ubershader's pipelines exist, so a frame drawn right after setup has
        // them available.
        shaderCache->getUbershader()->waitForPipelineCreation();
        presentWorker = Plix::createRenderWorker(device.get(), "Present Graphics", Tarvis::RenderCommandListType::DIRECT);
        workloadWorker =
            Plix::createRenderWorker(device.get(), "Workload Graphics", Tarvis::RenderCommandListType::DIRECT);
        framebufferWorker =
            Plix::createRenderWorker(device.get(), "Framebuffer Graphics", Tarvis::RenderCommandListType::DIRECT);
        textureWorker = Plix::createRenderWorker(device.get(), "Texture Direct", Tarvis::RenderCommandListType::DIRECT);
        // The only worker that records COPY command lists; the other four record DIRECT ones.
        copyWorker = Plix::createRenderWorker(device.get(), "Texture Copy", Tarvis::RenderCommandListType::COPY);
        textureCache = std::make_unique<Plix::TextureCache>(textureWorker.get(), copyWorker.get(), library.get());
        // uploadAndPublish uses slots 0 and 1, and startQueues hands slots 2 and 3 to the workload
        // queue.
        for (auto& uploader : uploaders)
            uploader = std::make_unique<Plix::BufferUploader>(device.get());

        Tarvis::RenderSwapChainDescription description;
        // An Xlib Window is an integer XID, widened here to the 64-bit handle the description
        // stores.
        description.window = {display, static_cast<std::uint64_t>(window)};
        description.format = Tarvis::RenderFormat::B8G8R8A8_UNORM;
        description.textureCount = 2;
        swapChain = presentWorker->commandQueue->createSwapChain(description);
        ASSERT_NE(swapChain, nullptr);

        shared = std::make_unique<Plix::SharedResources>();
        // The size comes from the created swap chain rather than the requested window, so shared
        // state matches the surface actually in use.
        shared->swapChainWidth = swapChain->getWidth();
        shared->swapChainHeight = swapChain->getHeight();
        shared->userConfig.resolution = Plix::UserConfiguration::Resolution::Original;
        shared->userConfig.idleWorkActive = false;
    }

    // Kept out of SetUp so each test picks its own filtering before the queues read the
    // configuration.
    void startQueues(Plix::UserConfiguration::Filtering filtering) {
        shared->userConfig.filtering = filtering;
        presents = std::make_unique<Plix::PresentQueue>();
        // Both queues are constructed before either setup call, because each setup stores a
        // pointer to the other queue.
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
        // Guarded because a test may fail before startQueues. The present thread is stopped while
        // the workload queue it points to still exists.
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
        // XOpenDisplay may have failed, and the window may never have been mapped.
        if (display != nullptr) {
            if (window != 0) XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
        server.reset();
        DeviceTest::TearDown();
    }

    // Uploads the hand-built workload `w` as the full sync does (its draw
    // buffers, then its view-projection and world transforms) and publishes
    // it as frame `id` after the present `presentId`.
    void uploadAndPublish(Plix::Workload& w, std::uint64_t id, std::uint64_t presentId) {
        Plix::RenderWorker* worker = framebufferWorker.get();
        // Counts are computed before uploading and committed only after every upload request is
        // submitted.
        w.computeBufferCounts();
        w.uploadDrawBuffers(worker, uploaders[0].get());
        w.ensureBufferCapacity(device.get());
        // Builds one storage-buffer upload request from a CPU array into the given upload pair.
        // The view-projection and world transforms both go through it on uploader 1.
        const auto storage = [](const void* array, std::uint64_t count, Plix::UploadBufferPair& target) {
            return Plix::BufferUploadRequest{array, 0, count, 64, Tarvis::RenderBufferFlags::STORAGE, {}, &target};
        };
        uploaders[1]->submit(worker, {storage(w.drawData.viewProjTransforms.data(),
                                              w.drawData.viewProjTransforms.size(), w.drawBuffers.viewProjTransforms),
                                      storage(w.drawData.worldTransforms.data(), w.drawData.worldTransforms.size(),
                                              w.drawBuffers.worldTransforms)});
        w.commitBufferCounts();
        // Both uploaders must finish before their copy commands are recorded on the framebuffer
        // worker.
        uploaders[0]->wait();
        uploaders[1]->wait();
        {
            Plix::RenderWorkerExecution execution(worker);
            // Both uploaders' before-barriers come first, then all copies, then all
            // after-barriers, so every copy falls between its resource's transitions.
            for (int i = 0; i < 2; i++)
                uploaders[i]->commandListBeforeBarriers(worker);
            for (int i = 0; i < 2; i++)
                uploaders[i]->commandListCopyResources(worker);
            for (int i = 0; i < 2; i++)
                uploaders[i]->commandListAfterBarriers(worker);
        }
        Plix::DebugViewOptions everything;
        everything.viewFramebuffer = -1;
        everything.viewDrawCall = -1;
        w.markPublished(id, presentId, everything, {}, false);
        // Advancing the cursor hands the published workload to the workload thread.
        workloads->advanceCursor();
    }

    // The VI update `presentId` showing frame `workloadId`: the console's
    // usual 16-bit mode over the framebuffer at `framebuffer`, `width` wide.
    void publishRequest(std::uint32_t framebuffer, std::uint32_t width, std::uint64_t presentId,
                        std::uint64_t workloadId) {
        Plix::Present& request = presents->writeRequest();
        request.vi = Plix::VI{};
        request.vi.status = 0x2;
        // The origin points one row past the framebuffer's start. For a width of 320 at 2 bytes
        // per pixel, that is 0x100000 + 640 = 0x100280.
        request.vi.origin = framebuffer + width * 2;
        request.vi.width = width;
        request.vi.hStart = 0x006C02EC;
        request.vi.vStart = 0x002501FF;
        request.vi.xScale = 0x200;
        request.vi.yScale = 0x400;
        request.presentId = presentId;
        request.workloadId = workloadId;
        // Advancing the cursor hands the request to the present thread.
        presents->advanceCursor();
    }

    std::string path(const std::string& name) const { return (folder / name).string(); }

    void magick(const std::string& arguments) {
        // stderr is folded into the output, so a failed assertion prints ImageMagick's own
        // message.
        const x_test::ShellRun result = x_test::run_shell("convert " + arguments + " 2>&1");
        ASSERT_EQ(0, result.status) << arguments << "\n" << result.output;
    }

    // The window as ImageMagick expects it from a 320 × 240 picture.
    void expectWindowFrom(const std::string& native, const std::string& expected) {
        // A 320 × 240 picture sampled to 300% becomes 960 × 720. Extending it to 1280 × 720 around
        // the centre adds 160 black columns on each side.
        magick(native + " -sample 300% -background black -gravity center -extent 1280x720 " + expected);
    }

    // Pixels of the window that differ from `expected`, ignoring those that
    // are white in `mask` (when given), as `compare -metric AE` counts them.
    std::string differingPixels(const std::string& shot, const std::string& expected, const std::string& mask) {
        std::string a = shot;
        std::string b = expected;
        // The mask is negated so its white pixels turn black. Multiplying both images by it blacks
        // out the same pixels in each, and those then compare equal.
        if (!mask.empty()) {
            const auto masked = [&](const std::string& in, const std::string& out) {
                x_test::run_shell("convert " + in + " \\( " + mask + " -negate \\) -compose multiply -composite " +
                                      out);
                return out;
            };
            a = masked(shot, path("shot_masked.png"));
            b = masked(expected, path("expected_masked.png"));
        }
        // The AE metric writes its count to stderr, hence 2>&1, and null: throws the difference
        // image away.
        return x_test::run_shell("compare -metric AE " + a + " " + b + " null: 2>&1").output;
    }

    // Waits until the window shows `expected` but for the mask.
    ::testing::AssertionResult windowShows(const std::string& expected, const std::string& mask = {}) {
        const std::string screen = path("screen.ppm");
        const std::string shot = path("shot.png");
        // The check runs on each capture. An empty string means a match, and the last message it
        // returned comes back when waiting ends without one.
        const std::string last = x_test::wait_for_screen(
            server->display(), screen,
            [&](const x_test::Picture&) -> std::string {
                // The capture is cut to the window's size from the screen's top-left corner, so it
                // lines up with the expected picture.
                x_test::run_shell("convert " + screen + " -crop 1280x720+0+0 +repage " + shot);
                const std::string count = differingPixels(shot, expected, mask);
                // compare prints exactly "0" when no unmasked pixel differs.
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
