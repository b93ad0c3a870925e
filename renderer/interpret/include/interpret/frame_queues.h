#pragma once
// What the recording state needs of the frame pipeline's queues. The queues
// sit above the state in the library stack, so the state reaches them through
// this and the application implements it over its workload queue.

#include <cstdint>

namespace Plix {

class Workload;

class FrameQueues {
public:
    virtual ~FrameQueues() = default;

    // The workload-queue slot the producer fills now.
    virtual std::uint32_t workloadWriteCursor() const = 0;
    // Makes the filled slot visible to the workload thread; the slot the next
    // frame is recorded into.
    virtual Workload& publishWorkload() = 0;
};

} // namespace Plix
