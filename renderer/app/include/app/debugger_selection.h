#pragma once
// What the inspector's draw-call picker asks of the drawing of one frame,
// copied into the frame each time it is published: draw only a prefix of the
// framebuffer pairs or of the draw calls, view one image, and the
// interpolation weight of a replayed frame.

#include <cstdint>

namespace Plix {

struct DebuggerSelection {
    std::uint32_t viewDepthBuffer = 0;    // view the depth image instead of the colour one
    std::int32_t lastPairIndex = 0;       // last framebuffer pair drawn; negative: all
    std::uint32_t viewedImageAddress = 0; // RDRAM address of the image viewed
    std::int32_t lastDrawCallIndex = 0;   // last draw call drawn; negative: all
    float replayWeight = 0.0f;            // where a replayed frame is drawn between the previous (0) and it (1)

    bool operator==(const DebuggerSelection&) const = default;
};
static_assert(sizeof(DebuggerSelection) == 20);

} // namespace Plix
