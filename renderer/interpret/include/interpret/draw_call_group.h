#pragma once
// The draw calls that one background or object image was drawn with, kept
// together so that the image can be told apart from what surrounds it.

#include <cstdint>

namespace Plix {

struct DrawCallGroup {
    // Where its first draw call lies.
    std::uint32_t framebufferPairIndex = 0;
    std::uint32_t projectionIndex = 0;
    std::uint32_t drawCallIndex = 0;
    std::uint32_t drawCallCount = 0;
    // What the group was opened for, compared by address only; null while no
    // group is open.
    const void* key = nullptr;
};

} // namespace Plix
