/*
 * Wraps a DXGI swap chain created on the command queue for a window, and exposes its back buffers
 * as D3D12Texture objects. The constructor creates the swap chain, disables Alt+Enter, sets the
 * frame latency and takes the buffers. resize drops every buffer reference, resizes, then takes
 * the buffers again. acquireTexture and present both read DXGI's current back-buffer index, so
 * present accepts only the index acquireTexture returned. A failed creation leaves dxgiSwapChain
 * null, and the other methods then refuse or report empty.
 */
#include "d3d12_swap_chain.h"

#include <cstdio>

#include "d3d12_command_queue.h"
#include "d3d12_device.h"
#include "d3d12_interface.h"
#include "d3d12_texture.h"
#include "d3d12_translate.h"
#include "rhi/render_refusals.h"

namespace Tarvis {

D3D12SwapChain::D3D12SwapChain(D3D12CommandQueue* commandQueue, const RenderSwapChainDescription& description)
    : D3D12SwapChain(commandQueue, description, createDxgiSwapChainForWindow) {}

D3D12SwapChain::D3D12SwapChain(D3D12CommandQueue* commandQueue, const RenderSwapChainDescription& description,
                               const DxgiSwapChainMaker& make)
    : renderWindow(description.window), format(description.format), textureCount(description.textureCount),
      waitForPresent(description.waitForPresent), maxFrameLatency(description.maxFrameLatency),
      commandQueue(commandQueue) {
    // With an invalid queue the swap chain stays null, which isValid reports.
    if (!commandQueue->isValid()) {
        printRenderUnableToCreate("a swap chain", "the command queue", "holds no native object");
        return;
    }
    D3D12Interface* renderInterface = commandQueue->device->renderInterface;
    // The frame-latency waitable flag is always set, because its object is fetched below. Tearing
    // is added only when the interface allows it.
    swapChainFlags = kDxgiSwapChainFlagFrameLatencyWaitableObject;
    if (renderInterface->tearingAllowed) swapChainFlags |= kDxgiSwapChainFlagAllowTearing;
    dxgiFormat = toDXGI(format);

    // A size of 0 takes the window's client size.
    DxgiSwapChainDesc desc;
    desc.format = dxgiFormat;
    desc.bufferCount = textureCount;
    desc.flags = swapChainFlags;
    const HRESULT result = make(*renderInterface->factory, commandQueue->d3d.get(), renderWindow, desc, dxgiSwapChain);
    if (!succeeded(result)) {
        dxgiSwapChain.reset();
        printD3D12Error("CreateSwapChainForHwnd", result);
        return;
    }
    // The real size is read back because a zero request leaves the choice to DXGI.
    width = dxgiSwapChain->getDesc1().width;
    height = dxgiSwapChain->getDesc1().height;

    // Alt+Enter is DXGI's own full-screen switch; without the association
    // the swap chain still presents, so the failure is only reported.
    const HRESULT associated = dxgiSwapChain->makeWindowAssociation(kDxgiMwaNoAltEnter);
    if (!succeeded(associated)) printD3D12Error("MakeWindowAssociation", associated);

    dxgiSwapChain->setMaximumFrameLatency(maxFrameLatency);
    waitableObject = dxgiSwapChain->getFrameLatencyWaitableObject();
    takeBuffers();
}

D3D12SwapChain::~D3D12SwapChain() {
    // The textures' references go before the swap chain that owns the buffers.
    textures.clear();
    dxgiSwapChain.reset();
}

void D3D12SwapChain::takeBuffers() {
    // Old wrappers are dropped first, so after a failure at buffer k the list holds exactly
    // buffers 0 to k-1.
    textures.clear();
    D3D12Device* device = commandQueue->device;
    for (std::uint32_t i = 0; i < textureCount; i++) {
        D3D12Ref<ID3D12Resource> buffer;
        const HRESULT result = dxgiSwapChain->getBuffer(i, buffer.put());
        if (!succeeded(result)) {
            buffer.reset();
            printD3D12Error("GetBuffer", result);
            // The present thread reads the textures there are, and needs
            // them all to be there: a gap would stop it at that index.
            break;
        }
        RenderTextureDescription desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.multisampling.sampleCount = 1;
        desc.format = format;
        desc.flags = RenderTextureFlags::RENDER_TARGET;
        auto texture = std::make_unique<D3D12Texture>(device, std::move(buffer), desc);
        // A fresh back buffer starts in COMMON, which in Direct3D 12 is also the present state, so
        // its layout is recorded as PRESENT.
        texture->resourceStates = D3D12_RESOURCE_STATE_COMMON;
        texture->currentLayout = RenderTextureLayout::PRESENT;
        textures.push_back(std::move(texture));
    }
}

bool D3D12SwapChain::present(std::uint32_t textureIndex, RenderCommandSemaphore**, std::uint32_t) {
    if (dxgiSwapChain == nullptr || textures.empty()) return false;
    // The DXGI layer presents its own current buffer, which is the one
    // acquireTexture handed out.
    if (textureIndex != dxgiSwapChain->getCurrentBackBufferIndex()) return false;
    // Vsync on with waitForPresent false gives interval 1. Vsync on with waitForPresent true gives
    // 0, and vsync off also gives 0.
    const std::uint32_t syncInterval = vsyncEnabled && !waitForPresent ? 1 : 0;
    const std::uint32_t flags =
        !vsyncEnabled && (swapChainFlags & kDxgiSwapChainFlagAllowTearing) != 0 ? kDxgiPresentAllowTearing : 0;
    return succeeded(dxgiSwapChain->present(syncInterval, flags));
}

void D3D12SwapChain::wait() {
    // Does nothing when creation failed and no waitable object was fetched.
    if (waitableObject != nullptr) waitableObject->wait();
}

bool D3D12SwapChain::resize() {
    if (dxgiSwapChain == nullptr) return false;
    // width and height are overwritten with the client size first. A zero-sized client area then
    // returns false without touching the buffers.
    dxgiSwapChain->clientSize(width, height);
    if (width == 0 || height == 0) return false;
    // DXGI resizes only once nobody holds a buffer.
    for (std::unique_ptr<D3D12Texture>& texture : textures)
        texture->d3d.reset();
    // Zero counts and sizes with UNKNOWN format keep the buffer count and format and take the
    // window's size. The creation flags are passed again.
    const HRESULT result = dxgiSwapChain->resizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN, swapChainFlags);
    if (!succeeded(result)) {
        // After a failure no wrappers remain, so needsResize reports true and both acquireTexture
        // and present refuse.
        textures.clear();
        printD3D12Error("ResizeBuffers", result);
        return false;
    }
    width = dxgiSwapChain->getDesc1().width;
    height = dxgiSwapChain->getDesc1().height;
    takeBuffers();
    // Returns false when takeBuffers could not get even the first buffer.
    return !textures.empty();
}

bool D3D12SwapChain::needsResize() const {
    // A missing swap chain or missing textures always asks for a resize, so the caller keeps
    // retrying.
    if (dxgiSwapChain == nullptr || textures.empty()) return true;
    std::uint32_t clientWidth = 0;
    std::uint32_t clientHeight = 0;
    dxgiSwapChain->clientSize(clientWidth, clientHeight);
    return clientWidth != width || clientHeight != height;
}

void D3D12SwapChain::setVsyncEnabled(bool enabled) { vsyncEnabled = enabled; }

bool D3D12SwapChain::isVsyncEnabled() const { return vsyncEnabled; }

RenderTexture* D3D12SwapChain::getTexture(std::uint32_t textureIndex) {
    return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

bool D3D12SwapChain::acquireTexture(RenderCommandSemaphore*, std::uint32_t* textureIndex) {
    if (dxgiSwapChain == nullptr || textures.empty()) return false;
    *textureIndex = dxgiSwapChain->getCurrentBackBufferIndex();
    return true;
}

bool D3D12SwapChain::isEmpty() const {
    return dxgiSwapChain == nullptr || textures.empty() || width == 0 || height == 0;
}

} // namespace Tarvis
