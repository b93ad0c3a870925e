#pragma once
// The auto-reset event that stands for a Win32 event HANDLE: vkd3d signals
// it through the instance's signal callback when a fence reaches the value
// it was set for, and whoever waits takes the signal.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "d3d12_api.h"

namespace Tarvis {

class D3D12Event {
public:
    D3D12Event() = default;
    D3D12Event(const D3D12Event&) = delete;
    D3D12Event& operator=(const D3D12Event&) = delete;

    // Wakes one waiter, or the next one to come when nobody waits.
    void signal();
    // Blocks until signalled and takes the signal.
    void wait();
    // As wait, giving up after `timeout`; false when it gave up.
    bool waitFor(std::chrono::milliseconds timeout);

    // What vkd3d holds and gives back to the signal callback.
    HANDLE handle() { return this; }
    static D3D12Event* fromHandle(HANDLE handle) { return static_cast<D3D12Event*>(handle); }

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool signalled = false; // made unsignalled
};

// The instance's signal callback.
HRESULT signalD3D12Event(HANDLE event);

} // namespace Tarvis
