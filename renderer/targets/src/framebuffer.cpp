/*
 * Returns the index of the largest dither count, keeping the lowest index when counts tie.
 */
#include "targets/framebuffer.h"

namespace Plix {

std::uint32_t Framebuffer::dominantDitherMode() const {
    std::uint32_t best = 0;
    for (std::uint32_t i = 1; i < ditherCounts.size(); i++) {
        if (ditherCounts[i] > ditherCounts[best]) best = i;
    }
    return best;
}

} // namespace Plix
