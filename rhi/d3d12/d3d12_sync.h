#pragma once
// Fences and semaphores: an ID3D12Fence each, the fence with the event its
// waits sleep on.

#include <cstdint>

#include "d3d12_api.h"
#include "d3d12_event.h"
#include "d3d12_fence_wait.h"
#include "rhi/render_command_queue.h"

namespace Tarvis {

struct D3D12Device;

struct D3D12CommandFence : RenderCommandFence {
    D3D12Ref<ID3D12Fence> d3d;    // null when creation failed
    D3D12Event fenceEvent;        // auto-reset, made unsignalled
    std::uint64_t fenceValue = 1; // the value the next signal sets
    // What the last submission left to wait for; before any, a value that
    // nothing signals.
    D3D12FenceTarget target{1, false};

    explicit D3D12CommandFence(D3D12Device* device);
    bool isValid() const override { return static_cast<bool>(d3d); }
};

struct D3D12CommandSemaphore : RenderCommandSemaphore {
    D3D12Ref<ID3D12Fence> d3d;
    std::uint64_t semaphoreValue = 1;

    explicit D3D12CommandSemaphore(D3D12Device* device);
    bool isValid() const override { return static_cast<bool>(d3d); }
};

} // namespace Tarvis
