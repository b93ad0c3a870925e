/*
 * Points a State's setup at the given queues and shared resources, then makes the queue's write
 * workload the state's workload and begins it with the state's frame counter.
 */
#include "app/state_links.h"

#include "app/workload_queue.h"
#include "interpret/state.h"

namespace Plix {

void linkStateToQueues(State& state, StateSetup setup, WorkloadQueue& workloads, PresentQueue& presents,
                       SharedResources& shared) {
    setup.workloadQueue = &workloads;
    setup.presentQueue = &presents;
    setup.sharedResources = &shared;
    // setup is taken by value, so the caller's copy is left without these pointers; the state gets
    // the filled-in copy.
    state.setup(setup);
    state.workload = &workloads.writeWorkload();
    state.workload->begin(state.frameCounter);
    state.nextWorkload = nullptr;
}

} // namespace Plix
