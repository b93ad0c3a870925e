#pragma once
// The argument rules of RenderCommandList, and the objects a creation
// description must name, that every back end enforces the same way. Each
// rule answers why a call may not go ahead, or an empty refusal when it may.
// For a recording the back end prints "<operation> refused: <reason>." on
// standard error and records nothing; for a creation it prints "Unable to
// create <object>: <reason>." and returns an object that is not valid.
//
// Only what the abstract objects and the caller's records tell is judged
// here; a back end adds what only it knows (the ranges of its pipeline
// layouts, the attachments of its framebuffers, the sizes of its buffers).
// Pure functions, callable from any thread.

#include <cstdint>

#include "rhi/render_barriers.h"
#include "rhi/render_command_list.h"
#include "rhi/render_descriptions.h"
#include "rhi/render_interface.h"
#include "rhi/render_raytracing.h"

namespace Tarvis {

// The reason reads "<subject> <problem>", e.g. "the pipeline" "is missing";
// a reason without a subject is the problem alone. Both are literals.
struct RenderRefusal {
    const char* subject = nullptr;
    const char* problem = nullptr;

    constexpr explicit operator bool() const { return problem != nullptr; }
};

// "<operation> refused: <reason>." for a recording whose arguments break the
// contract (the call then records nothing).
void printRenderRefusal(const char* operation, const char* subject, const char* problem);

// "Unable to create <object>: <reason>." for a creation refused before any
// call of the native interface (the object then holds no native object).
void printRenderUnableToCreate(const char* object, const char* subject, const char* problem);

// A missing object, or one whose creation failed.
template <typename Object> RenderRefusal RenderObjectRefusal(const char* subject, const Object* object) {
    if (object == nullptr) return {subject, "is missing"};
    if (!object->isValid()) return {subject, "holds no native object"};
    return {};
}

// An optional object may be absent, but not invalid.
template <typename Object> RenderRefusal RenderOptionalObjectRefusal(const char* subject, const Object* object) {
    return object != nullptr ? RenderObjectRefusal(subject, object) : RenderRefusal{};
}

// A count without its array.
constexpr RenderRefusal RenderArrayRefusal(const char* subject, const void* array, std::uint32_t count) {
    return array == nullptr && count > 0 ? RenderRefusal{subject, "are missing"} : RenderRefusal{};
}

// Arrays present for their counts, and a valid resource in every barrier.
RenderRefusal RenderBarriersRefusal(const RenderBufferBarrier* bufferBarriers, std::uint32_t bufferBarriersCount,
                                    const RenderTextureBarrier* textureBarriers, std::uint32_t textureBarriersCount);

// The destination is a texture subresource; each side holds the object its
// type names, and a subresource side names a mip level and layer of it.
RenderRefusal RenderCopyLocationsRefusal(const RenderTextureCopyLocation& dstLocation,
                                         const RenderTextureCopyLocation& srcLocation);

// A mip level and array layer inside the texture.
RenderRefusal RenderSubresourceRefusal(const char* subject, const RenderTextureDescription& description,
                                       std::uint32_t mipLevel, std::uint32_t arrayIndex);

// `size` bytes from `offset` inside a buffer of `bufferSize` bytes.
RenderRefusal RenderBufferRangeRefusal(const char* subject, std::uint64_t bufferSize, std::uint64_t offset,
                                       std::uint64_t size);

// copyTexture: the same extent, mip levels, layers, samples and texel size,
// so that every mip level of the destination has its source.
RenderRefusal RenderCopyTextureRefusal(const RenderTextureDescription& dst, const RenderTextureDescription& src);

// A multisampled source into a single-sampled destination of the same format.
RenderRefusal RenderResolveRefusal(const RenderTextureDescription& dst, const RenderTextureDescription& src);

// A present view has a valid buffer and one of the three index formats, and
// 8-bit indices only on a device whose capabilities offer them.
RenderRefusal RenderIndexBufferViewRefusal(const RenderIndexBufferView& view,
                                           const RenderDeviceCapabilities& capabilities);

// Views and input slots present for the count, a valid buffer in every view
// that has one, and an input slot among the first viewCount records for the
// slot of every view.
RenderRefusal RenderVertexBuffersRefusal(std::uint32_t startSlot, const RenderVertexBufferView* views,
                                         std::uint32_t viewCount, const RenderInputSlot* inputSlots);

// Bytes of a push-constant range of `rangeSize` bytes; a size of 0 runs from
// the offset to the end of the range.
RenderRefusal RenderPushConstantsRefusal(std::uint32_t rangeSize, const void* data, std::uint32_t offset,
                                         std::uint32_t size);

// At least one of the two is cleared.
constexpr RenderRefusal RenderClearDepthFlagsRefusal(bool clearDepth, bool clearStencil) {
    return clearDepth || clearStencil ? RenderRefusal{}
                                      : RenderRefusal{nullptr, "neither depth nor stencil is cleared"};
}

// `count` queries from `first` inside a pool of `poolCount`.
RenderRefusal RenderQueryRangeRefusal(std::uint32_t poolCount, std::uint32_t first, std::uint32_t count);

// ---- Creations ----------------------------------------------------------------

// At least one byte: no native interface takes an empty buffer.
RenderRefusal RenderBufferRefusal(const RenderBufferDescription& description);

// At least one texel in width, height and depth, one mip level and one layer.
RenderRefusal RenderTextureRefusal(const RenderTextureDescription& description);

// A valid layout and compute shader.
RenderRefusal RenderComputePipelineRefusal(const RenderComputePipelineDescription& description);

// A valid layout and vertex shader; the optional shaders valid when given.
RenderRefusal RenderGraphicsPipelineRefusal(const RenderGraphicsPipelineDescription& description);

// A valid layout, libraries and hit groups present for their counts, and a
// valid shader in every library.
RenderRefusal RenderRaytracingPipelineRefusal(const RenderRaytracingPipelineDescription& description);

// At least one attachment, each of them (the view where one is given) valid.
RenderRefusal RenderFramebufferRefusal(const RenderFramebufferDescription& description);

} // namespace Tarvis
