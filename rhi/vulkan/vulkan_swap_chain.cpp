// The Xlib surface entry points are declared only with the platform macro,
// which must come before the first inclusion of the Vulkan headers.
#define VK_USE_PLATFORM_XLIB_KHR
#include "vulkan_api.h"

#include <X11/Xlib.h>

#include "vulkan_swap_chain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "vulkan_command_queue.h"
#include "vulkan_device.h"
#include "vulkan_interface.h"
#include "vulkan_sync.h"
#include "vulkan_texture.h"
#include "vulkan_translate.h"

namespace Tarvis {

namespace {

// Upper bound for one present wait: 100,000,000 ns is 0.1 s, after which wait() returns whether or
// not the present has completed.
constexpr std::uint64_t kPresentWaitTimeout = 100000000; // ns

// Queries the surface's capabilities and prints the failing call; the caller stops on any result
// other than VK_SUCCESS.
VkResult surfaceCapabilities(VkPhysicalDevice physicalDevice, VkSurfaceKHR surface,
                             VkSurfaceCapabilitiesKHR& capabilities) {
    const VkResult result = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physicalDevice, surface, &capabilities);
    if (result != VK_SUCCESS) printVulkanError("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", result);
    return result;
}

} // namespace

std::uint32_t vulkanSwapChainImageCount(std::uint32_t requested, const VkSurfaceCapabilitiesKHR& capabilities) {
    // A maximum of 0 means the surface sets no limit: triple buffering must
    // not fall back to the minimum there.
    if (capabilities.maxImageCount == 0) return std::max(requested, capabilities.minImageCount);
    // A maximum below the minimum is raised to it. Example: min 2, max 8 turns a request of 3 into
    // 3 and a request of 1 into 2; with max 0, a request of 5 stays 5.
    const std::uint32_t maximum = std::max(capabilities.maxImageCount, capabilities.minImageCount);
    return std::clamp(requested, capabilities.minImageCount, maximum);
}

VkPresentModeKHR vulkanPresentModeFor(bool vsyncEnabled, bool immediateSupported) {
    // FIFO is the only present mode Vulkan requires every surface to support, so it is the
    // fallback when immediate is absent.
    return vsyncEnabled || !immediateSupported ? VK_PRESENT_MODE_FIFO_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
}

VulkanSwapChain::VulkanSwapChain(VulkanCommandQueue* commandQueue, const RenderSwapChainDescription& description)
    : renderWindow(description.window), format(description.format), textureCount(description.textureCount),
      waitForPresent(description.waitForPresent), maxFrameLatency(description.maxFrameLatency),
      commandQueue(commandQueue) {
    // Every early return below leaves the surface null or no surface format picked. resize then
    // returns false, so the swap chain stays empty.
    VulkanDevice* device = commandQueue->device;
    // A program without a display (SDL's dummy driver) still runs the
    // renderer; a surface over no connection would end it inside the driver.
    if (renderWindow.display == nullptr || renderWindow.window == 0) {
        std::fprintf(stderr, "No native window to present to; the swap chain stays empty.\n");
        return;
    }
    // The X11 size reader lets needsResize read the window size directly. It is made even when
    // surface creation below fails.
    sizeReader = std::make_unique<X11WindowSizeReader>(renderWindow.display, renderWindow.window);
    VkXlibSurfaceCreateInfoKHR surfaceInfo =
        vulkanRecord<VkXlibSurfaceCreateInfoKHR>(VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR);
    surfaceInfo.dpy = static_cast<Display*>(renderWindow.display);
    surfaceInfo.window = static_cast<Window>(renderWindow.window);
    VkResult result = vkCreateXlibSurfaceKHR(device->renderInterface->instance, &surfaceInfo, nullptr, &surface);
    if (result != VK_SUCCESS) {
        surface = VK_NULL_HANDLE;
        printVulkanError("vkCreateXlibSurfaceKHR", result);
        return;
    }

    VkBool32 presentSupported = VK_FALSE;
    // Presentation must be possible from the command queue's own family, since present() submits
    // on that queue.
    result = vkGetPhysicalDeviceSurfaceSupportKHR(device->physicalDevice, commandQueue->familyIndex, surface,
                                                  &presentSupported);
    if (result != VK_SUCCESS) {
        printVulkanError("vkGetPhysicalDeviceSurfaceSupportKHR", result);
        return;
    }
    if (!presentSupported) {
        std::fprintf(stderr, "Command queue does not support present.\n");
        return;
    }

    VkSurfaceCapabilitiesKHR capabilities{};
    if (surfaceCapabilities(device->physicalDevice, surface, capabilities) != VK_SUCCESS) return;
    // Opaque compositing is preferred and inherit is the fallback; any other set of modes ends
    // construction.
    if (capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) {
        pickedAlphaFlag = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    } else if (capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) {
        pickedAlphaFlag = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    } else {
        std::fprintf(stderr, "No known supported alpha compositing mode\n");
        return;
    }
    // The requested buffer count is clamped to the surface's limits here. resize may raise it
    // again to the number of images the driver returns.
    textureCount = vulkanSwapChainImageCount(textureCount, capabilities);

    std::uint32_t count = 0;
    // Two-call enumeration: first the count, then the data, trimmed to the count the second call
    // reports.
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> surfaceFormats(count);
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &count, surfaceFormats.data());
    surfaceFormats.resize(count);
    count = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &count, nullptr);
    std::vector<VkPresentModeKHR> presentModes(count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &count, presentModes.data());
    presentModes.resize(count);
    // Recorded before setVsyncEnabled below, which needs it to choose a present mode.
    immediatePresentModeSupported =
        std::find(presentModes.begin(), presentModes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != presentModes.end();

    const VkFormat wanted = toVkFormat(format);
    // Only the format must match; the first entry with it also supplies the color space.
    const auto found =
        std::find_if(surfaceFormats.begin(), surfaceFormats.end(),
                     [&](const VkSurfaceFormatKHR& surfaceFormat) { return surfaceFormat.format == wanted; });
    if (found == surfaceFormats.end()) {
        std::fprintf(stderr, "No compatible surface formats were found.\n");
        return;
    }
    pickedSurfaceFormat = *found;
    // Only records FIFO as the wanted mode; no swap chain exists until the first resize.
    setVsyncEnabled(true);
}

VulkanSwapChain::~VulkanSwapChain() {
    VulkanDevice* device = commandQueue->device;
    // The swap chain and its views are destroyed before the surface they were made on.
    releaseSwapChain();
    if (surface != VK_NULL_HANDLE) vkDestroySurfaceKHR(device->renderInterface->instance, surface, nullptr);
}

// Reports the window size from the surface's current extent. Both outputs are zeroed first, so a
// failure never leaves stale sizes.
VkResult VulkanSwapChain::windowSize(std::uint32_t& clientWidth, std::uint32_t& clientHeight,
                                     VkSurfaceCapabilitiesKHR& capabilities) const {
    clientWidth = 0;
    clientHeight = 0;
    if (surface == VK_NULL_HANDLE) return VK_ERROR_SURFACE_LOST_KHR;
    // An Xlib surface's current extent is its window's size, and asking the
    // surface reports a closed window as a lost surface, where an Xlib
    // request on it would end the process in Xlib's error handler.
    const VkResult result =
        vkGetPhysicalDeviceSurfaceCapabilitiesKHR(commandQueue->device->physicalDevice, surface, &capabilities);
    if (result != VK_SUCCESS) return result;
    clientWidth = capabilities.currentExtent.width;
    clientHeight = capabilities.currentExtent.height;
    return VK_SUCCESS;
}

void VulkanSwapChain::releaseSwapChain() {
    // The views are reached through the textures, so they are destroyed before the textures are
    // cleared.
    releaseImageViews();
    textures.clear();
    if (vk != VK_NULL_HANDLE) vkDestroySwapchainKHR(commandQueue->device->vk, vk, nullptr);
    vk = VK_NULL_HANDLE;
}

// The wrappers do not own their images, only the views this swap chain made.
void VulkanSwapChain::releaseImageViews() {
    VulkanDevice* device = commandQueue->device;
    for (std::unique_ptr<VulkanTexture>& texture : textures) {
        if (texture->imageView != VK_NULL_HANDLE) vkDestroyImageView(device->vk, texture->imageView, nullptr);
        texture->imageView = VK_NULL_HANDLE;
    }
}

// Recreates the swap chain at the window's size and rewraps its images. It returns true only when
// a new swap chain and its texture list were made.
bool VulkanSwapChain::resize() {
    VulkanDevice* device = commandQueue->device;
    if (surface == VK_NULL_HANDLE) return false; // construction has printed why
    VkSurfaceCapabilitiesKHR capabilities{};
    const VkResult sized = windowSize(width, height, capabilities);
    // A lost surface is printed only the first time, tracked by surfaceLost, and the swap chain is
    // released for good.
    if (sized == VK_ERROR_SURFACE_LOST_KHR) {
        // The window is gone: its images can never be shown again, and with
        // no swap chain every later acquire and present reports failure.
        if (!surfaceLost) printVulkanError("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", sized);
        surfaceLost = true;
        releaseSwapChain();
        return false;
    }
    if (sized != VK_SUCCESS) {
        printVulkanError("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", sized);
        return false;
    }
    // A minimized window reports 0 by 0; the existing swap chain is kept untouched until the
    // window has an area again.
    if (width == 0 || height == 0) return false;
    // No matching surface format was found at construction.
    if (pickedSurfaceFormat.format == VK_FORMAT_UNDEFINED) return false;

    // The old views go now, but the old swap chain stays alive so it can be passed as
    // oldSwapchain.
    releaseImageViews();

    // The window size is clamped to the extents the surface accepts, and width and height keep the
    // clamped values.
    width = std::clamp(width, capabilities.minImageExtent.width, capabilities.maxImageExtent.width);
    height = std::clamp(height, capabilities.minImageExtent.height, capabilities.maxImageExtent.height);

    createInfo = vulkanRecord<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    createInfo.surface = surface;
    // textureCount is a minimum; the driver may create more images.
    createInfo.minImageCount = textureCount;
    createInfo.imageFormat = pickedSurfaceFormat.format;
    createInfo.imageColorSpace = pickedSurfaceFormat.colorSpace;
    createInfo.imageExtent = {width, height};
    createInfo.imageArrayLayers = 1;
    createInfo.imageUsage =
        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    createInfo.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    createInfo.compositeAlpha = pickedAlphaFlag;
    createInfo.presentMode = requiredPresentMode;
    createInfo.clipped = VK_TRUE;
    // Handing over the old swap chain lets the driver reuse its resources. The old chain is
    // destroyed only once the new one exists.
    createInfo.oldSwapchain = vk;
    VkSwapchainKHR created = VK_NULL_HANDLE;
    VkResult result = vkCreateSwapchainKHR(device->vk, &createInfo, nullptr, &created);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateSwapchainKHR", result);
        return false;
    }
    // Recorded only on success, so needsResize keeps asking for a resize while the wanted mode has
    // not been created.
    createdPresentMode = requiredPresentMode;
    if (vk != VK_NULL_HANDLE) vkDestroySwapchainKHR(device->vk, vk, nullptr);
    vk = created;

    // The wrappers of the old images go with them, so nothing can reach a
    // destroyed image after a failure below.
    auto fail = [&]() {
        textures.clear();
        vkDestroySwapchainKHR(device->vk, vk, nullptr);
        vk = VK_NULL_HANDLE;
        return false;
    };
    std::uint32_t imageCount = 0;
    vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, nullptr);
    // Fewer images than requested is treated as failure; more are accepted.
    if (imageCount < textureCount) {
        std::fprintf(stderr, "Image count differs from the texture count.\n");
        return fail();
    }
    // The real image count replaces the request: a request of 3 answered with 4 images makes
    // textureCount 4.
    textureCount = imageCount;
    std::vector<VkImage> images(imageCount);
    result = vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, images.data());
    if (result != VK_SUCCESS) {
        printVulkanError("vkGetSwapchainImagesKHR", result);
        return fail();
    }

    textures.clear();
    for (std::uint32_t i = 0; i < imageCount; i++) {
        // Each wrapper refers to one swap-chain image and describes it as a single-mip,
        // single-sample 2D render target of the swap chain's size.
        auto texture = std::make_unique<VulkanTexture>(device, images[i]);
        texture->desc.dimension = RenderTextureDimension::TEXTURE_2D;
        texture->desc.width = width;
        texture->desc.height = height;
        texture->desc.depth = 1;
        texture->desc.mipLevels = 1;
        texture->desc.arraySize = 1;
        texture->desc.multisampling.sampleCount = 1;
        texture->desc.format = format;
        texture->desc.flags = RenderTextureFlags::RENDER_TARGET;
        texture->imageFormat = pickedSurfaceFormat.format;
        texture->imageSubresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        texture->textureLayout = RenderTextureLayout::UNKNOWN;
        // The presentation engine used the image last, ordered only by the
        // acquire's semaphore. A first barrier from no stages (TOP_OF_PIPE)
        // would not chain with that wait, so its transition could overtake
        // the presentation engine; every stage does chain.
        texture->barrierStages = RenderBarrierStages::ALL;

        VkImageViewCreateInfo viewInfo = vulkanRecord<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        viewInfo.image = images[i];
        viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        viewInfo.format = pickedSurfaceFormat.format;
        viewInfo.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                               VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
        viewInfo.subresourceRange = texture->imageSubresourceRange;
        // A failed view is printed and left null. The texture is still kept, so texture indices
        // stay equal to image indices.
        result = vkCreateImageView(device->vk, &viewInfo, nullptr, &texture->imageView);
        if (result != VK_SUCCESS) {
            texture->imageView = VK_NULL_HANDLE;
            printVulkanError("vkCreateImageView", result);
        }
        textures.push_back(std::move(texture));
    }
    return true;
}

bool VulkanSwapChain::needsResize() const {
    // Without a swap chain, a resize is always requested.
    if (vk == VK_NULL_HANDLE) return true;
    std::uint32_t clientWidth = 0;
    std::uint32_t clientHeight = 0;
    // The X11 reader is tried first. When there is no reader or it returns nothing, the surface's
    // current extent is used.
    if (const std::optional<X11WindowSize> size = sizeReader ? sizeReader->read() : std::nullopt) {
        clientWidth = size->width;
        clientHeight = size->height;
    } else {
        VkSurfaceCapabilitiesKHR capabilities{};
        windowSize(clientWidth, clientHeight, capabilities);
    }
    // A pending present-mode change also counts, since only a new swap chain can apply it.
    return clientWidth != width || clientHeight != height || requiredPresentMode != createdPresentMode;
}

void VulkanSwapChain::setVsyncEnabled(bool vsyncEnabled) {
    // Takes effect at the next resize, which needsResize then requests.
    requiredPresentMode = vulkanPresentModeFor(vsyncEnabled, immediatePresentModeSupported);
}

bool VulkanSwapChain::isVsyncEnabled() const {
    // Reflects the mode of the swap chain last created, not the one requested. FIFO and mailbox
    // both avoid tearing.
    return createdPresentMode == VK_PRESENT_MODE_FIFO_KHR || createdPresentMode == VK_PRESENT_MODE_MAILBOX_KHR;
}

std::uint32_t VulkanSwapChain::getWidth() const { return width; }

std::uint32_t VulkanSwapChain::getHeight() const { return height; }

RenderTexture* VulkanSwapChain::getTexture(std::uint32_t textureIndex) {
    // Out-of-range indices give null, and so does any index before the first successful resize.
    return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

// Before the first successful resize this is the clamped request; afterwards it is the real image
// count.
std::uint32_t VulkanSwapChain::getTextureCount() const { return textureCount; }

bool VulkanSwapChain::acquireTexture(RenderCommandSemaphore* signalSemaphore, std::uint32_t* textureIndex) {
    if (vk == VK_NULL_HANDLE) return false;
    const VkSemaphore semaphore = static_cast<VulkanCommandSemaphore*>(signalSemaphore)->vk;
    // UINT64_MAX waits without a timeout. Only the semaphore is signaled, not a fence.
    const VkResult result =
        vkAcquireNextImageKHR(commandQueue->device->vk, vk, UINT64_MAX, semaphore, VK_NULL_HANDLE, textureIndex);
    // A suboptimal image is still acquired and may be rendered and presented.
    if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) return true;
    // Out of date is the ordinary news of a window that changed; the caller
    // resizes. Anything else (a lost surface or device) is worth a line.
    if (result != VK_ERROR_OUT_OF_DATE_KHR) printVulkanError("vkAcquireNextImageKHR", result);
    return false;
}

bool VulkanSwapChain::present(std::uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                              std::uint32_t waitSemaphoreCount) {
    if (vk == VK_NULL_HANDLE) return false;
    // Per-thread scratch, so each present reuses its capacity.
    thread_local std::vector<VkSemaphore> waitHandles;
    waitHandles.clear();
    for (std::uint32_t i = 0; i < waitSemaphoreCount; i++) {
        waitHandles.push_back(static_cast<VulkanCommandSemaphore*>(waitSemaphores[i])->vk);
    }

    VkPresentInfoKHR presentInfo = vulkanRecord<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    presentInfo.waitSemaphoreCount = static_cast<std::uint32_t>(waitHandles.size());
    presentInfo.pWaitSemaphores = waitHandles.empty() ? nullptr : waitHandles.data();
    presentInfo.swapchainCount = 1;
    presentInfo.pSwapchains = &vk;
    presentInfo.pImageIndices = &textureIndex;

    // Present ids exist only where the device offers present waits.
    VkPresentIdKHR presentId = vulkanRecord<VkPresentIdKHR>(VK_STRUCTURE_TYPE_PRESENT_ID_KHR);
    std::uint64_t id = 0;
    if (waitForPresent && commandQueue->device->capabilities.presentWait) {
        // Ids start at 1 and rise by one per present that carries an id, which wait() relies on.
        // Without present waits, presentCount stays 0.
        id = ++presentCount;
        presentId.swapchainCount = 1;
        presentId.pPresentIds = &id;
        presentInfo.pNext = &presentId;
    }

    VulkanQueue* queue = commandQueue->queue;
    // A command queue without a selected queue cannot present.
    if (queue == nullptr) return false;
    VkResult result;
    {
        // The queue is shared between command queues, so presenting holds the same mutex as their
        // submissions.
        std::lock_guard<std::mutex> lock(*queue->mutex);
        result = vkQueuePresentKHR(queue->vk, &presentInfo);
    }
    // Suboptimal counts as presented; out-of-date and other errors return false without printing.
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

void VulkanSwapChain::wait() {
    // Limits frames in flight by waiting on an earlier present id. When ids were not attached,
    // presentCount is 0 and the next check returns.
    if (!commandQueue->device->capabilities.presentWait || maxFrameLatency == 0 || vk == VK_NULL_HANDLE) return;
    if (presentCount < maxFrameLatency) return;
    // Example: with a latency of 2, after present 5 this waits for present 4, leaving one present
    // outstanding. The wait's result, including a timeout, is ignored.
    vkWaitForPresentKHR(commandQueue->device->vk, vk, presentCount - (maxFrameLatency - 1), kPresentWaitTimeout);
}

RenderWindow VulkanSwapChain::getWindow() const { return renderWindow; }

// The swap chain also counts as empty when the window has no area, even if a swap chain exists.
bool VulkanSwapChain::isEmpty() const { return vk == VK_NULL_HANDLE || width == 0 || height == 0; }

std::uint32_t VulkanSwapChain::getRefreshRate() const {
    // Needs display timing and a swap chain; 0 means the rate is unknown.
    if (!commandQueue->device->capabilities.displayTiming || vk == VK_NULL_HANDLE) return 0;
    VkRefreshCycleDurationGOOGLE duration{};
    const VkResult result = vkGetRefreshCycleDurationGOOGLE(commandQueue->device->vk, vk, &duration);
    if (result != VK_SUCCESS) {
        printVulkanError("vkGetRefreshCycleDurationGOOGLE", result);
        return 0;
    }
    if (duration.refreshDuration == 0) return 0;
    // refreshDuration is in nanoseconds: 16,666,667 ns gives 1e9 / 16666667 ≈ 60.0, rounded to 60
    // Hz.
    return static_cast<std::uint32_t>(std::llround(1e9 / static_cast<double>(duration.refreshDuration)));
}

} // namespace Tarvis
