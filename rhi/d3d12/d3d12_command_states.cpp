/*
 * Turns render-interface enums and descriptions into Direct3D 12 values: queue types, the resource
 * state a barrier leads to, whether a barrier needs recording at all, resolve modes, subresource
 * indices, placed footprints and timestamps in nanoseconds. Every function depends only on its
 * arguments, so callers may use them in any order.
 */
#include "d3d12_command_states.h"

#include "d3d12_buffer.h"
#include "d3d12_translate.h"
#include "rhi/render_format.h"

namespace Tarvis {

std::optional<D3D12_COMMAND_LIST_TYPE> d3d12CommandListType(RenderCommandListType type) {
    switch (type) {
    case RenderCommandListType::DIRECT:
        return D3D12_COMMAND_LIST_TYPE_DIRECT;
    case RenderCommandListType::COMPUTE:
        return D3D12_COMMAND_LIST_TYPE_COMPUTE;
    case RenderCommandListType::COPY:
        return D3D12_COMMAND_LIST_TYPE_COPY;
    }
    // A value matching no case falls out of the switch and yields nothing.
    return std::nullopt;
}

D3D12_RESOURCE_STATES d3d12BufferBarrierState(RenderBufferFlags flags, RenderBarrierStages stages,
                                              RenderBufferAccess access) {
    using S = RenderBarrierStages;
    using F = RenderBufferFlags;
    // Acceleration-structure buffers are tested first, so their state never depends on stages or
    // access.
    if (RenderHasAny(flags, F::ACCELERATION_STRUCTURE)) {
        return static_cast<D3D12_RESOURCE_STATES>(kD3D12ResourceStateAccelerationStructure);
    }
    // Only an exact COPY stage with plain READ or WRITE picks a copy state; any other access falls
    // through.
    if (stages == S::COPY) {
        if (access == RenderBufferAccess::WRITE) return D3D12_RESOURCE_STATE_COPY_DEST;
        if (access == RenderBufferAccess::READ) return D3D12_RESOURCE_STATE_COPY_SOURCE;
    }
    // The write test uses the WRITE bit, so any access carrying that bit counts. A buffer without
    // UNORDERED_ACCESS that is written outside copies ends at COMMON.
    if (RenderHasAny(flags, F::UNORDERED_ACCESS) &&
        (static_cast<std::uint32_t>(access) & static_cast<std::uint32_t>(RenderBufferAccess::WRITE)) != 0) {
        return D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
    }
    if (access == RenderBufferAccess::READ) {
        // A read by both stages gets both shader-resource states at once.
        if (stages == (S::GRAPHICS | S::COMPUTE)) {
            return static_cast<D3D12_RESOURCE_STATES>(D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE |
                                                      D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
        }
        if (stages == S::GRAPHICS) {
            // VERTEX or CONSTANT is tested before INDEX, so a buffer flagged both VERTEX and INDEX
            // gets VERTEX_AND_CONSTANT_BUFFER.
            if (RenderHasAny(flags, F::VERTEX | F::CONSTANT)) return D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER;
            if (RenderHasAny(flags, F::INDEX)) return D3D12_RESOURCE_STATE_INDEX_BUFFER;
            return D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
        }
    }
    // For example, a READ with COMPUTE alone matches no branch above and ends here at COMMON.
    return D3D12_RESOURCE_STATE_COMMON;
}

D3D12_RESOURCE_STATES d3d12TextureBarrierState(RenderTextureFlags flags, RenderTextureLayout layout,
                                               RenderBarrierStages stages) {
    using L = RenderTextureLayout;
    const auto bothShaderStates = static_cast<D3D12_RESOURCE_STATES>(D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE |
                                                                     D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    switch (layout) {
    case L::GENERAL:
        return RenderHasAny(flags, RenderTextureFlags::UNORDERED_ACCESS) ? D3D12_RESOURCE_STATE_UNORDERED_ACCESS
                                                                         : D3D12_RESOURCE_STATE_COMMON;
    case L::SHADER_READ:
        // Only exact GRAPHICS or COMPUTE narrows the state; any other stages value gets both
        // shader states.
        if (stages == RenderBarrierStages::GRAPHICS) return D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
        if (stages == RenderBarrierStages::COMPUTE) return D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
        return bothShaderStates;
    case L::COLOR_WRITE:
        return D3D12_RESOURCE_STATE_RENDER_TARGET;
    case L::DEPTH_WRITE:
        return D3D12_RESOURCE_STATE_DEPTH_WRITE;
    case L::DEPTH_READ:
        // Depth-read also carries both shader states, so the texture can be depth-tested and
        // sampled without another transition.
        return static_cast<D3D12_RESOURCE_STATES>(D3D12_RESOURCE_STATE_DEPTH_READ | bothShaderStates);
    case L::COPY_SOURCE:
        return D3D12_RESOURCE_STATE_COPY_SOURCE;
    case L::COPY_DEST:
        return D3D12_RESOURCE_STATE_COPY_DEST;
    case L::RESOLVE_SOURCE:
        return D3D12_RESOURCE_STATE_RESOLVE_SOURCE;
    case L::RESOLVE_DEST:
        return D3D12_RESOURCE_STATE_RESOLVE_DEST;
    default:
        return D3D12_RESOURCE_STATE_COMMON; // also PRESENT
    }
}

D3D12BarrierKind d3d12BarrierKind(bool copyQueue, D3D12_RESOURCE_STATES tracked, D3D12_RESOURCE_STATES next,
                                  bool unorderedAccess) {
    // Copy queues accept no state but COMMON's; resources decay to it there.
    if (copyQueue) return D3D12BarrierKind::NONE;
    // Differing states always need a transition, whether or not shaders write the resource.
    if (tracked != next) return D3D12BarrierKind::TRANSITION;
    // With the state unchanged, a resource that shaders write still needs an unordered-access
    // barrier to order those writes.
    return unorderedAccess ? D3D12BarrierKind::UNORDERED_ACCESS : D3D12BarrierKind::NONE;
}

D3D12_RESOLVE_MODE d3d12ResolveMode(RenderResolveMode mode) {
    switch (mode) {
    case RenderResolveMode::MIN:
        return D3D12_RESOLVE_MODE_MIN;
    case RenderResolveMode::MAX:
        return D3D12_RESOLVE_MODE_MAX;
    default:
        return D3D12_RESOLVE_MODE_AVERAGE;
    }
}

std::uint32_t d3d12SubresourceIndex(std::uint32_t mipLevel, std::uint32_t arrayIndex, std::uint32_t mipLevels) {
    // For example, mip 2 of array slice 3 with 5 mip levels is 3 × 5 + 2 = 17.
    return arrayIndex * mipLevels + mipLevel;
}

D3D12_PLACED_SUBRESOURCE_FOOTPRINT d3d12PlacedFootprint(const RenderTextureCopyFootprint& footprint) {
    // Width, height and row pitch come from RenderFootprintLayoutOf, while depth is taken straight
    // from the footprint.
    const RenderFootprintLayout layout = RenderFootprintLayoutOf(footprint.format, footprint.width, footprint.height,
                                                                 footprint.depth, footprint.rowWidth);
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT placed{};
    placed.Offset = footprint.offset;
    placed.Footprint.Format = toDXGI(footprint.format);
    placed.Footprint.Width = layout.width;
    placed.Footprint.Height = layout.height;
    placed.Footprint.Depth = footprint.depth;
    // Direct3D 12 counts the pitch in 32 bits; callers keep it a multiple of 256.
    placed.Footprint.RowPitch = static_cast<UINT>(layout.rowPitch);
    return placed;
}

std::uint64_t d3d12TicksToNanoseconds(std::uint64_t ticks, std::uint64_t frequency) {
    // For example, 3000 ticks at 1,000,000 ticks per second is 0.003 s, or 3,000,000 ns.
    return static_cast<std::uint64_t>(static_cast<double>(ticks) / static_cast<double>(frequency) * 1e9);
}

} // namespace Tarvis
