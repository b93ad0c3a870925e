#pragma once
// What a command list decides before it calls Direct3D 12: the queue type of
// a list type, the resource state a barrier leaves a buffer or texture in,
// which barrier (if any) takes a resource there, the resolve mode, the
// subresource and footprint of a copy location, and ticks as nanoseconds.
// Pure functions.

#include <cstdint>
#include <optional>

#include "d3d12_api.h"
#include "rhi/render_barriers.h"
#include "rhi/render_command_list.h"
#include "rhi/render_descriptions.h"

namespace Tarvis {

// DIRECT, COMPUTE or COPY; nothing for any other value, whose list gets no
// native objects.
std::optional<D3D12_COMMAND_LIST_TYPE> d3d12CommandListType(RenderCommandListType type);

// The state a buffer barrier with `stages` and `access` leaves a buffer of
// `flags` in.
D3D12_RESOURCE_STATES d3d12BufferBarrierState(RenderBufferFlags flags, RenderBarrierStages stages,
                                              RenderBufferAccess access);

// The state a texture barrier to `layout` with `stages` leaves a texture of
// `flags` in.
D3D12_RESOURCE_STATES d3d12TextureBarrierState(RenderTextureFlags flags, RenderTextureLayout layout,
                                               RenderBarrierStages stages);

// What a barrier records: nothing, an unordered-access barrier (same state,
// a resource shaders write) or a transition. A copy queue records nothing
// and only tracks the new state.
enum class D3D12BarrierKind { NONE, UNORDERED_ACCESS, TRANSITION };
D3D12BarrierKind d3d12BarrierKind(bool copyQueue, D3D12_RESOURCE_STATES tracked, D3D12_RESOURCE_STATES next,
                                  bool unorderedAccess);

D3D12_RESOLVE_MODE d3d12ResolveMode(RenderResolveMode mode);

// The subresource of a copy location: array index x mip levels + mip level.
std::uint32_t d3d12SubresourceIndex(std::uint32_t mipLevel, std::uint32_t arrayIndex, std::uint32_t mipLevels);

// The placed footprint of a buffer side, in the extents and row pitch of
// RenderFootprintLayoutOf.
D3D12_PLACED_SUBRESOURCE_FOOTPRINT d3d12PlacedFootprint(const RenderTextureCopyFootprint& footprint);

// Timestamp ticks at `frequency` ticks per second as nanoseconds, through a
// double and truncated.
std::uint64_t d3d12TicksToNanoseconds(std::uint64_t ticks, std::uint64_t frequency);

} // namespace Tarvis
