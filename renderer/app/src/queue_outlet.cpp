/*
 * Gives a producer a narrow view over a WorkloadQueue and a PresentQueue. Through it the producer
 * publishes workloads, fills in the present request being written, stamps and publishes that
 * request, waits for given ids and repeats the last entry. stamp copies a PresentStamp into a
 * Present and turns its flags into 0 or 1.
 */
#include "app/queue_outlet.h"

#include "app/present_queue.h"
#include "app/workload_queue.h"

namespace Plix {

namespace {

void stamp(Present& request, const PresentStamp& stamp) {
    request.vi = stamp.vi;
    request.presentId = stamp.presentId;
    request.workloadId = stamp.workloadId;
    request.repeated = stamp.repeated ? 1 : 0;
    request.presentFramebufferAddress = stamp.presentFramebufferAddress;
    request.presentFramebufferSet = stamp.presentFramebufferSet ? 1 : 0;
}

} // namespace

std::uint32_t QueueOutlet::workloadWriteCursor() const { return workloads.writeCursor; }

// The cursor moves first, so the workload returned is the new write slot after the one just
// published.
Workload& QueueOutlet::publishWorkload() {
    workloads.advanceCursor();
    return workloads.writeWorkload();
}

Workload& QueueOutlet::lastWorkload() { return workloads.workloads[workloads.lastWorkloadIndex()]; }

bool QueueOutlet::ramViewEnabled() const { return presents.ramViewEnabled; }

std::vector<std::uint8_t>& QueueOutlet::presentRAMContent() { return presents.writeRequest().ramContent; }

std::vector<FramebufferOperation>& QueueOutlet::presentOperations() {
    return presents.writeRequest().framebufferOperations;
}

FramebufferStoragePool& QueueOutlet::presentStoragePool() { return presents.presentStoragePool; }

std::mutex& QueueOutlet::presentStorageMutex() { return presents.storagePoolMutex; }

void QueueOutlet::publishPresent(const PresentStamp& fields) {
    // The fields are stamped before the cursor moves, so the request carries them by the time the
    // cursor passes it.
    stamp(presents.writeRequest(), fields);
    presents.advanceCursor();
}

// Both ids are waited for before either barrier runs; workloads come before presents in each step.
void QueueOutlet::waitForIds(std::uint64_t workloadId, std::uint64_t presentId) {
    workloads.waitForWorkloadId(workloadId);
    presents.waitForPresentId(presentId);
    workloads.barrier();
    presents.barrier();
}

void QueueOutlet::repeatLast(const PresentStamp& fields) {
    // The stamp goes onto the last published request, not the write slot, and then both queues
    // repeat their last entry.
    stamp(presents.requests[presents.lastRequestIndex()], fields);
    workloads.repeatLastWorkload();
    presents.repeatLastRequest();
}

} // namespace Plix
