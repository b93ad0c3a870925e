// Signalling a fence and waiting for it, against a queue and a fence that
// stand in for a device that stops answering: a signal or an arming that is
// refused, a fence that never completes, a device reported removed. Each
// wait must come back, with one line when it did not see the fence
// complete. The limit is cut short so that nothing here takes long.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "d3d12_fakes.h"
#include "d3d12_fence_wait.h"

namespace {

using namespace Tarvis;
using namespace std::chrono_literals;
using d3d12_test::FakeFence;
using d3d12_test::FakeQueue;

constexpr std::uint64_t kRemovedValue = std::numeric_limits<std::uint64_t>::max();
constexpr HRESULT kDeviceRemoved = d3d12_test::kDeviceRemoved;
constexpr HRESULT kDeviceHung = static_cast<HRESULT>(0x887A0006u);  // DXGI_ERROR_DEVICE_HUNG
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000Eu); // E_OUTOFMEMORY

// One submission that signals value 5, then one wait for it.
TEST(d3d12_fence_wait, waits_end_with_completion_or_one_line) {
    const struct {
        const char* name;
        HRESULT signalResult;
        HRESULT armResult;
        std::uint64_t completedAfterSubmission;
        HRESULT removedReason;
        bool armed;
        HRESULT waited;
        const char* lines;
    } rows[] = {
        {"the work completes", S_OK, S_OK, 5, S_OK, true, S_OK, ""},
        {"the fence never completes", S_OK, S_OK, 4, S_OK, true, kD3D12FenceWaitTimedOut,
         "WaitForSingleObjectEx failed with error code 0x80070102.\n"},
        {"the fence reports removal", S_OK, S_OK, kRemovedValue, S_OK, true, kDeviceRemoved,
         "WaitForSingleObjectEx failed with error code 0x887A0005.\n"},
        {"the device reports itself hung", S_OK, S_OK, 4, kDeviceHung, true, kDeviceHung,
         "WaitForSingleObjectEx failed with error code 0x887A0006.\n"},
        {"the reason wins over the fence's removal value", S_OK, S_OK, kRemovedValue, kDeviceHung, true, kDeviceHung,
         "WaitForSingleObjectEx failed with error code 0x887A0006.\n"},
        {"the queue refuses the signal of a removed device", kDeviceRemoved, S_OK, 4, kDeviceRemoved, false,
         kDeviceRemoved,
         "Signal failed with error code 0x887A0005.\n"
         "WaitForSingleObjectEx failed with error code 0x887A0005.\n"},
        {"the queue refuses the signal", kOutOfMemory, S_OK, 4, S_OK, false, kD3D12FenceWaitTimedOut,
         "Signal failed with error code 0x8007000E.\n"
         "WaitForSingleObjectEx failed with error code 0x80070102.\n"},
        {"arming fails, the work completes", S_OK, kOutOfMemory, 5, S_OK, false, S_OK,
         "SetEventOnCompletion failed with error code 0x8007000E.\n"},
        {"arming fails, the fence never completes", S_OK, kOutOfMemory, 4, S_OK, false, kD3D12FenceWaitTimedOut,
         "SetEventOnCompletion failed with error code 0x8007000E.\n"
         "WaitForSingleObjectEx failed with error code 0x80070102.\n"},
    };
    for (const auto& row : rows) {
        FakeQueue queue;
        queue.signalResult = row.signalResult;
        FakeFence fence;
        fence.completed = 4;
        fence.armResult = row.armResult;
        D3D12Event event;
        ::testing::internal::CaptureStderr();
        const D3D12FenceTarget target = d3d12SignalFence(&queue, &fence, 5, event);
        fence.complete(row.completedAfterSubmission);
        const HRESULT waited = d3d12WaitForFence(&fence, target, event, [&] { return row.removedReason; }, {1ms, 20ms});
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.lines) << row.name;
        EXPECT_EQ(queue.signalled, 5u) << row.name;
        EXPECT_EQ(target.value, 5u) << row.name;
        EXPECT_EQ(target.eventArmed, row.armed) << row.name;
        EXPECT_EQ(static_cast<std::uint32_t>(waited), static_cast<std::uint32_t>(row.waited)) << row.name;
        // A signal refused by the queue arms nothing.
        EXPECT_EQ(fence.armedEvent != nullptr, succeeded(row.signalResult) && succeeded(row.armResult)) << row.name;
    }
}

// Each armed signal ends exactly one wait: a wait that found the fence done
// takes the event's signal, so the next submission's wait is not ended by
// it before that submission completes.
TEST(d3d12_fence_wait, an_armed_signal_ends_one_wait) {
    FakeQueue queue;
    FakeFence fence;
    D3D12Event event;
    const D3D12FenceTarget first = d3d12SignalFence(&queue, &fence, 1, event);
    fence.complete(1);
    const D3D12FenceWaitTimes times{1ms, 20ms};
    auto present = [] { return S_OK; };
    EXPECT_EQ(d3d12WaitForFence(&fence, first, event, present, times), S_OK);

    const D3D12FenceTarget second = d3d12SignalFence(&queue, &fence, 2, event);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(d3d12WaitForFence(&fence, second, event, present, times), kD3D12FenceWaitTimedOut);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "WaitForSingleObjectEx failed with error code 0x80070102.\n");
    fence.complete(2);
    EXPECT_EQ(d3d12WaitForFence(&fence, second, event, present, times), S_OK);
}

} // namespace
