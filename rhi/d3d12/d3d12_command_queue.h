#pragma once
// D3D12CommandQueue: one ID3D12CommandQueue of a list type. Submissions wait
// on and signal fences; vkd3d's queues take calls from several threads.

#include <cstdint>
#include <memory>

#include "d3d12_api.h"
#include "rhi/render_command_list.h"
#include "rhi/render_command_queue.h"

namespace Tarvis {

struct D3D12Device;

struct D3D12CommandQueue : RenderCommandQueue {
    D3D12Ref<ID3D12CommandQueue> d3d; // null when creation failed
    D3D12Device* device = nullptr;
    RenderCommandListType type = RenderCommandListType::DIRECT;

    D3D12CommandQueue(D3D12Device* device, RenderCommandListType type);

    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDescription& description) override;
    void executeCommandLists(const RenderCommandList* const* commandLists, std::uint32_t commandListCount,
                             RenderCommandSemaphore* const* waitSemaphores, std::uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore* const* signalSemaphores, std::uint32_t signalSemaphoreCount,
                             RenderCommandFence* signalFence) override;
    void waitForCommandFence(RenderCommandFence* fence) override;
    bool isValid() const override { return static_cast<bool>(d3d); }
};

} // namespace Tarvis
