/*
 * Submits recorded command lists to one native queue and signals the semaphores and fences that
 * mark their completion. executeCommandLists first checks the whole submission through
 * submissionRefusal and refuses it outright when any part fails, so nothing is ever half
 * submitted. It then queues a GPU wait on each wait semaphore at that semaphore's current value,
 * executes all the lists in one call, signals each signal semaphore one past its value and signals
 * the fence. waitForCommandFence blocks the host until the target stored by the last submission
 * that signalled that fence is reached.
 */
#include "d3d12_command_queue.h"

#include <vector>

#include "d3d12_command_list.h"
#include "d3d12_command_states.h"
#include "d3d12_device.h"
#include "d3d12_swap_chain.h"
#include "d3d12_sync.h"
#include "rhi/render_refusals.h"

namespace Tarvis {

namespace {

// What a submission may not carry: a list that is missing, holds nothing or
// is still being recorded, a semaphore or fence that is missing or holds
// nothing, or a count without its array.
RenderRefusal submissionRefusal(const RenderCommandList* const* commandLists, std::uint32_t commandListCount,
                                RenderCommandSemaphore* const* waitSemaphores, std::uint32_t waitSemaphoreCount,
                                RenderCommandSemaphore* const* signalSemaphores, std::uint32_t signalSemaphoreCount,
                                const RenderCommandFence* signalFence) {
    // The arrays are checked before the loops below, so a count paired with a missing array is
    // never indexed.
    if (RenderRefusal refusal = RenderArrayRefusal("the command lists", commandLists, commandListCount)) return refusal;
    if (RenderRefusal refusal = RenderArrayRefusal("the wait semaphores", waitSemaphores, waitSemaphoreCount)) {
        return refusal;
    }
    if (RenderRefusal refusal = RenderArrayRefusal("the signal semaphores", signalSemaphores, signalSemaphoreCount)) {
        return refusal;
    }
    for (std::uint32_t i = 0; i < commandListCount; i++) {
        if (RenderRefusal refusal = RenderObjectRefusal("a command list", commandLists[i])) return refusal;
        // The cast assumes every list given to this queue is a D3D12CommandList; a list still
        // between begin() and end() is refused.
        if (static_cast<const D3D12CommandList*>(commandLists[i])->recording) {
            return {"a command list", "is still recording"};
        }
    }
    for (std::uint32_t i = 0; i < waitSemaphoreCount; i++) {
        if (RenderRefusal refusal = RenderObjectRefusal("a wait semaphore", waitSemaphores[i])) return refusal;
    }
    for (std::uint32_t i = 0; i < signalSemaphoreCount; i++) {
        if (RenderRefusal refusal = RenderObjectRefusal("a signal semaphore", signalSemaphores[i])) return refusal;
    }
    // The fence is the only optional part; a null fence just skips the fence signal.
    return RenderOptionalObjectRefusal("the fence", signalFence);
}

} // namespace

D3D12CommandQueue::D3D12CommandQueue(D3D12Device* device, RenderCommandListType type) : device(device), type(type) {
    const std::optional<D3D12_COMMAND_LIST_TYPE> listType = d3d12CommandListType(type);
    // An unknown type leaves d3d null, so isValid is false and every submission is refused.
    if (!listType) {
        printRenderUnableToCreate("a command queue", "the list type", "is unknown");
        return;
    }
    D3D12_COMMAND_QUEUE_DESC desc{};
    desc.Type = *listType;
    // d3d is reset on failure so that it stays null even if the call wrote to the output.
    const HRESULT result = device->d3d->CreateCommandQueue(&desc, IID_ID3D12CommandQueue, d3d.putVoid());
    if (!succeeded(result)) {
        d3d.reset();
        printD3D12Error("CreateCommandQueue", result);
    }
}

std::unique_ptr<RenderCommandList> D3D12CommandQueue::createCommandList() {
    return std::make_unique<D3D12CommandList>(this);
}

std::unique_ptr<RenderSwapChain> D3D12CommandQueue::createSwapChain(const RenderSwapChainDescription& description) {
    return std::make_unique<D3D12SwapChain>(this, description);
}

void D3D12CommandQueue::executeCommandLists(const RenderCommandList* const* commandLists,
                                            std::uint32_t commandListCount,
                                            RenderCommandSemaphore* const* waitSemaphores,
                                            std::uint32_t waitSemaphoreCount,
                                            RenderCommandSemaphore* const* signalSemaphores,
                                            std::uint32_t signalSemaphoreCount, RenderCommandFence* signalFence) {
    RenderRefusal refusal = submissionRefusal(commandLists, commandListCount, waitSemaphores, waitSemaphoreCount,
                                              signalSemaphores, signalSemaphoreCount, signalFence);
    // The queue is checked only after the content, so the message names the first problem the
    // caller caused.
    if (!refusal && !d3d) refusal = {"the queue", "holds no native object"};
    if (refusal) {
        printRenderRefusal("executeCommandLists", refusal.subject, refusal.problem);
        return;
    }
    // Waits are queued before the lists so that the lists run only after each semaphore's latest
    // signal. For example, a semaphore signalled three times holds 3, and this wait is for 3.
    for (std::uint32_t i = 0; i < waitSemaphoreCount; i++) {
        auto* semaphore = static_cast<D3D12CommandSemaphore*>(waitSemaphores[i]);
        const HRESULT result = d3d->Wait(semaphore->d3d.get(), semaphore->semaphoreValue);
        if (!succeeded(result)) printD3D12Error("Wait", result);
    }
    // The vector is reused to avoid an allocation per submission. Making it thread_local keeps
    // concurrent submitters from sharing it.
    thread_local std::vector<ID3D12CommandList*> lists;
    lists.clear();
    for (std::uint32_t i = 0; i < commandListCount; i++) {
        lists.push_back(static_cast<const D3D12CommandList*>(commandLists[i])->d3d.get());
    }
    // An empty submission skips ExecuteCommandLists but still signals its semaphores and fence.
    if (!lists.empty()) d3d->ExecuteCommandLists(static_cast<UINT>(lists.size()), lists.data());
    for (std::uint32_t i = 0; i < signalSemaphoreCount; i++) {
        auto* semaphore = static_cast<D3D12CommandSemaphore*>(signalSemaphores[i]);
        // A refused signal keeps the value, so the next wait pairs with a
        // signal that happened rather than stalling the queue for ever.
        const HRESULT result = d3d->Signal(semaphore->d3d.get(), semaphore->semaphoreValue + 1);
        if (succeeded(result)) {
            semaphore->semaphoreValue++;
        } else {
            printD3D12Error("Signal", result);
        }
    }
    if (signalFence != nullptr) {
        auto* fence = static_cast<D3D12CommandFence*>(signalFence);
        // The target that d3d12SignalFence returns is what waitForCommandFence waits for.
        // fenceValue then moves on, so the next submission signals a new value.
        fence->target = d3d12SignalFence(d3d.get(), fence->d3d.get(), fence->fenceValue, fence->fenceEvent);
        fence->fenceValue++;
    }
}

void D3D12CommandQueue::waitForCommandFence(RenderCommandFence* fence) {
    if (const RenderRefusal refusal = RenderObjectRefusal("the fence", fence)) {
        printRenderRefusal("waitForCommandFence", refusal.subject, refusal.problem);
        return;
    }
    auto* d3d12Fence = static_cast<D3D12CommandFence*>(fence);
    d3d12WaitForFence(d3d12Fence->d3d.get(), d3d12Fence->target, d3d12Fence->fenceEvent, device->d3d.get());
}

} // namespace Tarvis
