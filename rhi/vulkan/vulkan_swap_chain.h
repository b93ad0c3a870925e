#pragma once
// VulkanSwapChain: a surface on an X11 window and the native swap chain made
// for it at each resize (none until the first one). Its textures wrap the
// swap chain's images; presents go through the command queue's Vulkan queue
// under that queue's mutex. Used by one thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "rhi/render_swap_chain.h"
#include "vulkan_api.h"
#include "x11_window_size.h"

namespace Tarvis {

struct VulkanCommandQueue;
struct VulkanTexture;

// The images to ask for: the requested count clamped between the surface's
// minimum and the larger of its minimum and maximum, so a maximum of 0 (no
// limit, to Vulkan) gives the minimum.
std::uint32_t vulkanSwapChainImageCount(std::uint32_t requested, const VkSurfaceCapabilitiesKHR& capabilities);

// FIFO when vertical sync is wanted or the surface cannot present
// immediately, IMMEDIATE otherwise.
VkPresentModeKHR vulkanPresentModeFor(bool vsyncEnabled, bool immediateSupported);

struct VulkanSwapChain : RenderSwapChain {
    RenderWindow renderWindow;
    RenderFormat format = RenderFormat::UNKNOWN;
    std::uint32_t textureCount = 0; // the images made at the last resize
    bool waitForPresent = false;
    std::uint32_t maxFrameLatency = 0;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSwapchainKHR vk = VK_NULL_HANDLE; // null until the first successful resize
    VulkanCommandQueue* commandQueue = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    VkSwapchainCreateInfoKHR createInfo{}; // kept between resizes
    VkSurfaceFormatKHR pickedSurfaceFormat{};
    VkPresentModeKHR requiredPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkPresentModeKHR createdPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkCompositeAlphaFlagBitsKHR pickedAlphaFlag = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    std::vector<std::unique_ptr<VulkanTexture>> textures;
    std::uint64_t presentCount = 0; // the id of the last present
    bool immediatePresentModeSupported = false;
    bool surfaceLost = false; // its window was closed; reported once
    // needsResize asks the window here, once per present: not on the
    // surface's connection (see x11_window_size.h).
    std::unique_ptr<X11WindowSizeReader> sizeReader;

    VulkanSwapChain(VulkanCommandQueue* commandQueue, const RenderSwapChainDescription& description);
    ~VulkanSwapChain() override;
    VulkanSwapChain(const VulkanSwapChain&) = delete;
    VulkanSwapChain& operator=(const VulkanSwapChain&) = delete;

    bool present(std::uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                 std::uint32_t waitSemaphoreCount) override;
    void wait() override;
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool vsyncEnabled) override;
    bool isVsyncEnabled() const override;
    std::uint32_t getWidth() const override;
    std::uint32_t getHeight() const override;
    RenderTexture* getTexture(std::uint32_t textureIndex) override;
    std::uint32_t getTextureCount() const override;
    bool acquireTexture(RenderCommandSemaphore* signalSemaphore, std::uint32_t* textureIndex) override;
    RenderWindow getWindow() const override;
    bool isEmpty() const override;
    std::uint32_t getRefreshRate() const override;
    // The constructor picks the surface format last, once everything before
    // it has been found.
    bool isValid() const override {
        return surface != VK_NULL_HANDLE && pickedSurfaceFormat.format != VK_FORMAT_UNDEFINED;
    }

private:
    // The window's client size now, with the surface capabilities it was
    // read from; 0 x 0 and the failing result when it cannot be read
    // (VK_ERROR_SURFACE_LOST_KHR once the window is closed).
    VkResult windowSize(std::uint32_t& clientWidth, std::uint32_t& clientHeight,
                        VkSurfaceCapabilitiesKHR& capabilities) const;
    void releaseImageViews();
    // Drops the native swap chain and the wrappers of its images.
    void releaseSwapChain();
};

} // namespace Tarvis
