#pragma once
// The DXGI layer's swap chain: back buffers of its own, made on the Direct3D
// 12 device, and a Vulkan swap chain on vkd3d's device for the window's X11
// surface. Present copies the current back buffer into the acquired image
// on the same queue, waits for the copy, then presents that image between
// vkd3d_acquire_vk_queue and vkd3d_release_vk_queue. The back buffers keep
// the count asked for whatever the surface's minimum, so what the caller
// sees does not depend on the window system.
//
// Vulkan entry points come from the factory's instance and vkd3d's device
// through tables of this layer, never from the loader's globals.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "d3d12_api.h"
#include "d3d12_event.h"
#include "rhi/render_types.h"

namespace Tarvis {

class DxgiFactory;

// Swap-chain flags, present flags and window-association flags as DXGI
// numbers them.
inline constexpr std::uint32_t kDxgiSwapChainFlagFrameLatencyWaitableObject = 0x40;
inline constexpr std::uint32_t kDxgiSwapChainFlagAllowTearing = 0x800;
inline constexpr std::uint32_t kDxgiPresentAllowTearing = 0x200;
inline constexpr std::uint32_t kDxgiMwaNoAltEnter = 0x2;
inline constexpr HRESULT kDxgiErrorInvalidCall = static_cast<HRESULT>(0x887A0001u);

// DXGI_SWAP_CHAIN_DESC1 as far as the layer reads it: a width or height of
// 0 takes the window's.
struct DxgiSwapChainDesc {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    std::uint32_t bufferCount = 0;
    std::uint32_t flags = 0;
};

// The Vulkan present mode for a present: FIFO with a sync interval; with
// tearing IMMEDIATE where the surface offers it, else FIFO; without
// tearing MAILBOX where offered, else FIFO.
VkPresentModeKHR dxgiPresentMode(std::uint32_t syncInterval, std::uint32_t presentFlags, bool immediateOffered,
                                 bool mailboxOffered);

// The frame-latency waitable object: a semaphore that holds the number of
// frames that may still be queued. Each completed present gives one back.
class DxgiFrameLatencyWaitable {
public:
    void release(std::uint32_t count = 1);
    // Takes one, waiting as long as none is there.
    void wait();
    // As wait, giving up after `timeout`; false when it gave up.
    bool waitFor(std::chrono::milliseconds timeout);

private:
    std::mutex mutex;
    std::condition_variable condition;
    std::uint32_t available = 0;
};

class DxgiSwapChain {
public:
    // Check status(): the layer's CreateSwapChainForHwnd answer.
    DxgiSwapChain(const DxgiFactory& factory, ID3D12CommandQueue* queue, const RenderWindow& window,
                  const DxgiSwapChainDesc& desc);
    virtual ~DxgiSwapChain();
    DxgiSwapChain(const DxgiSwapChain&) = delete;
    DxgiSwapChain& operator=(const DxgiSwapChain&) = delete;

    HRESULT status() const { return creation; }

    // A new reference to back buffer `index`.
    virtual HRESULT getBuffer(std::uint32_t index, ID3D12Resource** buffer);
    // X11 has no Alt+Enter of DXGI's: nothing to do.
    virtual HRESULT makeWindowAssociation(std::uint32_t flags);
    // The window's client size, through the surface (an Xlib request on a
    // closed window would end the process in Xlib's error handler).
    virtual bool clientSize(std::uint32_t& width, std::uint32_t& height) const;

    HRESULT present(std::uint32_t syncInterval, std::uint32_t flags);
    // Every reference the caller took of the back buffers is released
    // first. A count of 0, size 0 and format UNKNOWN keep what is there (the
    // size then follows the window).
    HRESULT resizeBuffers(std::uint32_t bufferCount, std::uint32_t width, std::uint32_t height, DXGI_FORMAT format,
                          std::uint32_t flags);
    std::uint32_t getCurrentBackBufferIndex() const { return currentBuffer; }
    HRESULT setMaximumFrameLatency(std::uint32_t maxLatency);
    DxgiFrameLatencyWaitable* getFrameLatencyWaitableObject();
    const DxgiSwapChainDesc& getDesc1() const { return desc; }

    // The mode the layer's Vulkan swap chain was made with last.
    VkPresentModeKHR presentMode() const { return currentMode; }
    std::uint32_t vulkanImageCount() const { return static_cast<std::uint32_t>(images.size()); }
    std::uint32_t surfaceMinImageCount() const { return minImageCount; }

private:
    struct Functions;
    HRESULT createBackBuffers();
    HRESULT createVulkanSwapChain(VkPresentModeKHR mode);
    void releaseVulkanSwapChain();
    HRESULT copyToImage(std::uint32_t imageIndex);
    HRESULT presentCurrentBuffer(std::uint32_t syncInterval, std::uint32_t flags);

    HRESULT creation = E_FAIL;
    std::unique_ptr<Functions> vk;
    D3D12Ref<ID3D12CommandQueue> queue;
    D3D12Ref<ID3D12Device> device;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice vkDevice = VK_NULL_HANDLE;
    RenderWindow window;
    DxgiSwapChainDesc desc;
    std::vector<D3D12Ref<ID3D12Resource>> buffers;
    std::uint32_t currentBuffer = 0;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSurfaceFormatKHR surfaceFormat{};
    bool immediateOffered = false;
    bool mailboxOffered = false;
    std::uint32_t minImageCount = 0;
    VkSwapchainKHR swapChain = VK_NULL_HANDLE;
    VkPresentModeKHR currentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkExtent2D extent{};
    std::vector<D3D12Ref<ID3D12Resource>> images; // vkd3d's wrappers of the Vulkan images
    VkFence acquireFence = VK_NULL_HANDLE;
    D3D12Ref<ID3D12CommandAllocator> copyAllocator;
    D3D12Ref<ID3D12GraphicsCommandList> copyList;
    D3D12Ref<ID3D12Fence> copyFence;
    D3D12Ref<ID3D12DescriptorHeap> clearHeap; // the view that blacks out an image the buffers do not cover
    std::uint64_t copyFenceValue = 0;
    D3D12Event copyDone;
    DxgiFrameLatencyWaitable frameLatency;
    std::uint32_t maxFrameLatency = 0;
};

// CreateSwapChainForHwnd over the layer: null and the failure when the
// swap chain could not be made.
HRESULT createDxgiSwapChainForWindow(const DxgiFactory& factory, ID3D12CommandQueue* queue, const RenderWindow& window,
                                     const DxgiSwapChainDesc& desc, std::unique_ptr<DxgiSwapChain>& swapChain);

using DxgiSwapChainMaker = std::function<HRESULT(const DxgiFactory&, ID3D12CommandQueue*, const RenderWindow&,
                                                 const DxgiSwapChainDesc&, std::unique_ptr<DxgiSwapChain>&)>;

} // namespace Tarvis
