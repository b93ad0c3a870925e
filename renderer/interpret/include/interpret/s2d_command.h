#pragma once
// A background or sprite command of the S2DEX microcode as the developer
// inspector lists it: the draw calls it was drawn with and the texture it
// drew.

#include <cstdint>

namespace Plix {

struct S2DCommand {
    std::uint32_t framebufferPairIndex = 0;
    std::uint32_t projectionIndex = 0;
    std::uint32_t firstDrawCall = 0; // in that projection
    std::uint32_t drawCallCount = 0;
    std::uint64_t textureHash = 0;
};

} // namespace Plix
