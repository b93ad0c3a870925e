/*
 * Copies from a source render target into the destination the part of a dirty rectangle that lies
 * inside the destination, returning whether a copy was recorded.
 */
#include "targets/dirty_copy.h"

#include <algorithm>

#include "interpret/fixed_rect.h"
#include "targets/render_target.h"

namespace Plix {

bool copyDirtyRectangle(RenderWorker* worker, RenderTarget* destination, RenderTarget* source, const FixedRect& dirty,
                        const ShaderLibrary& shaderLibrary) {
    if (source == nullptr || source->isEmpty() || dirty.isEmpty()) return false;
    // Each edge is clamped to the destination, and right and bottom are clamped from x and y, so
    // the size is never negative: left 300 and right 340 on a 320-wide target copy from x 300, 20
    // wide, while a left past the width makes right equal x and returns false.
    const std::int64_t x = std::clamp<std::int64_t>(dirty.left(false), 0, destination->width);
    const std::int64_t y = std::clamp<std::int64_t>(dirty.top(false), 0, destination->height);
    const std::int64_t right = std::clamp<std::int64_t>(dirty.right(true), x, destination->width);
    const std::int64_t bottom = std::clamp<std::int64_t>(dirty.bottom(true), y, destination->height);
    if (right <= x || bottom <= y) return false;
    destination->copyFromTarget(worker, source, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                static_cast<std::uint32_t>(right - x), static_cast<std::uint32_t>(bottom - y),
                                shaderLibrary);
    return true;
}

} // namespace Plix
