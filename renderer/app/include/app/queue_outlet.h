/*
 * A FrameQueues bound to one workload queue and one present queue, so the recording state reaches
 * both only through that interface and never names the application's queue types.
 */
#pragma once
// The recording state's way onto the application's workload and present
// queues.

#include "interpret/frame_queues.h"

namespace Plix {

class PresentQueue;
class WorkloadQueue;

class QueueOutlet final : public FrameQueues {
public:
    // Both queues are borrowed by reference: they must outlive the outlet, and it cannot be
    // rebound to other queues.
    QueueOutlet(WorkloadQueue& workloads, PresentQueue& presents) : workloads(workloads), presents(presents) {}

    std::uint32_t workloadWriteCursor() const override;
    Workload& publishWorkload() override;
    Workload& lastWorkload() override;
    bool ramViewEnabled() const override;
    std::vector<std::uint8_t>& presentRAMContent() override;
    std::vector<FramebufferOperation>& presentOperations() override;
    FramebufferStoragePool& presentStoragePool() override;
    std::mutex& presentStorageMutex() override;
    void publishPresent(const PresentStamp& stamp) override;
    void waitForIds(std::uint64_t workloadId, std::uint64_t presentId) override;
    void repeatLast(const PresentStamp& stamp) override;

private:
    WorkloadQueue& workloads;
    PresentQueue& presents;
};

} // namespace Plix
