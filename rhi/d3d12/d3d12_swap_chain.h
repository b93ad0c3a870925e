#pragma once
// D3D12SwapChain: a swap chain of the DXGI layer on the command queue, with
// one texture per back buffer. Vertical sync is read at each present; a
// resize keeps the buffer count and format and takes the window's size.
// Used by one thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "d3d12_api.h"
#include "d3d12_dxgi_swap_chain.h"
#include "rhi/render_swap_chain.h"

namespace Tarvis {

struct D3D12CommandQueue;
struct D3D12Texture;

struct D3D12SwapChain : RenderSwapChain {
    RenderWindow renderWindow;
    RenderFormat format = RenderFormat::UNKNOWN;
    std::uint32_t textureCount = 0; // asked for
    bool waitForPresent = false;
    std::uint32_t maxFrameLatency = 0;
    D3D12CommandQueue* commandQueue = nullptr;
    std::unique_ptr<DxgiSwapChain> dxgiSwapChain; // null when creation failed
    DxgiFrameLatencyWaitable* waitableObject = nullptr;
    DXGI_FORMAT dxgiFormat = DXGI_FORMAT_UNKNOWN;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool vsyncEnabled = true;
    std::uint32_t swapChainFlags = 0;
    std::vector<std::unique_ptr<D3D12Texture>> textures; // only those made

    D3D12SwapChain(D3D12CommandQueue* commandQueue, const RenderSwapChainDescription& description);
    // As above, with the DXGI swap chain made by `make` (tests inject failures).
    D3D12SwapChain(D3D12CommandQueue* commandQueue, const RenderSwapChainDescription& description,
                   const DxgiSwapChainMaker& make);
    ~D3D12SwapChain() override;
    D3D12SwapChain(const D3D12SwapChain&) = delete;
    D3D12SwapChain& operator=(const D3D12SwapChain&) = delete;

    bool present(std::uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                 std::uint32_t waitSemaphoreCount) override;
    void wait() override;
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool vsyncEnabled) override;
    bool isVsyncEnabled() const override;
    std::uint32_t getWidth() const override { return width; }
    std::uint32_t getHeight() const override { return height; }
    RenderTexture* getTexture(std::uint32_t textureIndex) override;
    std::uint32_t getTextureCount() const override { return static_cast<std::uint32_t>(textures.size()); }
    bool acquireTexture(RenderCommandSemaphore* signalSemaphore, std::uint32_t* textureIndex) override;
    RenderWindow getWindow() const override { return renderWindow; }
    bool isEmpty() const override;
    std::uint32_t getRefreshRate() const override { return 0; }
    bool isValid() const override { return dxgiSwapChain != nullptr; }

private:
    // Wraps each back buffer the DXGI swap chain hands out, up to the first
    // that it cannot.
    void takeBuffers();
};

} // namespace Tarvis
