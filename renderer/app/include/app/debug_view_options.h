#pragma once
// What the inspector's draw-call picker asks of the drawing of one frame,
// copied into the frame each time it is published: draw only a prefix of the
// framebuffer pairs or of the draw calls, view one image, and the
// interpolation weight of a repeated frame.

#include <cstdint>

namespace Plix {

struct DebugViewOptions {
    bool viewDepthBuffer = false;         // view the depth image instead of the colour one
    std::int32_t viewFramebuffer = 0;     // last framebuffer pair drawn; negative: all
    std::uint32_t viewedImageAddress = 0; // RDRAM address of the image viewed
    std::int32_t viewDrawCall = 0;        // last draw call drawn; negative: all
    float interpolationWeight = 0.0f;     // where a repeated frame is drawn between the previous (0) and it (1)

    bool operator==(const DebugViewOptions&) const = default;
};

} // namespace Plix
