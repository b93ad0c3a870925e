// Stand-in for the full sync until the frame pipeline takes frames from it:
// the frame is closed as a full sync closes it and the next one begun, but
// nothing is uploaded or published, so the recorded frame is dropped.

#include "interpret/state.h"

namespace Plix {

void State::fullSync() {
    if (workload != nullptr) {
        flush();
        closeFramebufferPair(FramebufferPairFlushReason::AllDisplayListsProcessed);
    }
    resetAfterFullSync();
}

} // namespace Plix
