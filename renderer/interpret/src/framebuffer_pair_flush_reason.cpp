/*
 * Maps a raw flush-reason number to a fixed sentence for diagnostics. The number is cast to
 * FramebufferPairFlushReason, so None and any value that matches no named case both fall through
 * to the same fallback text.
 */
#include "interpret/framebuffer_pair_flush_reason.h"

namespace Plix {

// Each result is a string literal, so the pointer stays valid for the whole program and the caller
// must not free it.
const char* framebufferPairFlushReasonText(std::uint32_t reason) {
    switch (static_cast<FramebufferPairFlushReason>(reason)) {
    case FramebufferPairFlushReason::SamplesColorImage:
        return "The next framebuffer pair samples from this color image.";
    case FramebufferPairFlushReason::SamplesDepthImage:
        return "The next framebuffer pair samples from this depth image.";
    case FramebufferPairFlushReason::ColorImageChanged:
        return "The color image was changed.";
    case FramebufferPairFlushReason::DepthImageChanged:
        return "The depth image was changed.";
    case FramebufferPairFlushReason::AllDisplayListsProcessed:
        return "All display lists were processed.";
    case FramebufferPairFlushReason::None:
        break;
    }
    return "No valid reason provided.";
}

} // namespace Plix
