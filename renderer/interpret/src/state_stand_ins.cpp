// Stand-ins of draw-call building. They record their calls in
// State::standIns and do only what the walk and the draw-call groups rely
// on; the real operations replace this file.

#include "app/workload.h"
#include "interpret/state.h"

namespace Plix {

void State::flush() {
    standIns.flushes++;
    if (!standIns.drawCallOpen) {
        return;
    }
    standIns.drawCallOpen = false;
    if (drawCallGroup.key != nullptr) {
        if (drawCallGroup.drawCallCount == 0) {
            const std::uint32_t pairIndex = workload->currentFramebufferPairIndex();
            const std::uint32_t projectionCount = workload->framebufferPairs[pairIndex].projectionCount;
            drawCallGroup.framebufferPairIndex = pairIndex;
            drawCallGroup.projectionIndex = projectionCount > 0 ? projectionCount - 1 : 0;
            drawCallGroup.drawCallIndex = workload->drawCallCount;
        }
        drawCallGroup.drawCallCount++;
    }
    workload->drawCallCount++;
}

void State::checkFramebufferRAM() { standIns.framebufferRAMChecks++; }

void State::markAttributeChanged(DrawAttribute attribute) { standIns.markedAttributes.push_back(attribute); }

void State::closeFramebufferPair(FramebufferPairFlushReason reason) { standIns.closedPairs.push_back(reason); }


} // namespace Plix
