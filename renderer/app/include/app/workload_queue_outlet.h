#pragma once
// The recording state's way to publish frames on the workload queue.

#include "interpret/frame_queues.h"

namespace Plix {

class WorkloadQueue;

class WorkloadQueueOutlet final : public FrameQueues {
public:
    explicit WorkloadQueueOutlet(WorkloadQueue& workloads) : workloads(workloads) {}

    std::uint32_t workloadWriteCursor() const override;
    Workload& publishWorkload() override;

private:
    WorkloadQueue& workloads;
};

} // namespace Plix
