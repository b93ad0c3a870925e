#pragma once
// Command recording: the records the recording operations take, the
// framebuffer description, and the abstract RenderCommandList. The rules
// declared here are defined once in the API-neutral library, and every back
// end follows them.
//
// A list is recorded by one thread at a time; different lists may be recorded
// on different threads at once. Recording takes no lock and reports no error
// to the caller. A call whose arguments break a rule written here (a missing
// or not-valid object, a count without its array, a copy destination that is
// not a texture, a draw or clear without a framebuffer, push constants or
// descriptor sets without a layout, a call on a list that is not recording)
// is refused: the back end prints "<operation> refused: <reason>." on
// standard error and records nothing for it (render_refusals.h). What only
// the GPU sees stays the caller's to keep: the layouts barriers leave, the
// pipeline a draw or dispatch finds bound, an open pass before a dispatch.

#include <cstdint>

#include "rhi/render_barriers.h"
#include "rhi/render_descriptions.h"
#include "rhi/render_format.h"
#include "rhi/render_objects_fwd.h"

namespace Tarvis {

struct RenderShaderBindingGroupsInfo;
struct RenderBottomLevelASBuildInfo;
struct RenderTopLevelASBuildInfo;

// The type of a queue and of every list it creates.
enum class RenderCommandListType : std::uint32_t { DIRECT = 1, COMPUTE = 2, COPY = 3 };

// ---- Records of recording ---------------------------------------------------------

// Converts from a bare buffer pointer so callers can pass a buffer where a
// reference at offset 0 is meant.
struct RenderBufferReference {
    RenderBuffer* buffer = nullptr; // may be null
    std::uint64_t offset = 0;

    constexpr RenderBufferReference() = default;
    constexpr RenderBufferReference(RenderBuffer* buffer, std::uint64_t offset = 0) : buffer(buffer), offset(offset) {}
    bool operator==(const RenderBufferReference&) const = default;
};

// `format` is R32_UINT, R16_UINT or R8_UINT.
struct RenderIndexBufferView {
    RenderBufferReference bufferReference;
    std::uint32_t size = 0; // bytes
    RenderFormat format = RenderFormat::UNKNOWN;
    bool operator==(const RenderIndexBufferView&) const = default;
};

// The stride comes from the RenderInputSlot whose index is the view's slot.
struct RenderVertexBufferView {
    RenderBufferReference bufferReference; // no buffer binds nothing at the slot
    std::uint32_t size = 0;                // bytes
    bool operator==(const RenderVertexBufferView&) const = default;
};

// In framebuffer pixels, depth range 0 to 1.
struct RenderViewport {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float minDepth = 0.0f;
    float maxDepth = 1.0f;
    bool operator==(const RenderViewport&) const = default;
};

// Right and bottom are exclusive.
struct RenderRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool operator==(const RenderRect&) const = default;
};

constexpr std::int32_t RenderRectWidth(const RenderRect& rect) { return rect.right - rect.left; }
constexpr std::int32_t RenderRectHeight(const RenderRect& rect) { return rect.bottom - rect.top; }

// Right, bottom and back are exclusive.
struct RenderBox {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t front = 0;
    std::uint32_t right = 0;
    std::uint32_t bottom = 0;
    std::uint32_t back = 0;
    bool operator==(const RenderBox&) const = default;
};

// How many viewports or scissors setViewports and setScissors set for a
// count: 0 still sets one, taken from the first record, which callers
// therefore always provide. So every list that draws has set at least
// RenderViewportCountToSet(0), whatever its targets, and a pipeline that
// fixes its viewport count asks for no more than that.
std::uint32_t RenderViewportCountToSet(std::uint32_t count);

enum class RenderTextureCopyType : std::uint32_t { SUBRESOURCE = 1, PLACED_FOOTPRINT = 2 };

struct RenderTextureCopySubresource {
    std::uint32_t mipLevel = 0;
    std::uint32_t arrayIndex = 0;
};

// Extents and row width count texels, also for block-compressed formats;
// RenderFootprintLayoutOf gives the bytes the footprint occupies.
struct RenderTextureCopyFootprint {
    RenderFormat format = RenderFormat::UNKNOWN;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    std::uint32_t rowWidth = 0; // texels from the start of one row to the next
    std::uint64_t offset = 0;   // byte offset of the first texel in the buffer
};

// One side of copyTextureRegion: a texture subresource (the destination
// always is one) or texels placed in a buffer. Which member of the union
// holds the value follows from `type`; the helpers fill the matching one.
struct RenderTextureCopyLocation {
    RenderTexture* texture = nullptr; // SUBRESOURCE
    RenderBuffer* buffer = nullptr;   // PLACED_FOOTPRINT
    RenderTextureCopyType type = RenderTextureCopyType::SUBRESOURCE;
    union {
        RenderTextureCopySubresource subresource;
        RenderTextureCopyFootprint placedFootprint;
    };

    constexpr RenderTextureCopyLocation() : subresource{} {}

    static constexpr RenderTextureCopyLocation Subresource(RenderTexture* texture, std::uint32_t mipLevel = 0,
                                                           std::uint32_t arrayIndex = 0) {
        RenderTextureCopyLocation location;
        location.texture = texture;
        location.type = RenderTextureCopyType::SUBRESOURCE;
        location.subresource = {mipLevel, arrayIndex};
        return location;
    }

    static constexpr RenderTextureCopyLocation PlacedFootprint(RenderBuffer* buffer, RenderFormat format,
                                                               std::uint32_t width, std::uint32_t height,
                                                               std::uint32_t depth, std::uint32_t rowWidth,
                                                               std::uint64_t offset = 0) {
        RenderTextureCopyLocation location;
        location.buffer = buffer;
        location.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        location.placedFootprint = {format, width, height, depth, rowWidth, offset};
        return location;
    }
};

// Vulkan ignores the mode and uses its standard resolve.
enum class RenderResolveMode : std::uint32_t { MIN = 0, MAX = 1, AVERAGE = 2 };

// Read only during RenderDevice::createFramebuffer. Every attachment has the
// size of the first colour attachment's texture (the depth texture's when
// there is no colour attachment), and the textures outlive the framebuffer.
struct RenderFramebufferDescription {
    const RenderTexture* const* colorAttachments = nullptr;
    // Optional, parallel to colorAttachments: a present entry is attached in
    // place of the whole texture, which must be the view's texture.
    const RenderTextureView* const* colorAttachmentViews = nullptr;
    std::uint32_t colorAttachmentsCount = 0;
    const RenderTexture* depthAttachment = nullptr;
    const RenderTextureView* depthAttachmentView = nullptr; // attached in place of depthAttachment
    bool depthAttachmentReadOnly = false;                   // tested, never written
    bool operator==(const RenderFramebufferDescription&) const = default;
};

// The layout a framebuffer's render pass expects its depth attachment in:
// DEPTH_READ when the attachment is read-only, DEPTH_WRITE otherwise.
RenderTextureLayout RenderFramebufferDepthLayout(const RenderFramebufferDescription& description);

// ---- RenderCommandList ------------------------------------------------------------

// Made closed by RenderCommandQueue::createCommandList, with its queue's type;
// must be destroyed before its queue. begin() may only be called once an
// earlier submission of the list has completed, as it reuses the list's memory.
//
// Draws and clears need a framebuffer selected. Between the last draw or
// clear and a dispatch, ray dispatch, acceleration-structure build, resolve or
// resetQueryPool, callers record a barrier or select another framebuffer,
// because only those end a Vulkan render pass (as do the copies and end()).
class RenderCommandList {
public:
    virtual ~RenderCommandList() = default;

    virtual void begin() = 0;
    // Also forgets the framebuffer and the three pipeline layouts.
    virtual void end() = 0;
    // With both counts 0 records nothing and leaves an open pass open. All
    // barriers of one call share the stages that use their resources next.
    virtual void barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                          std::uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                          std::uint32_t textureBarriersCount) = 0;
    virtual void dispatch(std::uint32_t threadGroupCountX, std::uint32_t threadGroupCountY,
                          std::uint32_t threadGroupCountZ) = 0;
    virtual void traceRays(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                           RenderBufferReference shaderBindingTable,
                           const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) = 0;
    virtual void drawInstanced(std::uint32_t vertexCountPerInstance, std::uint32_t instanceCount,
                               std::uint32_t startVertexLocation, std::uint32_t startInstanceLocation) = 0;
    virtual void drawIndexedInstanced(std::uint32_t indexCountPerInstance, std::uint32_t instanceCount,
                                      std::uint32_t startIndexLocation, std::int32_t baseVertexLocation,
                                      std::uint32_t startInstanceLocation) = 0;
    // Binds at the pipeline's own bind point (its RenderPipelineKind).
    virtual void setPipeline(const RenderPipeline* pipeline) = 0;

    // Push constants and descriptor sets bind against the layout last given
    // for the same kind, so the layout is set first in every recording. A
    // push-constant size of 0 writes the range's whole size; data is read
    // during the call.
    virtual void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setComputePushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset = 0,
                                         std::uint32_t size = 0) = 0;
    virtual void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) = 0;
    virtual void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setGraphicsPushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset = 0,
                                          std::uint32_t size = 0) = 0;
    virtual void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) = 0;
    // Direct3D 12 only; Vulkan records nothing.
    virtual void setGraphicsRootDescriptor(RenderBufferReference bufferReference,
                                           std::uint32_t rootDescriptorIndex) = 0;
    // Direct3D 12 binds these through the compute root signature, so a list
    // mixing compute and ray tracing sets the layout again when it switches.
    virtual void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setRaytracingPushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset = 0,
                                            std::uint32_t size = 0) = 0;
    virtual void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) = 0;

    // Null unbinds in Direct3D 12 and keeps the previous binding in Vulkan.
    // An R8_UINT view on a device without indexTypeUint8 is refused with a
    // message and binds nothing.
    virtual void setIndexBuffer(const RenderIndexBufferView* view) = 0;
    // Binds to slots startSlot, startSlot + 1, ...; inputSlots holds, among
    // its first viewCount records, one whose index is each view's slot.
    virtual void setVertexBuffers(std::uint32_t startSlot, const RenderVertexBufferView* views, std::uint32_t viewCount,
                                  const RenderInputSlot* inputSlots) = 0;
    // See RenderViewportCountToSet.
    virtual void setViewports(const RenderViewport* viewports, std::uint32_t count) = 0;
    virtual void setScissors(const RenderRect* scissorRects, std::uint32_t count) = 0;
    // Lasts until the next setFramebuffer or end().
    virtual void setFramebuffer(const RenderFramebuffer* framebuffer) = 0;
    // Vulkan only; Direct3D 12 records nothing.
    virtual void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) = 0;
    // Rectangles are in framebuffer pixels; none clears the whole attachment.
    virtual void clearColor(std::uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                            std::uint32_t clearRectsCount) = 0;
    // At least one of the flags is set; the stencil value is 8-bit.
    virtual void clearDepth(bool clearDepth, bool clearStencil, float depthValue, std::uint32_t stencilValue,
                            const RenderRect* clearRects, std::uint32_t clearRectsCount) = 0;

    // Copies need their textures in COPY_SOURCE and COPY_DEST.
    virtual void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                  std::uint64_t size) = 0;
    // Without a box the region is the whole source subresource or footprint.
    virtual void copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                   const RenderTextureCopyLocation& srcLocation, std::uint32_t dstX, std::uint32_t dstY,
                                   std::uint32_t dstZ, const RenderBox* srcBox) = 0;
    // Buffers of the same size.
    virtual void copyBuffer(RenderBuffer* dstBuffer, RenderBuffer* srcBuffer) = 0;
    // Every mip level, into a texture of the same description.
    virtual void copyTexture(RenderTexture* dstTexture, RenderTexture* srcTexture) = 0;
    // resolveTextureRegion(dst, 0, 0, src, nullptr, AVERAGE) in effect.
    virtual void resolveTexture(RenderTexture* dstTexture, RenderTexture* srcTexture) = 0;
    // Mip 0, layer 0 of the source (RESOLVE_SOURCE) into the destination
    // (RESOLVE_DEST); no rectangle means the whole source.
    virtual void resolveTextureRegion(RenderTexture* dstTexture, std::uint32_t dstX, std::uint32_t dstY,
                                      RenderTexture* srcTexture, const RenderRect* srcRect,
                                      RenderResolveMode resolveMode) = 0;
    virtual void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                    RenderBufferReference scratchBuffer,
                                    const RenderBottomLevelASBuildInfo& buildInfo) = 0;
    virtual void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                 RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                 const RenderTopLevelASBuildInfo& buildInfo) = 0;
    // Direct3D 12 only; Vulkan records nothing.
    virtual void discardTexture(RenderTexture* texture) = 0;
    // Outside a render pass, before queries are written again; Vulkan only.
    virtual void resetQueryPool(const RenderQueryPool* queryPool, std::uint32_t queryFirstIndex,
                                std::uint32_t queryCount) = 0;
    // Stores the GPU time once all work recorded before it has finished.
    virtual void writeTimestamp(const RenderQueryPool* queryPool, std::uint32_t queryIndex) = 0;
    // Whether the list holds its native command memory; false only after a
    // failed creation, when the list may only be destroyed.
    virtual bool isValid() const = 0;
};

} // namespace Tarvis
