#pragma once
// Why the recording closed a framebuffer pair; kept in the pair for the
// inspector.

#include <cstdint>

namespace Plix {

enum class FramebufferPairFlushReason : std::uint32_t {
    None = 0,
    SamplesColorImage = 1, // the next pair samples from this pair's colour image
    SamplesDepthImage = 2,
    ColorImageChanged = 3,
    DepthImageChanged = 4,
    AllDisplayListsProcessed = 5,
};

// The inspector's text for a pair's reason, whatever value it holds.
const char* framebufferPairFlushReasonText(std::uint32_t reason);

} // namespace Plix
