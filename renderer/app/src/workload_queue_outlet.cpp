/*
 * Reports the queue's write cursor; publishing advances the cursor first, then returns the queue's
 * write workload.
 */
#include "app/workload_queue_outlet.h"

#include "app/workload_queue.h"

namespace Plix {

std::uint32_t WorkloadQueueOutlet::workloadWriteCursor() const { return workloads.writeCursor; }

Workload& WorkloadQueueOutlet::publishWorkload() {
    workloads.advanceCursor();
    return workloads.writeWorkload();
}

} // namespace Plix
