#pragma once
// How far the pictures of one workload have come: the workload thread
// renders them, the present thread shows them. Two of these live in the
// shared resources, under their progress mutex.

#include <cstdint>

namespace Plix {

struct PresentProgress {
    std::uint32_t presentedCount = 0; // pictures of this workload already shown
    std::uint32_t renderedCount = 0;  // pictures rendered so far
    std::uint32_t frameCount = 0;     // pictures the workload yields: 1 plus the interpolated ones
    bool renderingDone = false;       // no further picture is rendered for this record
};

} // namespace Plix
