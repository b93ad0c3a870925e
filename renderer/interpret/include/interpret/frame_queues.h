#pragma once
// What the recording state needs of the frame pipeline's queues. The queues
// sit above the state in the library stack, so the state reaches them through
// this and the application implements it over its workload and present
// queues.

#include <cstdint>
#include <mutex>
#include <vector>

#include "app/vi.h"
#include "targets/framebuffer_operation.h"
#include "targets/framebuffer_storage_pool.h"

namespace Plix {

class Workload;

// The fields of a present request the screen update stamps when it publishes
// or repeats one.
struct PresentStamp {
    VI vi;
    std::uint64_t presentId = 0;
    std::uint64_t workloadId = 0;
    bool repeated = false;
    std::uint32_t presentFramebufferAddress = 0; // the inspector's choice
    bool presentFramebufferSet = false;
};

class FrameQueues {
public:
    virtual ~FrameQueues() = default;

    // Workload queue.

    // The slot the producer fills now.
    virtual std::uint32_t workloadWriteCursor() const = 0;
    // Makes the filled slot visible to the workload thread; the slot the next
    // frame is recorded into.
    virtual Workload& publishWorkload() = 0;
    // The slot published last, kept intact for repeats.
    virtual Workload& lastWorkload() = 0;

    // Present queue.

    // Developer switch: the VI framebuffer is shown from the RAM copy only.
    virtual bool ramViewEnabled() const = 0;
    // The request being filled: its copy of the shown framebuffer's bytes,
    // its RAM-change operations with the pool and lock that guard them.
    virtual std::vector<std::uint8_t>& presentRAMContent() = 0;
    virtual std::vector<FramebufferOperation>& presentOperations() = 0;
    virtual FramebufferStoragePool& presentStoragePool() = 0;
    virtual std::mutex& presentStorageMutex() = 0;
    // Stamps the request being filled and publishes it.
    virtual void publishPresent(const PresentStamp& stamp) = 0;

    // Both: returns once the workload and the present request of these ids
    // are done and both threads are between items.
    virtual void waitForIds(std::uint64_t workloadId, std::uint64_t presentId) = 0;
    // Stamps the request published last and makes both threads take their
    // last items once more.
    virtual void repeatLast(const PresentStamp& stamp) = 0;
};

} // namespace Plix
