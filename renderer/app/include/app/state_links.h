#pragma once
// Ties the recording state to the frame queues it publishes on. The state
// sits below the queues in the library stack and names them only; the
// application joins the two here.

#include "interpret/state_setup.h"

namespace Plix {

class PresentQueue;
class State;
class WorkloadQueue;
struct SharedResources;

// Sets up `state` with `setup` whose queue and shared-resource links become
// these, and makes it record into the workload queue's write slot, begun for
// the state's next frame. The state then records each frame into the slot
// the producer owns; nothing else is given a workload to begin.
void linkStateToQueues(State& state, StateSetup setup, WorkloadQueue& workloads, PresentQueue& presents,
                       SharedResources& shared);

} // namespace Plix
