/*
 * Implements the auto-reset event as a flag under a mutex: signal sets it and wakes one waiter,
 * and each wait that succeeds clears it.
 */
#include "d3d12_event.h"

namespace Tarvis {

void D3D12Event::signal() {
    {
        std::lock_guard lock(mutex);
        signalled = true;
    }
    condition.notify_one();
}

void D3D12Event::wait() {
    std::unique_lock lock(mutex);
    condition.wait(lock, [this] { return signalled; });
    // Clearing the flag here is the automatic reset, so one signal ends one wait.
    signalled = false;
}

bool D3D12Event::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    if (!condition.wait_for(lock, timeout, [this] { return signalled; })) return false;
    signalled = false;
    return true;
}

HRESULT signalD3D12Event(HANDLE event) {
    if (event == nullptr) return E_INVALIDARG;
    D3D12Event::fromHandle(event)->signal();
    return S_OK;
}

} // namespace Tarvis
