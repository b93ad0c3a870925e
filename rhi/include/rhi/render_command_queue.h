#pragma once
// Submission: RenderCommandQueue, and the fence and semaphore it signals and
// waits on.
//
// A fence is unsignalled when made, signalled by the one submission that
// names it, and unsignalled again when waitForCommandFence returns; it is the
// only way for the CPU to learn that a submission has finished. A semaphore
// links GPU work only: each wait consumes exactly one earlier signal.

#include <cstdint>
#include <memory>

#include "rhi/render_objects_fwd.h"

namespace Tarvis {

struct RenderSwapChainDescription;

// isValid() of each kind: whether it holds its native object, false only
// after a failed creation (such an object may only be destroyed). It comes
// last, so the earlier operations keep their places.
class RenderCommandFence {
public:
    virtual ~RenderCommandFence() = default;

    virtual bool isValid() const = 0;
};

class RenderCommandSemaphore {
public:
    virtual ~RenderCommandSemaphore() = default;

    virtual bool isValid() const = 0;
};

// Made by RenderDevice::createCommandQueue; created and destroyed by one
// thread at a time, and outlives its command lists and swap chains.
// Submission and waiting may be called from any thread.
class RenderCommandQueue {
public:
    virtual ~RenderCommandQueue() = default;

    // The list has the queue's type and starts closed.
    virtual std::unique_ptr<RenderCommandList> createCommandList() = 0;
    virtual std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDescription& description) = 0;
    // One batch in array order: the lists wait on every wait semaphore, and
    // once all have completed the queue signals every signal semaphore, then
    // the fence (optional). The lists are closed and not still executing.
    virtual void executeCommandLists(const RenderCommandList* const* commandLists, std::uint32_t commandListCount,
                                     RenderCommandSemaphore* const* waitSemaphores, std::uint32_t waitSemaphoreCount,
                                     RenderCommandSemaphore* const* signalSemaphores,
                                     std::uint32_t signalSemaphoreCount, RenderCommandFence* signalFence) = 0;
    // Blocks until the submission signalling the fence has completed; waiting
    // on a fence that no submission signals blocks forever.
    virtual void waitForCommandFence(RenderCommandFence* fence) = 0;
    // False when the device had no queue of this type to give it.
    virtual bool isValid() const = 0;
};

} // namespace Tarvis
