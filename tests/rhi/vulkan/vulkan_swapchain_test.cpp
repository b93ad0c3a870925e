// The Vulkan swap chain on a bare X11 window of a private Xvfb, with
// lavapipe and synchronization validation on. What reached the screen is
// read back with ImageMagick's `import` and compared with the colours the
// frames were made of.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rhi/render_command_list.h"
#include "rhi/render_swap_chain.h"
#include "rhi/render_vulkan.h"
#include "vulkan_dependency_recorder.h"
#include "vulkan_device.h"
#include "vulkan_interface.h"
#include "vulkan_swap_chain.h"
#include "vulkan_texture.h"
#include "vulkan_device_fixture.h"
#include "x_screenshot.h"
#include "x_server.h"

// Last: it brings Xlib, whose macros would otherwise reach the headers above.
#include "x_window.h"

namespace {

using namespace Tarvis;
using namespace std::chrono_literals;

using x_test::Picture;
using x_test::Rgb;

class VulkanSwapChainTest : public vulkan_test::QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        if (HasFatalFailure()) return;
        server = std::make_unique<x_test::XServer>();
        ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
        ::setenv("DISPLAY", server->display().c_str(), 1);
        display = XOpenDisplay(server->display().c_str());
        ASSERT_NE(display, nullptr);
        window = x_test::map_black_window(display, 160, 120);

        acquired = device->createCommandSemaphore();
        drawn = device->createCommandSemaphore();

        makeSwapChain(false, 0);
    }

    void makeSwapChain(bool waitForPresent, std::uint32_t maxFrameLatency) {
        swapChain.reset(); // a window takes one swap chain at a time
        RenderSwapChainDescription description;
        description.window = {display, static_cast<std::uint64_t>(window)};
        description.format = RenderFormat::B8G8R8A8_UNORM;
        description.textureCount = 2;
        description.waitForPresent = waitForPresent;
        description.maxFrameLatency = maxFrameLatency;
        swapChain = queue->createSwapChain(description);
        vulkanSwapChain = static_cast<VulkanSwapChain*>(swapChain.get());
    }

    void TearDown() override {
        swapChain.reset();
        upload.reset();
        framebuffer.reset();
        drawn.reset();
        acquired.reset();
        if (display != nullptr) {
            if (window != 0) XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
        server.reset();
        QueueTest::TearDown();
    }

    // One frame: acquire, let `record` fill the image, hand it to
    // presentation from the stages that filled it, and wait for the GPU.
    template <typename Record> bool presentFrame(RenderBarrierStages stages, Record record) {
        std::uint32_t& index = lastIndex;
        if (!swapChain->acquireTexture(acquired.get(), &index)) return false;
        RenderTexture* texture = swapChain->getTexture(index);
        list->begin();
        record(texture);
        const RenderTextureBarrier toPresent(texture, RenderTextureLayout::PRESENT);
        list->barriers(stages, nullptr, 0, &toPresent, 1);
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        RenderCommandSemaphore* waits[] = {acquired.get()};
        RenderCommandSemaphore* signals[] = {drawn.get()};
        queue->executeCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
        const bool presented = swapChain->present(index, signals, 1);
        queue->waitForCommandFence(fence.get());
        return presented;
    }

    bool presentCleared(const RenderColor& color) {
        return presentFrame(RenderBarrierStages::GRAPHICS, [&](RenderTexture* texture) {
            const RenderTexture* attachments[] = {texture};
            RenderFramebufferDescription description;
            description.colorAttachments = attachments;
            description.colorAttachmentsCount = 1;
            framebuffer = device->createFramebuffer(description);
            const RenderTextureBarrier toColor(texture, RenderTextureLayout::COLOR_WRITE);
            list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &toColor, 1);
            list->setFramebuffer(framebuffer.get());
            list->clearColor(0, color, nullptr, 0);
        });
    }

    // Fills the image by a copy from a buffer of B8G8R8A8 texels, so the
    // first thing the frame does to the image is a copy.
    bool presentCopied(Rgb color) {
        const std::uint32_t width = swapChain->getWidth();
        const std::uint32_t height = swapChain->getHeight();
        RenderBufferDescription bufferDescription;
        bufferDescription.size = std::uint64_t{width} * height * 4;
        bufferDescription.heapType = RenderHeapType::UPLOAD;
        upload = device->createBuffer(bufferDescription);
        auto* texels = static_cast<std::uint8_t*>(upload->map(0, nullptr));
        for (std::uint32_t i = 0; i < width * height; i++) {
            texels[i * 4 + 0] = static_cast<std::uint8_t>(color.b);
            texels[i * 4 + 1] = static_cast<std::uint8_t>(color.g);
            texels[i * 4 + 2] = static_cast<std::uint8_t>(color.r);
            texels[i * 4 + 3] = 255;
        }
        upload->unmap(0, nullptr);
        return presentFrame(RenderBarrierStages::COPY, [&](RenderTexture* texture) {
            const RenderTextureBarrier toCopy(texture, RenderTextureLayout::COPY_DEST);
            list->barriers(RenderBarrierStages::COPY, nullptr, 0, &toCopy, 1);
            list->copyTextureRegion(RenderTextureCopyLocation::Subresource(texture),
                                    RenderTextureCopyLocation::PlacedFootprint(
                                        upload.get(), RenderFormat::B8G8R8A8_UNORM, width, height, 1, width),
                                    0, 0, 0, nullptr);
        });
    }

    Picture screenshot() { return x_test::screenshot(server->display(), (folder / "screen.ppm").string()); }

    // Waits until the window's whole area on screen shows `expected`, as
    // presentation may reach the screen a little after the present call.
    ::testing::AssertionResult screenShows(Rgb expected, int width, int height) {
        const std::string mismatch = x_test::wait_for_screen(
            server->display(), (folder / "screen.ppm").string(),
            [&](const Picture& picture) {
                std::string found = x_test::area_mismatch(picture, expected, width, height);
                // Just outside the window the root stays black.
                if (found.empty() && picture.width > width && !(picture.at(width, 0) == Rgb{0, 0, 0})) {
                    found = "the colour reaches past the window's right edge";
                }
                return found;
            },
            [&] { XSync(display, False); });
        if (mismatch.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << mismatch;
    }

    // What the surface itself offers, asked independently of the swap chain.
    bool surfaceOffersImmediate() const {
        std::uint32_t count = 0;
        vkGetPhysicalDeviceSurfacePresentModesKHR(vulkanDevice->physicalDevice, vulkanSwapChain->surface, &count,
                                                  nullptr);
        std::vector<VkPresentModeKHR> modes(count);
        vkGetPhysicalDeviceSurfacePresentModesKHR(vulkanDevice->physicalDevice, vulkanSwapChain->surface, &count,
                                                  modes.data());
        for (VkPresentModeKHR mode : modes) {
            if (mode == VK_PRESENT_MODE_IMMEDIATE_KHR) return true;
        }
        return false;
    }

    std::unique_ptr<x_test::XServer> server;
    Display* display = nullptr;
    Window window = 0;
    std::unique_ptr<RenderCommandSemaphore> acquired;
    std::unique_ptr<RenderCommandSemaphore> drawn;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    std::unique_ptr<RenderBuffer> upload;
    std::unique_ptr<RenderSwapChain> swapChain;
    VulkanSwapChain* vulkanSwapChain = nullptr;
    std::uint32_t lastIndex = 0; // of the last acquired image
};

// No images before the first resize, which then makes them at the window's
// size; cleared frames reach the screen.
TEST_F(VulkanSwapChainTest, vulkan_swapchain_made_at_first_resize_presents_clears) {
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_EQ(swapChain->getWindow().window, static_cast<std::uint64_t>(window));
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_FALSE(swapChain->isEmpty());
    EXPECT_EQ(swapChain->getWidth(), 160u);
    EXPECT_EQ(swapChain->getHeight(), 120u);
    EXPECT_TRUE(swapChain->isVsyncEnabled());
    ASSERT_GE(swapChain->getTextureCount(), 2u);
    std::uint32_t images = 0;
    vkGetSwapchainImagesKHR(vulkanDevice->vk, vulkanSwapChain->vk, &images, nullptr);
    EXPECT_EQ(swapChain->getTextureCount(), images);
    auto* texture = static_cast<VulkanTexture*>(swapChain->getTexture(0));
    EXPECT_EQ(texture->desc.width, 160u);
    EXPECT_EQ(texture->desc.height, 120u);
    EXPECT_EQ(texture->textureLayout, RenderTextureLayout::UNKNOWN);

    ASSERT_TRUE(presentCleared({1.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_TRUE(screenShows({255, 0, 0}, 160, 120));
    ASSERT_TRUE(presentCleared({0.0f, 0.2f, 1.0f, 1.0f}));
    EXPECT_TRUE(screenShows({0, 51, 255}, 160, 120));
}

// Every image is filled by a copy as the first thing after its acquire,
// on its first use and when it comes round again: the acquire's semaphore
// must hold back the layout transition and the copy, so the wait and the
// image's first barrier must form one dependency chain.
TEST_F(VulkanSwapChainTest, vulkan_swapchain_copies_after_acquire_are_ordered) {
    ASSERT_TRUE(swapChain->resize());
    vulkan_test::DependencyRecorder recorder;
    const Rgb colors[] = {{10, 200, 30}, {250, 128, 0}, {40, 40, 220}};
    for (std::uint32_t frame = 0; frame < 2 * swapChain->getTextureCount() + 1; frame++) {
        recorder.clear();
        ASSERT_TRUE(presentCopied(colors[frame % 3])) << "frame " << frame;
        ASSERT_EQ(recorder.submits.size(), 1u);
        ASSERT_EQ(recorder.submits[0].waitStages.size(), 1u);
        const VkImage image = static_cast<VulkanTexture*>(swapChain->getTexture(lastIndex))->vk;
        const VkPipelineStageFlags firstUse =
            recorder.firstBarrierSource(recorder.submits[0].commandBuffers.at(0), image);
        EXPECT_TRUE(vulkan_test::waitChainsWithBarrier(recorder.submits[0].waitStages[0], firstUse))
            << "frame " << frame << std::hex << ": wait stages 0x" << recorder.submits[0].waitStages[0]
            << ", barrier source 0x" << firstUse;
    }
    const Rgb last = colors[(2 * swapChain->getTextureCount()) % 3];
    EXPECT_TRUE(screenShows(last, 160, 120));
}

// A grown window asks for a resize, which makes images of the new size.
TEST_F(VulkanSwapChainTest, vulkan_swapchain_resize_follows_the_window) {
    ASSERT_TRUE(swapChain->resize());
    ASSERT_TRUE(presentCleared({0.0f, 1.0f, 0.0f, 1.0f}));
    XResizeWindow(display, window, 240, 180);
    XSync(display, False);
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_EQ(swapChain->getWidth(), 240u);
    EXPECT_EQ(swapChain->getHeight(), 180u);
    for (std::uint32_t i = 0; i < swapChain->getTextureCount(); i++) {
        const auto* texture = static_cast<VulkanTexture*>(swapChain->getTexture(i));
        EXPECT_EQ(texture->desc.width, 240u);
        EXPECT_EQ(texture->desc.height, 180u);
    }
    ASSERT_TRUE(presentCleared({1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_TRUE(screenShows({255, 255, 255}, 240, 180));
}

// Stands in for volk's entry point of the surface's capabilities while it
// lives, counting the calls.
class SurfaceCapabilitiesCount {
public:
    SurfaceCapabilitiesCount() {
        real = vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
        calls = 0;
        vkGetPhysicalDeviceSurfaceCapabilitiesKHR = counted;
    }
    ~SurfaceCapabilitiesCount() { vkGetPhysicalDeviceSurfaceCapabilitiesKHR = real; }
    SurfaceCapabilitiesCount(const SurfaceCapabilitiesCount&) = delete;
    SurfaceCapabilitiesCount& operator=(const SurfaceCapabilitiesCount&) = delete;

    static inline int calls = 0;

private:
    static VKAPI_ATTR VkResult VKAPI_CALL counted(VkPhysicalDevice device, VkSurfaceKHR surface,
                                                  VkSurfaceCapabilitiesKHR* capabilities) {
        ++calls;
        return real(device, surface, capabilities);
    }
    static inline PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR real = nullptr;
};

// The present thread asks before every present whether a resize is due. The
// surface's capabilities go over the connection that carries the pictures,
// where on a software presentation path the answer waits behind a whole
// picture in transfer; the window's size is read over the chain's own
// connection instead, and still follows the window at once.
TEST_F(VulkanSwapChainTest, vulkan_swapchain_resize_check_reads_the_window_not_the_surface) {
    ASSERT_TRUE(swapChain->resize());
    ASSERT_TRUE(presentCleared({0.0f, 1.0f, 0.0f, 1.0f}));
    SurfaceCapabilitiesCount count;
    EXPECT_FALSE(swapChain->needsResize());
    XResizeWindow(display, window, 240, 180);
    XSync(display, False);
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_EQ(SurfaceCapabilitiesCount::calls, 0);
}

// Turning vertical sync off takes IMMEDIATE at the next resize where the
// surface offers it, and changes nothing where it does not.
TEST_F(VulkanSwapChainTest, vulkan_swapchain_vsync_off_takes_effect_at_resize) {
    ASSERT_TRUE(swapChain->resize());
    EXPECT_TRUE(swapChain->isVsyncEnabled());
    EXPECT_EQ(vulkanSwapChain->createdPresentMode, VK_PRESENT_MODE_FIFO_KHR);
    const bool immediate = surfaceOffersImmediate();
    EXPECT_EQ(vulkanSwapChain->immediatePresentModeSupported, immediate);

    swapChain->setVsyncEnabled(false);
    if (!immediate) {
        EXPECT_FALSE(swapChain->needsResize());
        EXPECT_TRUE(swapChain->isVsyncEnabled());
        return;
    }
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_TRUE(swapChain->isVsyncEnabled()); // not before the resize
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_FALSE(swapChain->isVsyncEnabled());
    EXPECT_EQ(vulkanSwapChain->createdPresentMode, VK_PRESENT_MODE_IMMEDIATE_KHR);
    ASSERT_TRUE(presentCleared({1.0f, 0.0f, 1.0f, 1.0f}));
    EXPECT_TRUE(screenShows({255, 0, 255}, 160, 120));

    swapChain->setVsyncEnabled(true);
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_TRUE(swapChain->isVsyncEnabled());
}

// Presents are numbered and waited for only where the device offers present
// waits; elsewhere waiting returns at once and presents carry no id.
TEST_F(VulkanSwapChainTest, vulkan_swapchain_present_wait_only_where_offered) {
    makeSwapChain(true, 2);
    ASSERT_TRUE(swapChain->resize());
    for (int frame = 0; frame < 4; frame++) {
        swapChain->wait();
        ASSERT_TRUE(presentCleared({0.0f, 0.0f, 0.0f, 1.0f})) << "frame " << frame;
    }
    EXPECT_EQ(vulkanSwapChain->presentCount, vulkanDevice->capabilities.presentWait ? 4u : 0u);
}

// Valid from its creation, before the first resize makes its images; a
// format the surface does not offer leaves it with nothing to make them of.
TEST_F(VulkanSwapChainTest, rhi_valid_swap_chain_and_its_textures) {
    EXPECT_TRUE(swapChain->isValid());
    EXPECT_TRUE(swapChain->isEmpty());
    ASSERT_TRUE(swapChain->resize());
    ASSERT_GT(swapChain->getTextureCount(), 0u);
    for (std::uint32_t i = 0; i < swapChain->getTextureCount(); i++) {
        EXPECT_TRUE(swapChain->getTexture(i)->isValid()) << "texture " << i;
    }

    swapChain.reset();
    RenderSwapChainDescription description;
    description.window = {display, static_cast<std::uint64_t>(window)};
    description.format = RenderFormat::R32G32B32A32_FLOAT;
    description.textureCount = 2;
    ::testing::internal::CaptureStderr();
    swapChain = queue->createSwapChain(description);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "No compatible surface formats were found.\n");
    EXPECT_FALSE(swapChain->isValid());
    EXPECT_FALSE(swapChain->resize());
}

// The window grows between two frames and the next frame acquires before
// anyone resized: the driver may still hand out an image of the old size or
// report the chain out of date, but nothing is invalid, the chain asks for a
// resize, and after it frames reach the screen at the new size.
TEST_F(VulkanSwapChainTest, swapchain_faults_acquire_after_the_window_was_resized) {
    ASSERT_TRUE(swapChain->resize());
    ASSERT_TRUE(presentCleared({0.0f, 1.0f, 0.0f, 1.0f}));
    XResizeWindow(display, window, 240, 180);
    XSync(display, False);
    EXPECT_TRUE(swapChain->needsResize());
    presentCleared({1.0f, 0.0f, 0.0f, 1.0f}); // presented or refused, as the driver decides
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_EQ(swapChain->getWidth(), 240u);
    ASSERT_TRUE(presentCleared({0.0f, 0.0f, 1.0f, 1.0f}));
    EXPECT_TRUE(screenShows({0, 0, 255}, 240, 180));
}

// The window is closed under the swap chain. Asking whether it needs a
// resize must not end the process (an Xlib request on the closed window
// does); the resize fails with the lost surface named once, and from then
// on acquiring and presenting report failure.
TEST_F(VulkanSwapChainTest, swapchain_faults_acquire_after_the_window_was_closed) {
    ASSERT_TRUE(swapChain->resize());
    ASSERT_TRUE(presentCleared({0.0f, 1.0f, 0.0f, 1.0f}));
    XDestroyWindow(display, window);
    window = 0;
    XSync(display, False);

    EXPECT_TRUE(swapChain->needsResize());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(swapChain->resize());
    EXPECT_FALSE(swapChain->resize());
    std::uint32_t index = 0;
    EXPECT_FALSE(swapChain->acquireTexture(acquired.get(), &index));
    EXPECT_FALSE(swapChain->present(0, nullptr, 0));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR failed with error code 0xC4653600.\n");
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_EQ(swapChain->getTexture(0), nullptr);
}

// A program without a display hands over no native window: the swap chain
// says so once and stays empty, and every later call just fails.
TEST_F(VulkanSwapChainTest, swapchain_faults_without_a_native_window) {
    for (const RenderWindow& none : {RenderWindow{}, RenderWindow{display, 0}}) {
        RenderSwapChainDescription description;
        description.window = none;
        description.format = RenderFormat::B8G8R8A8_UNORM;
        description.textureCount = 2;
        ::testing::internal::CaptureStderr();
        std::unique_ptr<RenderSwapChain> empty = queue->createSwapChain(description);
        ASSERT_NE(empty, nullptr);
        EXPECT_FALSE(empty->resize());
        std::uint32_t index = 0;
        EXPECT_FALSE(empty->acquireTexture(acquired.get(), &index));
        EXPECT_FALSE(empty->present(0, nullptr, 0));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "No native window to present to; the swap chain stays empty.\n");
        EXPECT_TRUE(empty->isEmpty());
        EXPECT_TRUE(empty->needsResize());
        EXPECT_EQ(empty->getWidth(), 0u);
        EXPECT_EQ(empty->getHeight(), 0u);
    }
}

// The worked cases of the image count: a limit of 0 means none.
TEST(VulkanSwapChainImageCount, vulkan_swapchain_image_count_clamps) {
    VkSurfaceCapabilitiesKHR capabilities{};
    capabilities.minImageCount = 2;
    capabilities.maxImageCount = 8;
    EXPECT_EQ(vulkanSwapChainImageCount(3, capabilities), 3u);
    EXPECT_EQ(vulkanSwapChainImageCount(1, capabilities), 2u);
    EXPECT_EQ(vulkanSwapChainImageCount(9, capabilities), 8u);
    // No limit: triple buffering gets its three images, never fewer than the minimum.
    capabilities.maxImageCount = 0;
    EXPECT_EQ(vulkanSwapChainImageCount(3, capabilities), 3u);
    EXPECT_EQ(vulkanSwapChainImageCount(1, capabilities), 2u);
}

} // namespace
