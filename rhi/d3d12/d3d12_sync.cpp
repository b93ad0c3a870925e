/*
 * Creates the ID3D12Fence behind each fence and semaphore. On failure the reference is cleared, so
 * isValid reports false.
 */
#include "d3d12_sync.h"

#include "d3d12_device.h"

namespace Tarvis {

D3D12CommandFence::D3D12CommandFence(D3D12Device* device) {
    const HRESULT result = device->d3d->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, d3d.putVoid());
    if (!succeeded(result)) {
        d3d.reset();
        printD3D12Error("CreateFence", result);
    }
}

D3D12CommandSemaphore::D3D12CommandSemaphore(D3D12Device* device) {
    // This fence starts at 1 while the command fence starts at 0, so a wait for the initial
    // semaphoreValue of 1 is already met.
    const HRESULT result = device->d3d->CreateFence(1, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, d3d.putVoid());
    if (!succeeded(result)) {
        d3d.reset();
        printD3D12Error("CreateFence", result);
    }
}

} // namespace Tarvis
