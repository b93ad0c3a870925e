/*
 * Signals a fence on a queue, arms an event for that value, and then waits for it in slices.
 * Between slices the wait checks whether the device was removed, and it stops at a deadline. The
 * target returned by the signal records whether the event was armed, and that decides whether the
 * wait ends on the event or on the fence's value.
 */
#include "d3d12_fence_wait.h"

#include <algorithm>
#include <limits>

namespace Tarvis {

D3D12FenceTarget d3d12SignalFence(ID3D12CommandQueue* queue, ID3D12Fence* fence, std::uint64_t value,
                                  D3D12Event& event) {
    D3D12FenceTarget target;
    target.value = value;
    const HRESULT signalled = queue->Signal(fence, value);
    if (!succeeded(signalled)) {
        printD3D12Error("Signal", signalled);
        // The target keeps the value but stays unarmed, so the wait can only poll the fence.
        return target;
    }
    const HRESULT armed = fence->SetEventOnCompletion(value, event.handle());
    if (!succeeded(armed)) {
        printD3D12Error("SetEventOnCompletion", armed);
        return target;
    }
    target.eventArmed = true;
    return target;
}

HRESULT d3d12WaitForFence(ID3D12Fence* fence, const D3D12FenceTarget& target, D3D12Event& event,
                          const std::function<HRESULT()>& removedReason, const D3D12FenceWaitTimes& times) {
    using Clock = std::chrono::steady_clock;
    auto ended = [](HRESULT result) {
        printD3D12Error("WaitForSingleObjectEx", result);
        return result;
    };
    const Clock::time_point deadline = Clock::now() + times.limit;
    for (;;) {
        const std::uint64_t completed = fence->GetCompletedValue();
        HRESULT removed = removedReason();
        // A completed value of UINT64_MAX marks a removed device even while GetDeviceRemovedReason
        // still reports success.
        if (completed == std::numeric_limits<std::uint64_t>::max() && succeeded(removed)) {
            removed = DXGI_ERROR_DEVICE_REMOVED;
        }
        if (!succeeded(removed)) return ended(removed);
        // Unarmed, no event will come: the value is all there is to go by.
        if (!target.eventArmed && completed >= target.value) return S_OK;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return ended(kD3D12FenceWaitTimedOut);
        // Rounded up, so 0.4 ms left becomes a 1 ms sleep rather than a zero-length wait that
        // loops without sleeping.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        // An armed event is taken only here, so each armed signal ends one
        // wait and a later wait does not find it left over.
        if (event.waitFor(std::min(times.slice, left)) && target.eventArmed) return S_OK;
    }
}

HRESULT d3d12WaitForFence(ID3D12Fence* fence, const D3D12FenceTarget& target, D3D12Event& event, ID3D12Device* device) {
    // The device is captured by pointer and asked on every slice, so it must outlive the wait.
    return d3d12WaitForFence(fence, target, event, [device] { return device->GetDeviceRemovedReason(); });
}

} // namespace Tarvis
