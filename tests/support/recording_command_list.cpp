/*
 * Implements a command-list double that hands each call to record() as a typed command value, so
 * tests can check the order and arguments of commands. Pointer-and-count arguments pass through
 * copied() with their counts. begin and end mark the list open or closed. Each set*PipelineLayout
 * call remembers the layout for its bind point. The matching push-constant call uses that layout,
 * through recordPushConstants, to size a push of zero bytes. end forgets all three layouts, so
 * after it, pushes of size zero record no bytes until a layout is set again.
 */
#include "recording_command_list.h"

#include <optional>
#include <vector>

namespace render_double {

// The Begin command is recorded first, then the list is marked open.
void RecordingCommandList::begin() {
    record(Begin{});
    open = true;
}

// Layouts are cleared after End is recorded, so a later push with size zero cannot be sized from
// this list's layouts.
void RecordingCommandList::end() {
    record(End{});
    open = false;
    computeLayout_ = graphicsLayout_ = raytracingLayout_ = nullptr;
}

void RecordingCommandList::barriers(Tarvis::RenderBarrierStages stages,
                                    const Tarvis::RenderBufferBarrier* bufferBarriers,
                                    std::uint32_t bufferBarriersCount,
                                    const Tarvis::RenderTextureBarrier* textureBarriers,
                                    std::uint32_t textureBarriersCount) {
    // Both barrier arrays are recorded with their own counts, together with the stage mask.
    record(
        Barriers{stages, copied(bufferBarriers, bufferBarriersCount), copied(textureBarriers, textureBarriersCount)});
}

void RecordingCommandList::dispatch(std::uint32_t threadGroupCountX, std::uint32_t threadGroupCountY,
                                    std::uint32_t threadGroupCountZ) {
    record(Dispatch{threadGroupCountX, threadGroupCountY, threadGroupCountZ});
}

void RecordingCommandList::traceRays(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                                     Tarvis::RenderBufferReference shaderBindingTable,
                                     const Tarvis::RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) {
    // The binding-table reference and group info go into the command as passed.
    record(TraceRays{width, height, depth, shaderBindingTable, shaderBindingGroupsInfo});
}

void RecordingCommandList::drawInstanced(std::uint32_t vertexCountPerInstance, std::uint32_t instanceCount,
                                         std::uint32_t startVertexLocation, std::uint32_t startInstanceLocation) {
    record(DrawInstanced{vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation});
}

void RecordingCommandList::drawIndexedInstanced(std::uint32_t indexCountPerInstance, std::uint32_t instanceCount,
                                                std::uint32_t startIndexLocation, std::int32_t baseVertexLocation,
                                                std::uint32_t startInstanceLocation) {
    record(DrawIndexedInstanced{indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                                startInstanceLocation});
}

void RecordingCommandList::setPipeline(const Tarvis::RenderPipeline* pipeline) { record(SetPipeline{pipeline}); }

// A size of zero means "to the end of the range". The size is then taken from the layout when it
// is a RecordingPipelineLayout and rangeIndex is in range. For a 32-byte range at offset 8 that is
// 24 bytes, and at offset 40 it is 0. Any other layout leaves the size at zero.
template <typename T>
void RecordingCommandList::recordPushConstants(const Tarvis::RenderPipelineLayout* layout, std::uint32_t rangeIndex,
                                               const void* data, std::uint32_t offset, std::uint32_t size) {
    T arguments;
    arguments.rangeIndex = rangeIndex;
    arguments.offset = offset;
    arguments.size = size;
    // The recorded `size` keeps the caller's value, zero included; only the number of copied bytes
    // is derived.
    std::uint32_t bytes = size;
    if (bytes == 0) {
        const auto* known = dynamic_cast<const RecordingPipelineLayout*>(layout);
        if (known != nullptr && rangeIndex < known->made.pushConstantRanges.size()) {
            const std::uint32_t rangeSize = known->made.pushConstantRanges[rangeIndex].size;
            bytes = offset < rangeSize ? rangeSize - offset : 0;
        }
    }
    // Bytes are read from `data` itself, not from data + offset. With null data the recorded bytes
    // stay empty.
    if (data != nullptr) {
        const auto* first = static_cast<const std::uint8_t*>(data);
        arguments.data.assign(first, first + bytes);
    }
    record(std::move(arguments));
}

// The layout is recorded as a command and also kept for later compute push constants.
void RecordingCommandList::setComputePipelineLayout(const Tarvis::RenderPipelineLayout* pipelineLayout) {
    SetComputePipelineLayout arguments;
    arguments.pipelineLayout = pipelineLayout;
    record(arguments);
    computeLayout_ = pipelineLayout;
}

void RecordingCommandList::setComputePushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                                   std::uint32_t size) {
    // Uses the last compute layout set since end(), or null if none was set.
    recordPushConstants<SetComputePushConstants>(computeLayout_, rangeIndex, data, offset, size);
}

void RecordingCommandList::setComputeDescriptorSet(Tarvis::RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    SetComputeDescriptorSet arguments;
    arguments.descriptorSet = descriptorSet;
    arguments.setIndex = setIndex;
    record(arguments);
}

// Kept for setGraphicsPushConstants, which sizes zero-size pushes from it.
void RecordingCommandList::setGraphicsPipelineLayout(const Tarvis::RenderPipelineLayout* pipelineLayout) {
    SetGraphicsPipelineLayout arguments;
    arguments.pipelineLayout = pipelineLayout;
    record(arguments);
    graphicsLayout_ = pipelineLayout;
}

void RecordingCommandList::setGraphicsPushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                                    std::uint32_t size) {
    // Uses the last graphics layout set since end(), or null if none was set.
    recordPushConstants<SetGraphicsPushConstants>(graphicsLayout_, rangeIndex, data, offset, size);
}

void RecordingCommandList::setGraphicsDescriptorSet(Tarvis::RenderDescriptorSet* descriptorSet,
                                                    std::uint32_t setIndex) {
    SetGraphicsDescriptorSet arguments;
    arguments.descriptorSet = descriptorSet;
    arguments.setIndex = setIndex;
    record(arguments);
}

void RecordingCommandList::setGraphicsRootDescriptor(Tarvis::RenderBufferReference bufferReference,
                                                     std::uint32_t rootDescriptorIndex) {
    record(SetGraphicsRootDescriptor{bufferReference, rootDescriptorIndex});
}

// Kept for setRaytracingPushConstants.
void RecordingCommandList::setRaytracingPipelineLayout(const Tarvis::RenderPipelineLayout* pipelineLayout) {
    SetRaytracingPipelineLayout arguments;
    arguments.pipelineLayout = pipelineLayout;
    record(arguments);
    raytracingLayout_ = pipelineLayout;
}

void RecordingCommandList::setRaytracingPushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                                      std::uint32_t size) {
    // Uses the last ray-tracing layout set since end(), or null if none was set.
    recordPushConstants<SetRaytracingPushConstants>(raytracingLayout_, rangeIndex, data, offset, size);
}

void RecordingCommandList::setRaytracingDescriptorSet(Tarvis::RenderDescriptorSet* descriptorSet,
                                                      std::uint32_t setIndex) {
    SetRaytracingDescriptorSet arguments;
    arguments.descriptorSet = descriptorSet;
    arguments.setIndex = setIndex;
    record(arguments);
}

void RecordingCommandList::setIndexBuffer(const Tarvis::RenderIndexBufferView* view) {
    // A single optional view, passed to copied() without a count.
    record(SetIndexBuffer{copied(view)});
}

void RecordingCommandList::setVertexBuffers(std::uint32_t startSlot, const Tarvis::RenderVertexBufferView* views,
                                            std::uint32_t viewCount, const Tarvis::RenderInputSlot* inputSlots) {
    // The input slots are passed to copied() with the views' count, one per view.
    record(SetVertexBuffers{startSlot, copied(views, viewCount), copied(inputSlots, viewCount)});
}

void RecordingCommandList::setViewports(const Tarvis::RenderViewport* viewports, std::uint32_t count) {
    record(SetViewports{copied(viewports, count)});
}

void RecordingCommandList::setScissors(const Tarvis::RenderRect* scissorRects, std::uint32_t count) {
    record(SetScissors{copied(scissorRects, count)});
}

void RecordingCommandList::setFramebuffer(const Tarvis::RenderFramebuffer* framebuffer) {
    record(SetFramebuffer{framebuffer});
}

void RecordingCommandList::setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) {
    record(SetDepthBias{depthBias, depthBiasClamp, slopeScaledDepthBias});
}

void RecordingCommandList::clearColor(std::uint32_t attachmentIndex, Tarvis::RenderColor colorValue,
                                      const Tarvis::RenderRect* clearRects, std::uint32_t clearRectsCount) {
    // The clear rectangles are recorded with their count.
    record(ClearColor{attachmentIndex, colorValue, copied(clearRects, clearRectsCount)});
}

void RecordingCommandList::clearDepth(bool clearDepth, bool clearStencil, float depthValue, std::uint32_t stencilValue,
                                      const Tarvis::RenderRect* clearRects, std::uint32_t clearRectsCount) {
    record(ClearDepth{clearDepth, clearStencil, depthValue, stencilValue, copied(clearRects, clearRectsCount)});
}

void RecordingCommandList::copyBufferRegion(Tarvis::RenderBufferReference dstBuffer,
                                            Tarvis::RenderBufferReference srcBuffer, std::uint64_t size) {
    record(CopyBufferRegion{dstBuffer, srcBuffer, size});
}

void RecordingCommandList::copyTextureRegion(const Tarvis::RenderTextureCopyLocation& dstLocation,
                                             const Tarvis::RenderTextureCopyLocation& srcLocation, std::uint32_t dstX,
                                             std::uint32_t dstY, std::uint32_t dstZ, const Tarvis::RenderBox* srcBox) {
    // The source box is optional and passed to copied() without a count.
    record(CopyTextureRegion{dstLocation, srcLocation, dstX, dstY, dstZ, copied(srcBox)});
}

void RecordingCommandList::copyBuffer(Tarvis::RenderBuffer* dstBuffer, Tarvis::RenderBuffer* srcBuffer) {
    record(CopyBuffer{dstBuffer, srcBuffer});
}

void RecordingCommandList::copyTexture(Tarvis::RenderTexture* dstTexture, Tarvis::RenderTexture* srcTexture) {
    record(CopyTexture{dstTexture, srcTexture});
}

void RecordingCommandList::resolveTexture(Tarvis::RenderTexture* dstTexture, Tarvis::RenderTexture* srcTexture) {
    record(ResolveTexture{dstTexture, srcTexture});
}

void RecordingCommandList::resolveTextureRegion(Tarvis::RenderTexture* dstTexture, std::uint32_t dstX,
                                                std::uint32_t dstY, Tarvis::RenderTexture* srcTexture,
                                                const Tarvis::RenderRect* srcRect,
                                                Tarvis::RenderResolveMode resolveMode) {
    // The source rectangle goes through copied() the same way as srcBox above.
    record(ResolveTextureRegion{dstTexture, dstX, dstY, srcTexture, copied(srcRect), resolveMode});
}

void RecordingCommandList::buildBottomLevelAS(const Tarvis::RenderAccelerationStructure* dstAccelerationStructure,
                                              Tarvis::RenderBufferReference scratchBuffer,
                                              const Tarvis::RenderBottomLevelASBuildInfo& buildInfo) {
    // The build info is stored with the destination and the scratch reference.
    record(BuildBottomLevelAS{dstAccelerationStructure, scratchBuffer, buildInfo});
}

void RecordingCommandList::buildTopLevelAS(const Tarvis::RenderAccelerationStructure* dstAccelerationStructure,
                                           Tarvis::RenderBufferReference scratchBuffer,
                                           Tarvis::RenderBufferReference instancesBuffer,
                                           const Tarvis::RenderTopLevelASBuildInfo& buildInfo) {
    record(BuildTopLevelAS{dstAccelerationStructure, scratchBuffer, instancesBuffer, buildInfo});
}

void RecordingCommandList::discardTexture(Tarvis::RenderTexture* texture) { record(DiscardTexture{texture}); }

void RecordingCommandList::resetQueryPool(const Tarvis::RenderQueryPool* queryPool, std::uint32_t queryFirstIndex,
                                          std::uint32_t queryCount) {
    // The pool pointer is stored along with the first index and the count.
    record(ResetQueryPool{queryPool, queryFirstIndex, queryCount});
}

void RecordingCommandList::writeTimestamp(const Tarvis::RenderQueryPool* queryPool, std::uint32_t queryIndex) {
    record(WriteTimestamp{queryPool, queryIndex});
}

} // namespace render_double
