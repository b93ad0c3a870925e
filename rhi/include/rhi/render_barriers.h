#pragma once
// The barrier model: the layout a whole texture is in, the parts of the GPU
// that use a resource next, and the records RenderCommandList::barriers takes.
//
// A resource tracks the stages of its last barrier (and a texture its layout)
// itself; those fields live in the back-end classes and are written only by
// RenderCommandList::barriers, so lists touching one resource must be
// recorded in the order they execute.

#include <cstdint>

#include "rhi/render_objects_fwd.h"
#include "rhi/render_types.h"

namespace Tarvis {

// The renderer passes GRAPHICS, COMPUTE, GRAPHICS | COMPUTE, COPY and all three.
enum class RenderBarrierStages : std::uint32_t {
    NONE = 0x0,
    GRAPHICS = 0x1,
    COMPUTE = 0x2, // also ray tracing and acceleration-structure builds
    COPY = 0x4,    // also resolves and host access to mapped memory
    ALL = 0x7,
};
TARVIS_RENDER_BIT_SET(RenderBarrierStages);

// A new texture is UNKNOWN; contents are lost when a texture leaves it.
enum class RenderTextureLayout : std::uint32_t {
    UNKNOWN = 0,
    GENERAL = 1,
    SHADER_READ = 2,
    COLOR_WRITE = 3,
    DEPTH_WRITE = 4,
    DEPTH_READ = 5,
    COPY_SOURCE = 6,
    COPY_DEST = 7,
    RESOLVE_SOURCE = 8,
    RESOLVE_DEST = 9,
    PRESENT = 10,
};

// Picks the Direct3D 12 resource state; Vulkan ignores it.
enum class RenderBufferAccess : std::uint32_t { READ = 1, WRITE = 2 };

struct RenderBufferBarrier {
    RenderBuffer* buffer = nullptr;
    RenderBufferAccess access = RenderBufferAccess::READ;

    constexpr RenderBufferBarrier() = default;
    constexpr RenderBufferBarrier(RenderBuffer* buffer, RenderBufferAccess access) : buffer(buffer), access(access) {}
    bool operator==(const RenderBufferBarrier&) const = default;
};

// A barrier to the layout the texture is already in still orders the work
// before it against the work after it.
struct RenderTextureBarrier {
    RenderTexture* texture = nullptr;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;

    constexpr RenderTextureBarrier() = default;
    constexpr RenderTextureBarrier(RenderTexture* texture, RenderTextureLayout layout)
        : texture(texture), layout(layout) {}
    bool operator==(const RenderTextureBarrier&) const = default;
};

} // namespace Tarvis
