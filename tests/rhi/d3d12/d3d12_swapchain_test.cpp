// The Direct3D 12 swap chain over the DXGI layer's Vulkan swap chain, on a
// bare X11 window of a private Xvfb, with lavapipe under the validation
// layer. What reached the screen is read back with ImageMagick's `import`.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "d3d12_command_list.h"
#include "d3d12_command_queue.h"
#include "d3d12_device_fixture.h"
#include "d3d12_dxgi_swap_chain.h"
#include "d3d12_swap_chain.h"
#include "d3d12_sync.h"
#include "d3d12_texture.h"
#include "x_screenshot.h"
#include "x_server.h"

// Last: it brings Xlib, whose macros would otherwise reach the headers above.
#include "x_window.h"

namespace {

using namespace Tarvis;
using namespace std::chrono_literals;
using d3d12_test::downcast;
using x_test::Rgb;

// A DXGI swap chain whose later steps fail as a test asks: back buffers
// from `firstMissingBuffer` on, the window association, or a window that
// reports no height.
class FailingDxgiSwapChain : public DxgiSwapChain {
public:
    using DxgiSwapChain::DxgiSwapChain;

    HRESULT getBuffer(std::uint32_t index, ID3D12Resource** buffer) override {
        if (index >= firstMissingBuffer) {
            *buffer = nullptr;
            return E_OUTOFMEMORY;
        }
        return DxgiSwapChain::getBuffer(index, buffer);
    }
    HRESULT makeWindowAssociation(std::uint32_t flags) override {
        return failAssociation ? E_FAIL : DxgiSwapChain::makeWindowAssociation(flags);
    }
    bool clientSize(std::uint32_t& width, std::uint32_t& height) const override {
        const bool read = DxgiSwapChain::clientSize(width, height);
        if (zeroHeight) height = 0;
        return read;
    }

    std::uint32_t firstMissingBuffer = 0xFFFFFFFFu;
    bool failAssociation = false;
    bool zeroHeight = false;
};

class D3D12SwapChainTest : public d3d12_test::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        if (HasFatalFailure()) return;
        server = std::make_unique<x_test::XServer>();
        ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
        display = XOpenDisplay(server->display().c_str());
        ASSERT_NE(display, nullptr);
        window = x_test::map_black_window(display, 160, 120);
        queue = downcast<D3D12CommandQueue>(device->createCommandQueue(RenderCommandListType::DIRECT));
        list = queue->createCommandList();
        fence = device->createCommandFence();
    }

    void TearDown() override {
        framebuffer.reset();
        swapChain.reset();
        fence.reset();
        list.reset();
        queue.reset();
        if (display != nullptr) {
            if (window != 0) XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
        server.reset();
        DeviceTest::TearDown();
    }

    RenderSwapChainDescription description() const {
        RenderSwapChainDescription desc;
        desc.window = {display, static_cast<std::uint64_t>(window)};
        desc.format = RenderFormat::B8G8R8A8_UNORM;
        desc.textureCount = 2;
        return desc;
    }

    void makeSwapChain() { swapChain = downcast<D3D12SwapChain>(queue->createSwapChain(description())); }

    // A swap chain whose DXGI swap chain fails as `setUp` says.
    void makeFailingSwapChain(const std::function<void(FailingDxgiSwapChain&)>& setUp) {
        auto make = [&](const DxgiFactory& factory, ID3D12CommandQueue* d3dQueue, const RenderWindow& target,
                        const DxgiSwapChainDesc& desc, std::unique_ptr<DxgiSwapChain>& made) {
            auto failing = std::make_unique<FailingDxgiSwapChain>(factory, d3dQueue, target, desc);
            setUp(*failing);
            const HRESULT result = failing->status();
            made = std::move(failing);
            return result;
        };
        swapChain = std::make_unique<D3D12SwapChain>(queue.get(), description(), make);
    }

    FailingDxgiSwapChain& failing() { return static_cast<FailingDxgiSwapChain&>(*swapChain->dxgiSwapChain); }

    bool presentCleared(const RenderColor& color) {
        std::uint32_t index = 0;
        if (!swapChain->acquireTexture(nullptr, &index)) return false;
        RenderTexture* texture = swapChain->getTexture(index);
        const RenderTexture* attachments[] = {texture};
        RenderFramebufferDescription fbDesc;
        fbDesc.colorAttachments = attachments;
        fbDesc.colorAttachmentsCount = 1;
        framebuffer = device->createFramebuffer(fbDesc);
        list->begin();
        const RenderTextureBarrier toColor(texture, RenderTextureLayout::COLOR_WRITE);
        list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &toColor, 1);
        list->setFramebuffer(framebuffer.get());
        list->clearColor(0, color, nullptr, 0);
        const RenderTextureBarrier toPresent(texture, RenderTextureLayout::PRESENT);
        list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &toPresent, 1);
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
        return swapChain->present(index, nullptr, 0);
    }

    void resizeWindow(unsigned width, unsigned height) {
        XResizeWindow(display, window, width, height);
        XSync(display, False);
    }

    ::testing::AssertionResult sizeIs(std::uint32_t width, std::uint32_t height) const {
        if (swapChain->getWidth() == width && swapChain->getHeight() == height) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the swap chain is " << swapChain->getWidth() << "x" << swapChain->getHeight();
    }

    // Waits until the window's area on screen shows `expected`, as
    // presentation may reach the screen a little after the present call.
    ::testing::AssertionResult screenShows(Rgb expected, int width, int height) {
        const std::string mismatch = x_test::wait_for_screen(
            server->display(), (folder / "screen.ppm").string(),
            [&](const x_test::Picture& picture) { return x_test::area_mismatch(picture, expected, width, height); },
            [&] { XSync(display, False); });
        if (mismatch.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << mismatch;
    }

    std::unique_ptr<x_test::XServer> server;
    Display* display = nullptr;
    Window window = 0;
    std::unique_ptr<D3D12CommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    std::unique_ptr<D3D12SwapChain> swapChain;
};

TEST_F(D3D12SwapChainTest, d3d12_swapchain_presents_cleared_frames) {
    makeSwapChain();
    ASSERT_TRUE(swapChain->isValid());
    EXPECT_FALSE(swapChain->isEmpty());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_EQ(swapChain->getWidth(), 160u);
    EXPECT_EQ(swapChain->getHeight(), 120u);
    EXPECT_EQ(swapChain->getRefreshRate(), 0u);
    EXPECT_EQ(swapChain->getWindow(), description().window);
    const struct {
        RenderColor color;
        Rgb expected;
    } frames[] = {
        {{1.0f, 0.0f, 0.0f, 1.0f}, {255, 0, 0}},
        {{0.0f, 1.0f, 0.0f, 1.0f}, {0, 255, 0}},
        {{0.25f, 0.5f, 0.75f, 1.0f}, {64, 128, 191}},
    };
    for (const auto& frame : frames) {
        ASSERT_TRUE(presentCleared(frame.color));
        EXPECT_TRUE(screenShows(frame.expected, 160, 120));
    }
    // Two back buffers as asked, although the surface wants more images.
    EXPECT_EQ(swapChain->getTextureCount(), 2u);
    EXPECT_EQ(swapChain->dxgiSwapChain->surfaceMinImageCount(), 3u);
    EXPECT_GE(swapChain->dxgiSwapChain->vulkanImageCount(), 3u);
    for (std::uint32_t i = 0; i < 2; i++) {
        auto* texture = static_cast<D3D12Texture*>(swapChain->getTexture(i));
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->desc.width, 160u);
        EXPECT_EQ(texture->currentLayout, RenderTextureLayout::PRESENT);
    }
    EXPECT_EQ(swapChain->getTexture(2), nullptr);
}

TEST_F(D3D12SwapChainTest, d3d12_swapchain_resize_follows_the_growing_window) {
    makeSwapChain();
    ASSERT_TRUE(presentCleared({0.0f, 0.0f, 1.0f, 1.0f}));
    resizeWindow(240, 180);
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_TRUE(sizeIs(240, 180));
    EXPECT_EQ(swapChain->getTextureCount(), 2u);
    EXPECT_EQ(swapChain->getTexture(1)->isValid(), true);
    ASSERT_TRUE(presentCleared({1.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_TRUE(screenShows({255, 0, 0}, 240, 180));
}

// The present thread's ordinary race during a drag: the window grows after
// a frame and the next one presents before anyone resized, or grows between
// a resize and the next present. The layer's Vulkan swap chain is made at
// the surface's size, the buffers' picture fills the corner they share and
// the rest is black; nothing is invalid, the swap chain asks for a resize,
// and after it frames reach the screen at the new size.
TEST_F(D3D12SwapChainTest, d3d12_swapchain_grow_before_resize_presents_at_the_surface_size) {
    makeSwapChain();
    ASSERT_TRUE(presentCleared({0.0f, 1.0f, 0.0f, 1.0f}));
    resizeWindow(240, 180);
    EXPECT_TRUE(swapChain->needsResize());
    presentCleared({1.0f, 0.0f, 0.0f, 1.0f}); // presented or refused, as the driver decides
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_TRUE(sizeIs(240, 180));

    resizeWindow(300, 220);
    ASSERT_TRUE(presentCleared({1.0f, 0.0f, 1.0f, 1.0f}));
    const std::string corner = x_test::wait_for_screen(
        server->display(), (folder / "screen.ppm").string(),
        [&](const x_test::Picture& picture) {
            std::string found = x_test::area_mismatch(picture, {255, 0, 255}, 240, 180);
            if (found.empty() && !(picture.at(299, 219) == Rgb{0, 0, 0})) found = "the grown part is not black";
            if (found.empty() && !(picture.at(260, 10) == Rgb{0, 0, 0})) found = "the right part is not black";
            return found;
        },
        [&] { XSync(display, False); });
    EXPECT_EQ(corner, "");
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_TRUE(sizeIs(300, 220));
    ASSERT_TRUE(presentCleared({0.0f, 0.0f, 1.0f, 1.0f}));
    EXPECT_TRUE(screenShows({0, 0, 255}, 300, 220));
}

// The vsync flag is read at each present: the layer makes its Vulkan swap
// chain again at the first present whose mode differs.
TEST_F(D3D12SwapChainTest, d3d12_swapchain_vsync_off_presents_immediately_from_the_next_present) {
    makeSwapChain();
    EXPECT_TRUE(swapChain->isVsyncEnabled());
    ASSERT_TRUE(presentCleared({0.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(swapChain->dxgiSwapChain->presentMode(), VK_PRESENT_MODE_FIFO_KHR);
    swapChain->setVsyncEnabled(false);
    EXPECT_FALSE(swapChain->isVsyncEnabled());
    EXPECT_EQ(swapChain->dxgiSwapChain->presentMode(), VK_PRESENT_MODE_FIFO_KHR);
    ASSERT_TRUE(presentCleared({1.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(swapChain->dxgiSwapChain->presentMode(), VK_PRESENT_MODE_IMMEDIATE_KHR);
    EXPECT_TRUE(screenShows({255, 0, 0}, 160, 120));
    swapChain->setVsyncEnabled(true);
    ASSERT_TRUE(presentCleared({0.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(swapChain->dxgiSwapChain->presentMode(), VK_PRESENT_MODE_FIFO_KHR);
}

// With waitForPresent the caller paces frames on the latency object, which
// holds maxFrameLatency frames and gets one back at each present; presents
// then go without a sync interval.
TEST_F(D3D12SwapChainTest, d3d12_swapchain_frame_latency_object_paces_presents) {
    RenderSwapChainDescription desc = description();
    desc.waitForPresent = true;
    desc.maxFrameLatency = 1;
    swapChain = downcast<D3D12SwapChain>(queue->createSwapChain(desc));
    ASSERT_NE(swapChain->waitableObject, nullptr);
    EXPECT_TRUE(swapChain->waitableObject->waitFor(0ms));
    EXPECT_FALSE(swapChain->waitableObject->waitFor(0ms));
    ASSERT_TRUE(presentCleared({0.0f, 0.0f, 1.0f, 1.0f}));
    EXPECT_NE(swapChain->dxgiSwapChain->presentMode(), VK_PRESENT_MODE_FIFO_KHR);
    swapChain->wait();
    EXPECT_FALSE(swapChain->waitableObject->waitFor(0ms));
    EXPECT_TRUE(screenShows({0, 0, 255}, 160, 120));
}

// A present that fails still ends its frame: the latency object gets the
// frame's slot back, so the present thread's next wait does not block for
// ever. Here the window is closed and the vsync change makes the layer ask
// the lost surface for a new Vulkan swap chain.
TEST_F(D3D12SwapChainTest, d3d12_swapchain_failed_present_gives_back_its_latency_slot) {
    RenderSwapChainDescription desc = description();
    desc.maxFrameLatency = 1;
    swapChain = downcast<D3D12SwapChain>(queue->createSwapChain(desc));
    ASSERT_NE(swapChain->waitableObject, nullptr);
    EXPECT_TRUE(swapChain->waitableObject->waitFor(0ms));
    ASSERT_TRUE(presentCleared({0.0f, 0.0f, 1.0f, 1.0f}));
    EXPECT_TRUE(swapChain->waitableObject->waitFor(0ms));
    // The driver puts the image into the window after the present returns:
    // closing the window before then would make that an X error.
    ASSERT_TRUE(screenShows({0, 0, 255}, 160, 120));
    XDestroyWindow(display, window);
    window = 0;
    XSync(display, False);
    swapChain->setVsyncEnabled(false);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(presentCleared({1.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vkGetPhysicalDeviceSurfaceCapabilitiesKHR failed with error code 0xC4653600.\n");
    EXPECT_TRUE(swapChain->waitableObject->waitFor(0ms));
}

TEST(D3D12SwapChainModes, d3d12_swapchain_present_modes) {
    const struct {
        std::uint32_t interval, flags;
        bool immediate, mailbox;
        VkPresentModeKHR mode;
    } rows[] = {
        {1, 0, true, true, VK_PRESENT_MODE_FIFO_KHR},
        {1, kDxgiPresentAllowTearing, true, true, VK_PRESENT_MODE_FIFO_KHR},
        {0, kDxgiPresentAllowTearing, true, true, VK_PRESENT_MODE_IMMEDIATE_KHR},
        {0, kDxgiPresentAllowTearing, false, true, VK_PRESENT_MODE_FIFO_KHR},
        {0, 0, true, true, VK_PRESENT_MODE_MAILBOX_KHR},
        {0, 0, true, false, VK_PRESENT_MODE_FIFO_KHR},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(dxgiPresentMode(row.interval, row.flags, row.immediate, row.mailbox), row.mode)
            << row.interval << " " << row.flags << " " << row.immediate << " " << row.mailbox;
    }
}

TEST_F(D3D12SwapChainTest, d3d12_swapchain_window_without_height_is_empty) {
    makeFailingSwapChain([](FailingDxgiSwapChain&) {});
    ASSERT_TRUE(presentCleared({0.0f, 0.0f, 1.0f, 1.0f}));
    failing().zeroHeight = true;
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_FALSE(swapChain->resize());
    EXPECT_TRUE(swapChain->isEmpty());
    failing().zeroHeight = false;
    EXPECT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->isEmpty());
}

// Steps after the DXGI swap chain exists: an association failure is only
// reported; the textures are those actually made, and none leaves the swap
// chain empty, so the present thread never reads a texture that is not there.
TEST_F(D3D12SwapChainTest, d3d12_swapchain_faults_later_steps_leave_only_what_was_made) {
    const struct {
        std::uint32_t firstMissingBuffer;
        bool failAssociation;
        std::uint32_t textures;
        const char* lines;
    } rows[] = {
        {0xFFFFFFFFu, true, 2, "MakeWindowAssociation failed with error code 0x80004005.\n"},
        {1, false, 1, "GetBuffer failed with error code 0x8007000E.\n"},
        {0, true, 0,
         "MakeWindowAssociation failed with error code 0x80004005.\nGetBuffer failed with error code 0x8007000E.\n"},
    };
    for (const auto& row : rows) {
        swapChain.reset();
        ::testing::internal::CaptureStderr();
        makeFailingSwapChain([&](FailingDxgiSwapChain& chain) {
            chain.firstMissingBuffer = row.firstMissingBuffer;
            chain.failAssociation = row.failAssociation;
        });
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.lines);
        ASSERT_TRUE(swapChain->isValid());
        EXPECT_EQ(swapChain->getTextureCount(), row.textures);
        for (std::uint32_t i = 0; i < swapChain->getTextureCount(); i++) {
            ASSERT_NE(swapChain->getTexture(i), nullptr);
            EXPECT_TRUE(swapChain->getTexture(i)->isValid());
        }
        EXPECT_EQ(swapChain->isEmpty(), row.textures == 0);
        EXPECT_EQ(swapChain->needsResize(), row.textures == 0);
        std::uint32_t index = 0;
        EXPECT_EQ(swapChain->acquireTexture(nullptr, &index), row.textures > 0);
    }
}

} // namespace
