#pragma once
// The colours the draw-call inspector lights draw calls up with in the
// picture, packed RGBA8 with red in the top byte as the raster shaders read
// them (0 is no highlight), and the rule that colours a draw call by its
// tiles' samplers or its transform group.

#include <cstdint>

namespace Plix {

class Workload;
struct Projection;
struct DrawCall;

// Packed once, when the program starts.
extern const std::uint32_t hoverHighlightColor;  // under a hovered item
extern const std::uint32_t groupNoneColor;       // transform group id 0
extern const std::uint32_t samplersNoneColor;    // no tile uses a native sampler
extern const std::uint32_t samplersSomeColor;    // some do
extern const std::uint32_t samplersAllColor;     // every tile does
extern const std::uint32_t noTilesColor;         // the draw call samples no tile

struct HighlightModes {
    bool nativeSamplers = false;  // wins over the groups
    bool transformGroups = false; // perspective and orthographic projections only
};

// The colour of `drawCall` of `projection`; 0 when no mode colours it. A
// group keeps its colour from frame to frame: it is drawn from the group's
// id, or for the unassigned group from the draw call's first model
// transform.
std::uint32_t drawCallHighlight(const Workload& workload, const Projection& projection, const DrawCall& drawCall,
                                HighlightModes modes);

} // namespace Plix
