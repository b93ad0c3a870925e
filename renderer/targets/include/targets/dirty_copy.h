#pragma once
// Bringing a framebuffer's newest content into the target of another kind:
// when a framebuffer was last drawn as depth and is now read as colour (or
// the other way round), the rectangle drawn since is copied across.

#include <cstdint>

namespace Plix {

class RenderTarget;
class RenderWorker;
class ShaderLibrary;
struct FixedRect;

// Copies `dirty` (10.2 target pixels, rounded outward and clamped to the
// destination) from `source` into `destination`. False, copying nothing, for
// a missing or empty source or a rectangle that is empty once clamped.
bool copyDirtyRectangle(RenderWorker* worker, RenderTarget* destination, RenderTarget* source, const FixedRect& dirty,
                        const ShaderLibrary& shaderLibrary);

} // namespace Plix
