#pragma once
// What the stand-ins of draw-call building record until the real operations
// replace them: the walk and the draw-call groups call them, and the tests
// read what they were called with.

#include <cstdint>
#include <vector>

#include "interpret/draw_attribute.h"
#include "interpret/framebuffer_pair_flush_reason.h"

namespace Plix {

struct StandInCalls {
    std::uint32_t flushes = 0;
    std::uint32_t framebufferRAMChecks = 0;
    std::vector<DrawAttribute> markedAttributes;         // in the order marked
    std::vector<FramebufferPairFlushReason> closedPairs; // the reason of each close
    // A draw call is being built: the next flush closes it into the current
    // workload. Set by whoever plays the part of the primitives.
    bool drawCallOpen = false;
};

} // namespace Plix
