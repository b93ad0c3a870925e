/*
 * Checks the arguments of render operations and object creations before a back end uses them, and
 * prints the refusals. Each check returns a RenderRefusal that holds a subject and a problem, or
 * is empty when nothing is wrong. A check stops at the first problem it finds, so later steps in
 * the same function may rely on the earlier ones having passed. The print functions turn a subject
 * and a problem into one sentence on standard error.
 */
#include "rhi/render_refusals.h"

#include <cstdio>

#include "rhi/render_format.h"
#include "rhi/render_objects.h"

namespace Tarvis {

// Prints, for example, "resolve refused: the source is not multisampled."; with a null subject,
// the problem stands alone after the colon.
void printRenderRefusal(const char* operation, const char* subject, const char* problem) {
    if (subject != nullptr) {
        std::fprintf(stderr, "%s refused: %s %s.\n", operation, subject, problem);
    } else {
        std::fprintf(stderr, "%s refused: %s.\n", operation, problem);
    }
}

// Builds the same sentence shape as printRenderRefusal, but opens with "Unable to create" and the
// object.
void printRenderUnableToCreate(const char* object, const char* subject, const char* problem) {
    if (subject != nullptr) {
        std::fprintf(stderr, "Unable to create %s: %s %s.\n", object, subject, problem);
    } else {
        std::fprintf(stderr, "Unable to create %s: %s.\n", object, problem);
    }
}

RenderRefusal RenderBarriersRefusal(const RenderBufferBarrier* bufferBarriers, std::uint32_t bufferBarriersCount,
                                    const RenderTextureBarrier* textureBarriers, std::uint32_t textureBarriersCount) {
    // The arrays are checked before the loops below read their elements, and buffer barriers are
    // reported before texture barriers.
    if (RenderRefusal refusal = RenderArrayRefusal("the buffer barriers", bufferBarriers, bufferBarriersCount)) {
        return refusal;
    }
    if (RenderRefusal refusal = RenderArrayRefusal("the texture barriers", textureBarriers, textureBarriersCount)) {
        return refusal;
    }
    for (std::uint32_t i = 0; i < bufferBarriersCount; i++) {
        if (RenderRefusal refusal = RenderObjectRefusal("a barrier's buffer", bufferBarriers[i].buffer)) {
            return refusal;
        }
    }
    for (std::uint32_t i = 0; i < textureBarriersCount; i++) {
        if (RenderRefusal refusal = RenderObjectRefusal("a barrier's texture", textureBarriers[i].texture)) {
            return refusal;
        }
    }
    return {};
}

RenderRefusal RenderCopyLocationsRefusal(const RenderTextureCopyLocation& dstLocation,
                                         const RenderTextureCopyLocation& srcLocation) {
    // Only a texture subresource may be the destination. The source may be a subresource, whose
    // texture is checked, or a placed footprint, whose buffer is checked.
    if (dstLocation.type != RenderTextureCopyType::SUBRESOURCE) {
        return {"the destination", "is not a texture subresource"};
    }
    if (RenderRefusal refusal = RenderObjectRefusal("the destination texture", dstLocation.texture)) return refusal;
    switch (srcLocation.type) {
    case RenderTextureCopyType::SUBRESOURCE:
        return RenderObjectRefusal("the source texture", srcLocation.texture);
    case RenderTextureCopyType::PLACED_FOOTPRINT:
        return RenderObjectRefusal("the source buffer", srcLocation.buffer);
    default:
        return {"the source", "is neither a texture subresource nor a placed footprint"};
    }
}

RenderRefusal RenderSubresourceRefusal(const char* subject, const RenderTextureDescription& description,
                                       std::uint32_t mipLevel, std::uint32_t arrayIndex) {
    // Both indices count from zero, so a texture with 4 mip levels accepts mip levels 0 to 3.
    if (mipLevel >= description.mipLevels || arrayIndex >= description.arraySize) {
        return {subject, "is outside its texture"};
    }
    return {};
}

// With a 100-byte buffer, offset 90 with size 10 passes and size 20 is refused, while offset 100
// with size 0 passes.
RenderRefusal RenderBufferRangeRefusal(const char* subject, std::uint64_t bufferSize, std::uint64_t offset,
                                       std::uint64_t size) {
    // Written so that no sum can wrap around.
    if (offset > bufferSize || size > bufferSize - offset) return {subject, "is outside its buffer"};
    return {};
}

// The formats may differ as long as RenderFormatSize gives the same value; everything else about
// the shape must be equal.
RenderRefusal RenderCopyTextureRefusal(const RenderTextureDescription& dst, const RenderTextureDescription& src) {
    const bool sameShape = dst.dimension == src.dimension && dst.width == src.width && dst.height == src.height &&
                           dst.depth == src.depth && dst.mipLevels == src.mipLevels && dst.arraySize == src.arraySize &&
                           dst.multisampling.sampleCount == src.multisampling.sampleCount;
    if (!sameShape) return {"the textures", "differ in extent, mip levels, layers or samples"};
    if (RenderFormatSize(dst.format) != RenderFormatSize(src.format)) {
        return {"the textures", "differ in texel size"};
    }
    return {};
}

// Accepts only a source with two or more samples, resolved into a single-sample destination of
// exactly the same format.
RenderRefusal RenderResolveRefusal(const RenderTextureDescription& dst, const RenderTextureDescription& src) {
    if (src.multisampling.sampleCount < 2) return {"the source", "is not multisampled"};
    if (dst.multisampling.sampleCount != 1) return {"the destination", "is multisampled"};
    if (dst.format != src.format) return {"the textures", "differ in format"};
    return {};
}

RenderRefusal RenderIndexBufferViewRefusal(const RenderIndexBufferView& view,
                                           const RenderDeviceCapabilities& capabilities) {
    if (RenderRefusal refusal = RenderObjectRefusal("the index buffer", view.bufferReference.buffer)) return refusal;
    // The 32-bit and 16-bit unsigned formats are always accepted; the 8-bit format depends on the
    // device.
    switch (view.format) {
    case RenderFormat::R32_UINT:
    case RenderFormat::R16_UINT:
        return {};
    case RenderFormat::R8_UINT:
        // Direct3D 12 has no 8-bit index type, Vulkan only with an extension:
        // passed on, the binding is dropped and the draw reads no indices.
        return capabilities.indexTypeUint8 ? RenderRefusal{} : RenderRefusal{"the device", "lacks 8-bit indices"};
    default:
        return {"the format", "is not an index format"};
    }
}

// A view's buffer goes through the optional check. Each slot a view fills, startSlot plus the
// view's index, must appear among the first viewCount input slots, in any order: startSlot 2 with
// two views needs input slots 2 and 3.
RenderRefusal RenderVertexBuffersRefusal(std::uint32_t startSlot, const RenderVertexBufferView* views,
                                         std::uint32_t viewCount, const RenderInputSlot* inputSlots) {
    if (RenderRefusal refusal = RenderArrayRefusal("the views", views, viewCount)) return refusal;
    if (RenderRefusal refusal = RenderArrayRefusal("the input slots", inputSlots, viewCount)) return refusal;
    for (std::uint32_t i = 0; i < viewCount; i++) {
        if (RenderRefusal refusal = RenderOptionalObjectRefusal("a view's buffer", views[i].bufferReference.buffer)) {
            return refusal;
        }
        bool described = false;
        for (std::uint32_t j = 0; j < viewCount && !described; j++) {
            described = inputSlots[j].index == startSlot + i;
        }
        if (!described) return {"a view's slot", "has no input slot"};
    }
    return {};
}

RenderRefusal RenderPushConstantsRefusal(std::uint32_t rangeSize, const void* data, std::uint32_t offset,
                                         std::uint32_t size) {
    if (data == nullptr) return {"the data", "is missing"};
    // A size of 0 stands for the whole range, so it passes only with offset 0. With a 16-byte
    // range, offset 8 with size 8 passes, while size 12 ends at 20 and is refused; a 0-byte range
    // refuses everything.
    const std::uint64_t end = std::uint64_t{offset} + (size != 0 ? size : rangeSize);
    if (offset >= rangeSize || end > rangeSize) return {"the bytes", "are outside the range"};
    return {};
}

RenderRefusal RenderQueryRangeRefusal(std::uint32_t poolCount, std::uint32_t first, std::uint32_t count) {
    // A count of 0 passes for any first index inside the pool, and an empty pool refuses every
    // range.
    if (first >= poolCount || count > poolCount - first) return {"the queries", "are outside the pool"};
    return {};
}

// ---- Creations ----------------------------------------------------------------

RenderRefusal RenderBufferRefusal(const RenderBufferDescription& description) {
    // A zero size is the only thing refused here.
    if (description.size == 0) return {"the size", "is 0"};
    return {};
}

RenderRefusal RenderTextureRefusal(const RenderTextureDescription& description) {
    const struct {
        const char* subject;
        std::uint32_t extent;
    } extents[] = {
        {"the width", description.width},          {"the height", description.height},
        {"the depth", description.depth},          {"the mip level count", description.mipLevels},
        {"the array size", description.arraySize},
    };
    // Reports the first zero in the order width, height, depth, mip level count, array size, so
    // even 1D and 2D textures need a nonzero height and depth.
    for (const auto& extent : extents) {
        if (extent.extent == 0) return {extent.subject, "is 0"};
    }
    return {};
}

RenderRefusal RenderRaytracingPipelineRefusal(const RenderRaytracingPipelineDescription& description) {
    if (RenderRefusal refusal = RenderObjectRefusal("the pipeline layout", description.pipelineLayout)) return refusal;
    if (RenderRefusal refusal = RenderArrayRefusal("the libraries", description.libraries, description.libraryCount)) {
        return refusal;
    }
    if (RenderRefusal refusal =
            RenderArrayRefusal("the hit groups", description.hitGroups, description.hitGroupCount)) {
        return refusal;
    }
    // Hit groups are checked only as an array. Each library must have a shader, and its symbol
    // array is checked.
    for (std::uint32_t i = 0; i < description.libraryCount; i++) {
        const RenderRaytracingPipelineLibrary& library = description.libraries[i];
        if (RenderRefusal refusal = RenderObjectRefusal("a library's shader", library.shader)) return refusal;
        if (RenderRefusal refusal = RenderArrayRefusal("a library's symbols", library.symbols, library.symbolCount)) {
            return refusal;
        }
    }
    return {};
}

RenderRefusal RenderComputePipelineRefusal(const RenderComputePipelineDescription& description) {
    if (RenderRefusal refusal = RenderObjectRefusal("the pipeline layout", description.pipelineLayout)) return refusal;
    return RenderObjectRefusal("the compute shader", description.computeShader);
}

// The vertex shader is required, while the geometry and pixel shaders go through the optional
// check.
RenderRefusal RenderGraphicsPipelineRefusal(const RenderGraphicsPipelineDescription& description) {
    if (RenderRefusal refusal = RenderObjectRefusal("the pipeline layout", description.pipelineLayout)) return refusal;
    if (RenderRefusal refusal = RenderObjectRefusal("the vertex shader", description.vertexShader)) return refusal;
    if (RenderRefusal refusal = RenderOptionalObjectRefusal("the geometry shader", description.geometryShader)) {
        return refusal;
    }
    return RenderOptionalObjectRefusal("the pixel shader", description.pixelShader);
}

RenderRefusal RenderFramebufferRefusal(const RenderFramebufferDescription& description) {
    if (RenderRefusal refusal = RenderArrayRefusal("the colour attachments", description.colorAttachments,
                                                   description.colorAttachmentsCount)) {
        return refusal;
    }
    // A framebuffer needs at least one colour attachment, or a depth attachment given as a texture
    // or as a view.
    if (description.colorAttachmentsCount == 0 && description.depthAttachment == nullptr &&
        description.depthAttachmentView == nullptr) {
        return {"the description", "names no attachment"};
    }
    for (std::uint32_t i = 0; i < description.colorAttachmentsCount; i++) {
        // Where colorAttachmentViews is given and holds a view for slot i, that view is checked
        // instead of the texture.
        const RenderTextureView* view =
            description.colorAttachmentViews != nullptr ? description.colorAttachmentViews[i] : nullptr;
        const RenderRefusal refusal = view != nullptr
                                          ? RenderObjectRefusal("a colour attachment's view", view)
                                          : RenderObjectRefusal("a colour attachment", description.colorAttachments[i]);
        if (refusal) return refusal;
    }
    // A depth view takes precedence, and the depth texture is then not checked at all. Without a
    // view, the depth texture goes through the optional check.
    if (description.depthAttachmentView != nullptr) {
        return RenderObjectRefusal("the depth attachment's view", description.depthAttachmentView);
    }
    return RenderOptionalObjectRefusal("the depth attachment", description.depthAttachment);
}

} // namespace Tarvis
