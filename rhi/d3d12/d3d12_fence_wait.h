#pragma once
// Signalling a fence on a queue and waiting for it with a limit. A device
// that stops answering must not hold the waiting thread (the present thread,
// say) for ever: between sleeps on the event the wait asks whether the
// device was removed, and it gives up after a limit, each time with one
// line, as a lost Vulkan device ends a fence wait there.

#include <chrono>
#include <cstdint>
#include <functional>

#include "d3d12_api.h"
#include "d3d12_event.h"

namespace Tarvis {

// How often a wait looks at the device: the limit of the Vulkan back end's
// present wait.
inline constexpr std::chrono::milliseconds kD3D12FenceWaitSlice{100};
// How long a fence wait lasts at most: far past the work of any frame, so a
// device that has not finished by then is taken for hung.
inline constexpr std::chrono::milliseconds kD3D12FenceWaitLimit{10000};
// HRESULT_FROM_WIN32(WAIT_TIMEOUT): the code of a wait that reached its limit.
inline constexpr HRESULT kD3D12FenceWaitTimedOut = static_cast<HRESULT>(0x80070102u);

struct D3D12FenceWaitTimes {
    std::chrono::milliseconds slice = kD3D12FenceWaitSlice;
    std::chrono::milliseconds limit = kD3D12FenceWaitLimit;
};

// What the last signal of a fence left to wait for.
struct D3D12FenceTarget {
    std::uint64_t value = 0;
    bool eventArmed = false; // the value's completion sets the event
};

// Queues the signal of `value` on `queue` and arms `event` for its
// completion. A call that fails prints its line; the target then says that
// no event will come.
D3D12FenceTarget d3d12SignalFence(ID3D12CommandQueue* queue, ID3D12Fence* fence, std::uint64_t value,
                                  D3D12Event& event);

// Waits until `fence` reaches the target's value: on the event when it is
// armed (taking its signal), else by the fence's value after each slice.
// Before each slice the fence (UINT64_MAX once the device is gone) and
// `removedReason` (the device's GetDeviceRemovedReason) are asked whether the
// device was removed. S_OK when the fence got there; otherwise one line
// "WaitForSingleObjectEx failed with error code ..." with the removal reason
// or kD3D12FenceWaitTimedOut, which is also returned.
HRESULT d3d12WaitForFence(ID3D12Fence* fence, const D3D12FenceTarget& target, D3D12Event& event,
                          const std::function<HRESULT()>& removedReason, const D3D12FenceWaitTimes& times = {});
// As above, with `device` asked for its removal reason.
HRESULT d3d12WaitForFence(ID3D12Fence* fence, const D3D12FenceTarget& target, D3D12Event& event, ID3D12Device* device);

} // namespace Tarvis
