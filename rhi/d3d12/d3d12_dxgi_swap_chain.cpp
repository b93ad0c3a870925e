// The Xlib surface entry points are declared only with the platform macro,
// which must come before the first inclusion of the Vulkan headers.
#define VK_USE_PLATFORM_XLIB_KHR
#include "d3d12_api.h"

#include <X11/Xlib.h>

#include "d3d12_dxgi_swap_chain.h"

#include <algorithm>
#include <cstdio>

#include "d3d12_dxgi.h"
#include "d3d12_fence_wait.h"
#include "volk_loader.h"

namespace Tarvis {

// The entry points the swap chain calls, fetched from the factory's
// instance and vkd3d's device.
struct DxgiSwapChain::Functions {
    PFN_vkCreateXlibSurfaceKHR createXlibSurface = nullptr;
    PFN_vkDestroySurfaceKHR destroySurface = nullptr;
    PFN_vkGetPhysicalDeviceSurfaceSupportKHR surfaceSupport = nullptr;
    PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR surfaceCapabilities = nullptr;
    PFN_vkGetPhysicalDeviceSurfaceFormatsKHR surfaceFormats = nullptr;
    PFN_vkGetPhysicalDeviceSurfacePresentModesKHR surfacePresentModes = nullptr;
    PFN_vkGetDeviceProcAddr getDeviceProcAddr = nullptr;
    PFN_vkCreateSwapchainKHR createSwapchain = nullptr;
    PFN_vkDestroySwapchainKHR destroySwapchain = nullptr;
    PFN_vkGetSwapchainImagesKHR getSwapchainImages = nullptr;
    PFN_vkAcquireNextImageKHR acquireNextImage = nullptr;
    PFN_vkQueuePresentKHR queuePresent = nullptr;
    PFN_vkCreateFence createFence = nullptr;
    PFN_vkDestroyFence destroyFence = nullptr;
    PFN_vkWaitForFences waitForFences = nullptr;
    PFN_vkResetFences resetFences = nullptr;

    // Instance-level functions come through the global vkGetInstanceProcAddr with the factory's
    // instance, device-level ones through the fetched vkGetDeviceProcAddr. The && chains stop at
    // the first null, so false means at least one pointer is missing and the ones after it stay
    // null.
    bool load(VkInstance instance, VkDevice device) {
        auto fetch = [&](auto& function, const char* name) {
            function =
                reinterpret_cast<std::remove_reference_t<decltype(function)>>(vkGetInstanceProcAddr(instance, name));
            return function != nullptr;
        };
        bool loaded = fetch(createXlibSurface, "vkCreateXlibSurfaceKHR") &&
                      fetch(destroySurface, "vkDestroySurfaceKHR") &&
                      fetch(surfaceSupport, "vkGetPhysicalDeviceSurfaceSupportKHR") &&
                      fetch(surfaceCapabilities, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR") &&
                      fetch(surfaceFormats, "vkGetPhysicalDeviceSurfaceFormatsKHR") &&
                      fetch(surfacePresentModes, "vkGetPhysicalDeviceSurfacePresentModesKHR") &&
                      fetch(getDeviceProcAddr, "vkGetDeviceProcAddr");
        if (!loaded) return false;
        auto fetchDevice = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(getDeviceProcAddr(device, name));
            return function != nullptr;
        };
        return fetchDevice(createSwapchain, "vkCreateSwapchainKHR") &&
               fetchDevice(destroySwapchain, "vkDestroySwapchainKHR") &&
               fetchDevice(getSwapchainImages, "vkGetSwapchainImagesKHR") &&
               fetchDevice(acquireNextImage, "vkAcquireNextImageKHR") &&
               fetchDevice(queuePresent, "vkQueuePresentKHR") && fetchDevice(createFence, "vkCreateFence") &&
               fetchDevice(destroyFence, "vkDestroyFence") && fetchDevice(waitForFences, "vkWaitForFences") &&
               fetchDevice(resetFences, "vkResetFences");
    }
};

namespace {

// The current extent of a surface whose size the swap chain sets.
constexpr std::uint32_t kSurfaceExtentFromSwapChain = 0xFFFFFFFFu;

// A Vulkan failure inside the layer surfaces as DXGI's generic failure,
// after its own line.
HRESULT vulkanFailure(const char* call, VkResult result) {
    // The VkResult is printed as hex; the caller sees only E_FAIL.
    std::fprintf(stderr, "%s failed with error code 0x%X.\n", call, static_cast<unsigned>(result));
    return E_FAIL;
}

// Back buffers and wrapped swap-chain images share this one description (2D, one mip, one sample,
// render target), apart from size, so the copy between them always matches in format.
D3D12_RESOURCE_DESC imageDesc(std::uint32_t width, std::uint32_t height, DXGI_FORMAT format) {
    D3D12_RESOURCE_DESC resourceDesc{};
    resourceDesc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    resourceDesc.Width = width;
    resourceDesc.Height = height;
    resourceDesc.DepthOrArraySize = 1;
    resourceDesc.MipLevels = 1;
    resourceDesc.Format = format;
    resourceDesc.SampleDesc.Count = 1;
    resourceDesc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
    resourceDesc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    return resourceDesc;
}

// Transitions every subresource from one state to another; used for both the buffers and the
// images.
D3D12_RESOURCE_BARRIER transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after) {
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition.pResource = resource;
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = before;
    barrier.Transition.StateAfter = after;
    return barrier;
}

} // namespace

// A nonzero sync interval always gives FIFO. With interval 0 and the tearing flag, IMMEDIATE is
// used if the surface offers it, else FIFO. With interval 0 and no flag, MAILBOX is used if
// offered, else FIFO.
VkPresentModeKHR dxgiPresentMode(std::uint32_t syncInterval, std::uint32_t presentFlags, bool immediateOffered,
                                 bool mailboxOffered) {
    if (syncInterval > 0) return VK_PRESENT_MODE_FIFO_KHR;
    // A surface that cannot tear keeps FIFO rather than a queue that
    // drops frames the caller asked to see at once.
    if ((presentFlags & kDxgiPresentAllowTearing) != 0) {
        return immediateOffered ? VK_PRESENT_MODE_IMMEDIATE_KHR : VK_PRESENT_MODE_FIFO_KHR;
    }
    return mailboxOffered ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_FIFO_KHR;
}

// Works as a counting semaphore: count slots are added under the lock, then every waiter is woken
// to recheck.
void DxgiFrameLatencyWaitable::release(std::uint32_t count) {
    {
        std::lock_guard lock(mutex);
        available += count;
    }
    condition.notify_all();
}

void DxgiFrameLatencyWaitable::wait() {
    std::unique_lock lock(mutex);
    // Blocks until a slot is free, then takes exactly one.
    condition.wait(lock, [this] { return available > 0; });
    available--;
}

bool DxgiFrameLatencyWaitable::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    // On timeout returns false without taking a slot.
    if (!condition.wait_for(lock, timeout, [this] { return available > 0; })) return false;
    available--;
    return true;
}

// Each failure records its HRESULT in creation and returns early, leaving later handles null. The
// destructor therefore checks each handle before destroying it.
DxgiSwapChain::DxgiSwapChain(const DxgiFactory& factory, ID3D12CommandQueue* commandQueue, const RenderWindow& window,
                             const DxgiSwapChainDesc& requested)
    : vk(std::make_unique<Functions>()), window(window), desc(requested) {
    // The caller's queue gets one more reference, owned by the swap chain from here on.
    commandQueue->AddRef();
    queue = D3D12Ref<ID3D12CommandQueue>(commandQueue);
    // Zero buffers is refused before any Vulkan object is made.
    if (desc.bufferCount == 0) {
        creation = kDxgiErrorInvalidCall;
        return;
    }
    HRESULT result = queue->GetDevice(IID_ID3D12Device, device.putVoid());
    if (!succeeded(result)) {
        device.reset();
        creation = result;
        return;
    }
    instance = factory.vkInstance();
    // The physical and Vulkan devices are read from vkd3d's device behind the queue, not from the
    // adapter.
    physicalDevice = vkd3d_get_vk_physical_device(device.get());
    vkDevice = vkd3d_get_vk_device(device.get());
    if (!vk->load(instance, vkDevice)) {
        creation = E_FAIL;
        return;
    }

    VkXlibSurfaceCreateInfoKHR surfaceInfo{};
    surfaceInfo.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
    surfaceInfo.dpy = static_cast<Display*>(window.display);
    surfaceInfo.window = static_cast<Window>(window.window);
    VkResult vkResult = vk->createXlibSurface(instance, &surfaceInfo, nullptr, &surface);
    if (vkResult != VK_SUCCESS) {
        surface = VK_NULL_HANDLE;
        creation = vulkanFailure("vkCreateXlibSurfaceKHR", vkResult);
        return;
    }
    VkBool32 supported = VK_FALSE;
    // Present support is checked for the queue family of this particular queue.
    vk->surfaceSupport(physicalDevice, vkd3d_get_vk_queue_family_index(queue.get()), surface, &supported);
    if (!supported) {
        std::fprintf(stderr, "Command queue does not support present.\n");
        creation = E_FAIL;
        return;
    }

    std::uint32_t count = 0;
    // Two-call enumeration; resizing after the second call drops entries if the count shrank in
    // between.
    vk->surfaceFormats(physicalDevice, surface, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    vk->surfaceFormats(physicalDevice, surface, &count, formats.data());
    formats.resize(count);
    // Only an exact Vulkan format match is accepted, and the color space comes from that surface
    // entry.
    const VkFormat wanted = vkd3d_get_vk_format(desc.format);
    const auto found = std::find_if(formats.begin(), formats.end(),
                                    [&](const VkSurfaceFormatKHR& format) { return format.format == wanted; });
    if (found == formats.end()) {
        std::fprintf(stderr, "No compatible surface formats were found.\n");
        creation = E_INVALIDARG;
        return;
    }
    surfaceFormat = *found;
    count = 0;
    vk->surfacePresentModes(physicalDevice, surface, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    vk->surfacePresentModes(physicalDevice, surface, &count, modes.data());
    modes.resize(count);
    // The offered modes are recorded once here; the mode itself is picked at each present.
    immediateOffered = std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != modes.end();
    mailboxOffered = std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_MAILBOX_KHR) != modes.end();

    // A zero side takes the surface's current extent. If the query fails it stays 0, and
    // createBackBuffers then makes no buffers.
    if (desc.width == 0 || desc.height == 0) {
        std::uint32_t clientWidth = 0;
        std::uint32_t clientHeight = 0;
        clientSize(clientWidth, clientHeight);
        if (desc.width == 0) desc.width = clientWidth;
        if (desc.height == 0) desc.height = clientHeight;
    }

    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // Created unsignaled, ready for the first acquire.
    vkResult = vk->createFence(vkDevice, &fenceInfo, nullptr, &acquireFence);
    if (vkResult != VK_SUCCESS) {
        acquireFence = VK_NULL_HANDLE;
        creation = vulkanFailure("vkCreateFence", vkResult);
        return;
    }
    D3D12_COMMAND_QUEUE_DESC queueDesc{};
    queue->GetDesc(&queueDesc);
    // The copy allocator and list use the queue's own type, so they can be executed on it.
    result = device->CreateCommandAllocator(queueDesc.Type, IID_ID3D12CommandAllocator, copyAllocator.putVoid());
    if (succeeded(result)) {
        result = device->CreateCommandList(0, queueDesc.Type, copyAllocator.get(), nullptr,
                                           IID_ID3D12GraphicsCommandList, copyList.putVoid());
    }
    // Closed straight away, because copyToImage always starts by resetting the list.
    if (succeeded(result)) result = copyList->Close();
    if (succeeded(result)) {
        result = device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, copyFence.putVoid());
    }
    if (succeeded(result)) {
        D3D12_DESCRIPTOR_HEAP_DESC heapDesc{};
        heapDesc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_RTV;
        heapDesc.NumDescriptors = 1;
        // A one-descriptor RTV heap, used only to clear the parts of an image the buffers do not
        // cover.
        result = device->CreateDescriptorHeap(&heapDesc, IID_ID3D12DescriptorHeap, clearHeap.putVoid());
    }
    if (!succeeded(result)) {
        creation = result;
        return;
    }
    // Construction succeeds only if the back buffers do.
    creation = createBackBuffers();
}

DxgiSwapChain::~DxgiSwapChain() {
    // The Vulkan swap chain goes before the surface it was made on.
    releaseVulkanSwapChain();
    if (acquireFence != VK_NULL_HANDLE) vk->destroyFence(vkDevice, acquireFence, nullptr);
    if (surface != VK_NULL_HANDLE) vk->destroySurface(instance, surface, nullptr);
}

// Empty windows have no buffers to make; the first resize to a size makes them.
HRESULT DxgiSwapChain::createBackBuffers() {
    // The slots are refilled with null references and presentation restarts at buffer 0.
    buffers.clear();
    buffers.resize(desc.bufferCount);
    currentBuffer = 0;
    if (desc.width == 0 || desc.height == 0) return S_OK;
    D3D12_HEAP_PROPERTIES heap{};
    heap.Type = D3D12_HEAP_TYPE_DEFAULT;
    const D3D12_RESOURCE_DESC resourceDesc = imageDesc(desc.width, desc.height, desc.format);
    for (D3D12Ref<ID3D12Resource>& buffer : buffers) {
        const HRESULT result =
            device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &resourceDesc, D3D12_RESOURCE_STATE_PRESENT,
                                            nullptr, IID_ID3D12Resource, buffer.putVoid());
        if (!succeeded(result)) {
            buffers.clear();
            return result;
        }
    }
    return S_OK;
}

void DxgiSwapChain::releaseVulkanSwapChain() {
    // The wrapped images are released before the swap chain that owns their VkImages.
    images.clear();
    if (swapChain != VK_NULL_HANDLE) vk->destroySwapchain(vkDevice, swapChain, nullptr);
    swapChain = VK_NULL_HANDLE;
}

HRESULT DxgiSwapChain::createVulkanSwapChain(VkPresentModeKHR mode) {
    VkSurfaceCapabilitiesKHR capabilities{};
    VkResult result = vk->surfaceCapabilities(physicalDevice, surface, &capabilities);
    if (result != VK_SUCCESS) return vulkanFailure("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", result);
    minImageCount = capabilities.minImageCount;
    // The window may have changed size since the buffers were made (a drag
    // races the present thread): the images take the size the surface has
    // now, and the copy fills what they share with the buffers.
    extent = capabilities.currentExtent.width != kSurfaceExtentFromSwapChain ? capabilities.currentExtent
                                                                             : VkExtent2D{desc.width, desc.height};
    // The extent is clamped to the surface limits. For example, a width of 5000 with a
    // maxImageExtent width of 4096 becomes 4096.
    extent.width = std::clamp(extent.width, capabilities.minImageExtent.width, capabilities.maxImageExtent.width);
    extent.height = std::clamp(extent.height, capabilities.minImageExtent.height, capabilities.maxImageExtent.height);

    VkSwapchainCreateInfoKHR createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    createInfo.surface = surface;
    createInfo.minImageCount = capabilities.minImageCount;
    createInfo.imageFormat = surfaceFormat.format;
    createInfo.imageColorSpace = surfaceFormat.colorSpace;
    createInfo.imageExtent = extent;
    createInfo.imageArrayLayers = 1;
    createInfo.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    createInfo.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    // Opaque composition when the surface allows it, otherwise inherit.
    createInfo.compositeAlpha = (capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                                    ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                                    : VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    createInfo.presentMode = mode;
    createInfo.clipped = VK_TRUE;
    // The current chain is passed as the old one. It is released right after the call whether or
    // not creation succeeded, so on failure swapChain is null and the next present tries again.
    createInfo.oldSwapchain = swapChain;
    VkSwapchainKHR created = VK_NULL_HANDLE;
    result = vk->createSwapchain(vkDevice, &createInfo, nullptr, &created);
    releaseVulkanSwapChain();
    if (result != VK_SUCCESS) return vulkanFailure("vkCreateSwapchainKHR", result);
    swapChain = created;
    // The mode is recorded only for a chain that was actually created.
    currentMode = mode;

    std::uint32_t count = 0;
    vk->getSwapchainImages(vkDevice, swapChain, &count, nullptr);
    std::vector<VkImage> vkImages(count);
    result = vk->getSwapchainImages(vkDevice, swapChain, &count, vkImages.data());
    if (result != VK_SUCCESS) {
        releaseVulkanSwapChain();
        return vulkanFailure("vkGetSwapchainImagesKHR", result);
    }
    // Each VkImage is wrapped as an ID3D12Resource. The flags ask vkd3d for the initial and
    // present-state transitions, so images enter copyToImage in PRESENT.
    for (VkImage image : vkImages) {
        vkd3d_image_resource_create_info info{};
        info.type = VKD3D_STRUCTURE_TYPE_IMAGE_RESOURCE_CREATE_INFO;
        info.vk_image = image;
        info.desc = imageDesc(extent.width, extent.height, desc.format);
        info.flags = VKD3D_RESOURCE_INITIAL_STATE_TRANSITION | VKD3D_RESOURCE_PRESENT_STATE_TRANSITION;
        info.present_state = D3D12_RESOURCE_STATE_PRESENT;
        D3D12Ref<ID3D12Resource> wrapped;
        const HRESULT wrappedResult = vkd3d_create_image_resource(device.get(), &info, wrapped.put());
        if (!succeeded(wrappedResult)) {
            releaseVulkanSwapChain();
            return wrappedResult;
        }
        images.push_back(std::move(wrapped));
    }
    return S_OK;
}

HRESULT DxgiSwapChain::getBuffer(std::uint32_t index, ID3D12Resource** buffer) {
    *buffer = nullptr;
    // The out pointer is cleared first. An index past the end, or an empty slot left by a
    // zero-sized window, gives an invalid-call error.
    if (index >= buffers.size() || !buffers[index]) return kDxgiErrorInvalidCall;
    buffers[index]->AddRef();
    *buffer = buffers[index].get();
    return S_OK;
}

// Accepted and ignored; the window association has no effect here.
HRESULT DxgiSwapChain::makeWindowAssociation(std::uint32_t) { return S_OK; }

// Reports the surface's currentExtent unchanged. It gives zeros and false when there is no surface
// or the query fails.
bool DxgiSwapChain::clientSize(std::uint32_t& width, std::uint32_t& height) const {
    width = 0;
    height = 0;
    if (surface == VK_NULL_HANDLE) return false;
    VkSurfaceCapabilitiesKHR capabilities{};
    if (vk->surfaceCapabilities(physicalDevice, surface, &capabilities) != VK_SUCCESS) return false;
    width = capabilities.currentExtent.width;
    height = capabilities.currentExtent.height;
    return true;
}

// The single allocator and list can be reset here because the previous copy was waited for on its
// fence before returning.
HRESULT DxgiSwapChain::copyToImage(std::uint32_t imageIndex) {
    ID3D12Resource* source = buffers[currentBuffer].get();
    ID3D12Resource* image = images[imageIndex].get();
    copyAllocator->Reset();
    copyList->Reset(copyAllocator.get(), nullptr);
    // An image larger than the buffers shows black where they do not reach,
    // not whatever the presentation engine left there.
    const bool uncovered = extent.width > desc.width || extent.height > desc.height;
    if (uncovered) {
        const D3D12_RESOURCE_BARRIER toTarget =
            transition(image, D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET);
        copyList->ResourceBarrier(1, &toTarget);
        D3D12_CPU_DESCRIPTOR_HANDLE target{};
        clearHeap->GetCPUDescriptorHandleForHeapStart(&target);
        device->CreateRenderTargetView(image, nullptr, target);
        const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        copyList->ClearRenderTargetView(target, black, 0, nullptr);
    }
    const D3D12_RESOURCE_BARRIER before[] = {
        transition(source, D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_COPY_SOURCE),
        transition(image, uncovered ? D3D12_RESOURCE_STATE_RENDER_TARGET : D3D12_RESOURCE_STATE_PRESENT,
                   D3D12_RESOURCE_STATE_COPY_DEST)};
    copyList->ResourceBarrier(2, before);
    D3D12_TEXTURE_COPY_LOCATION to{};
    to.pResource = image;
    to.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    D3D12_TEXTURE_COPY_LOCATION from{};
    from.pResource = source;
    from.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    // Copies only the overlap: with 1280x720 images and 1920x1080 buffers, the box is 1280x720 and
    // the rest of the buffer is not shown.
    const D3D12_BOX shared = {0, 0, 0, std::min(extent.width, desc.width), std::min(extent.height, desc.height), 1};
    copyList->CopyTextureRegion(&to, 0, 0, 0, &from, &shared);
    const D3D12_RESOURCE_BARRIER after[] = {
        transition(source, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_PRESENT),
        transition(image, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PRESENT)};
    copyList->ResourceBarrier(2, after);
    HRESULT result = copyList->Close();
    if (!succeeded(result)) return result;
    ID3D12CommandList* lists[] = {copyList.get()};
    queue->ExecuteCommandLists(1, lists);
    // Each copy signals the next fence value, and the CPU waits for it before returning, so
    // presentation never reads a half-copied image.
    const D3D12FenceTarget target = d3d12SignalFence(queue.get(), copyFence.get(), ++copyFenceValue, copyDone);
    return d3d12WaitForFence(copyFence.get(), target, copyDone, device.get());
}

HRESULT DxgiSwapChain::present(std::uint32_t syncInterval, std::uint32_t flags) {
    // Presenting is refused after a failed construction or while the current slot has no buffer,
    // for example after a resize to a zero-sized window.
    if (!succeeded(creation) || buffers.empty() || !buffers[currentBuffer]) return kDxgiErrorInvalidCall;
    const HRESULT result = presentCurrentBuffer(syncInterval, flags);
    // A frame whose present failed is over all the same: without its slot
    // back, a device that stopped answering would hold the caller's next
    // wait on the latency object for ever.
    if (maxFrameLatency > 0) frameLatency.release();
    return result;
}

HRESULT DxgiSwapChain::presentCurrentBuffer(std::uint32_t syncInterval, std::uint32_t flags) {
    // Tearing is asked for at each present, so the mode follows the last one.
    const VkPresentModeKHR mode = dxgiPresentMode(syncInterval, flags, immediateOffered, mailboxOffered);
    // The Vulkan swap chain is made lazily: at the first present, after a resize released it, or
    // when the chosen mode changes.
    if (swapChain == VK_NULL_HANDLE || mode != currentMode) {
        const HRESULT result = createVulkanSwapChain(mode);
        if (!succeeded(result)) return result;
    }
    std::uint32_t imageIndex = 0;
    // Acquire signals a fence rather than a semaphore; the CPU waits on it below, so the image is
    // free before the copy is recorded.
    VkResult result = vk->acquireNextImage(vkDevice, swapChain, UINT64_MAX, VK_NULL_HANDLE, acquireFence, &imageIndex);
    // An out-of-date chain is rebuilt once and acquired from once more; a second failure is
    // returned.
    if (result == VK_ERROR_OUT_OF_DATE_KHR) {
        const HRESULT remade = createVulkanSwapChain(mode);
        if (!succeeded(remade)) return remade;
        result = vk->acquireNextImage(vkDevice, swapChain, UINT64_MAX, VK_NULL_HANDLE, acquireFence, &imageIndex);
    }
    if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) return vulkanFailure("vkAcquireNextImageKHR", result);
    result = vk->waitForFences(vkDevice, 1, &acquireFence, VK_TRUE, UINT64_MAX);
    if (result != VK_SUCCESS) return vulkanFailure("vkWaitForFences", result);
    // Reset so the next acquire can signal it again.
    vk->resetFences(vkDevice, 1, &acquireFence);

    const HRESULT copied = copyToImage(imageIndex);
    if (!succeeded(copied)) return copied;

    VkPresentInfoKHR presentInfo{};
    presentInfo.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    presentInfo.swapchainCount = 1;
    presentInfo.pSwapchains = &swapChain;
    presentInfo.pImageIndices = &imageIndex;
    // The Vulkan queue is borrowed from vkd3d only for the present call and handed back straight
    // after.
    VkQueue vkQueue = vkd3d_acquire_vk_queue(queue.get());
    result = vk->queuePresent(vkQueue, &presentInfo);
    vkd3d_release_vk_queue(queue.get());
    // The buffer index advances even if the present below fails. For example, with 3 buffers it
    // goes 0, 1, 2, 0.
    currentBuffer = (currentBuffer + 1) % static_cast<std::uint32_t>(buffers.size());
    // Suboptimal and out-of-date presents count as success; the next acquire rebuilds the chain if
    // it is out of date.
    if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR && result != VK_ERROR_OUT_OF_DATE_KHR) {
        return vulkanFailure("vkQueuePresentKHR", result);
    }
    return S_OK;
}

HRESULT DxgiSwapChain::resizeBuffers(std::uint32_t bufferCount, std::uint32_t width, std::uint32_t height,
                                     DXGI_FORMAT format, std::uint32_t flags) {
    // A zero count or an unknown format keeps the current value, while flags are always replaced.
    if (!succeeded(creation)) return kDxgiErrorInvalidCall;
    if (bufferCount != 0) desc.bufferCount = bufferCount;
    if (format != DXGI_FORMAT_UNKNOWN) desc.format = format;
    desc.flags = flags;
    if (width == 0 || height == 0) {
        std::uint32_t clientWidth = 0;
        std::uint32_t clientHeight = 0;
        clientSize(clientWidth, clientHeight);
        if (width == 0) width = clientWidth;
        if (height == 0) height = clientHeight;
    }
    desc.width = width;
    desc.height = height;
    // The images take the new size at the next present.
    releaseVulkanSwapChain();
    // The buffers are remade at once; a zero-sized result leaves empty slots, which present
    // refuses.
    return createBackBuffers();
}

HRESULT DxgiSwapChain::setMaximumFrameLatency(std::uint32_t maxLatency) {
    // Raising the limit releases the difference, while lowering it releases nothing. For example,
    // going from 0 to 3 frees 3 slots, 3 to 2 frees none, and 2 to 4 frees 2.
    if (maxLatency > maxFrameLatency) frameLatency.release(maxLatency - maxFrameLatency);
    maxFrameLatency = maxLatency;
    return S_OK;
}

DxgiFrameLatencyWaitable* DxgiSwapChain::getFrameLatencyWaitableObject() {
    // The object is only handed out when the current flags ask for it, and resizeBuffers can
    // change those flags.
    return (desc.flags & kDxgiSwapChainFlagFrameLatencyWaitableObject) != 0 ? &frameLatency : nullptr;
}

HRESULT createDxgiSwapChainForWindow(const DxgiFactory& factory, ID3D12CommandQueue* queue, const RenderWindow& window,
                                     const DxgiSwapChainDesc& desc, std::unique_ptr<DxgiSwapChain>& swapChain) {
    swapChain = std::make_unique<DxgiSwapChain>(factory, queue, window, desc);
    const HRESULT result = swapChain->status();
    // A chain whose construction failed is destroyed, so the caller gets null along with the
    // failure code.
    if (!succeeded(result)) swapChain.reset();
    return result;
}

} // namespace Tarvis
