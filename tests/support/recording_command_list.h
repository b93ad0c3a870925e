/*
 * Stands in for a GPU command list in tests: each recording method adds an entry to the shared
 * Recorder log instead of doing GPU work. RecordingCommandQueue::createCommandList makes it and
 * passes the queue's recorder, its list type and whether the creation was set to fail. Between
 * calls the list keeps only the open flag and one layout pointer per bind point. Each
 * push-constant call reads the pointer stored by the matching set...PipelineLayout call, so a test
 * should set the layout before pushing constants through it.
 */
#pragma once
// The recording device's command list: every recording call is logged with
// its arguments whether or not the list is open, and nothing is refused or
// executed. It remembers whether it is open and the layouts last set, so that
// push constants of a size of 0 can be logged with the bytes they write.

#include <cstdint>
#include <memory>

#include "recording_render_objects.h"
#include "rhi/render_command_list.h"

namespace render_double {

// Code under test holds this through a Tarvis::RenderCommandList pointer, while a test holding the
// concrete type can read open and type directly.
class RecordingCommandList final : public RecordingObject<Tarvis::RenderCommandList> {
public:
    // The valid flag goes to the base unchanged. The queue passes false when the creation was set
    // to fail, and the list is still handed out in that case rather than replaced by null.
    RecordingCommandList(std::shared_ptr<Recorder> recorder, bool valid, Tarvis::RenderCommandListType type)
        : RecordingObject(std::move(recorder), "RenderCommandList", valid), type(type) {}

    // begin and end toggle open, which a test reads to check bracketing. Because calls are logged
    // either way, a missing begin shows only through open or through the order of entries in the
    // log.
    void begin() override;
    void end() override;
    void barriers(Tarvis::RenderBarrierStages stages, const Tarvis::RenderBufferBarrier* bufferBarriers,
                  std::uint32_t bufferBarriersCount, const Tarvis::RenderTextureBarrier* textureBarriers,
                  std::uint32_t textureBarriersCount) override;
    void dispatch(std::uint32_t threadGroupCountX, std::uint32_t threadGroupCountY,
                  std::uint32_t threadGroupCountZ) override;
    void traceRays(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                   Tarvis::RenderBufferReference shaderBindingTable,
                   const Tarvis::RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) override;
    void drawInstanced(std::uint32_t vertexCountPerInstance, std::uint32_t instanceCount,
                       std::uint32_t startVertexLocation, std::uint32_t startInstanceLocation) override;
    void drawIndexedInstanced(std::uint32_t indexCountPerInstance, std::uint32_t instanceCount,
                              std::uint32_t startIndexLocation, std::int32_t baseVertexLocation,
                              std::uint32_t startInstanceLocation) override;
    void setPipeline(const Tarvis::RenderPipeline* pipeline) override;
    void setComputePipelineLayout(const Tarvis::RenderPipelineLayout* pipelineLayout) override;
    // The three push-constant calls differ only in which stored layout they use: compute here,
    // graphics and raytracing below. Each reads the pointer set by its own layout call.
    void setComputePushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                 std::uint32_t size) override;
    void setComputeDescriptorSet(Tarvis::RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) override;
    void setGraphicsPipelineLayout(const Tarvis::RenderPipelineLayout* pipelineLayout) override;
    void setGraphicsPushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                  std::uint32_t size) override;
    void setGraphicsDescriptorSet(Tarvis::RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) override;
    void setGraphicsRootDescriptor(Tarvis::RenderBufferReference bufferReference,
                                   std::uint32_t rootDescriptorIndex) override;
    void setRaytracingPipelineLayout(const Tarvis::RenderPipelineLayout* pipelineLayout) override;
    void setRaytracingPushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                    std::uint32_t size) override;
    void setRaytracingDescriptorSet(Tarvis::RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) override;
    void setIndexBuffer(const Tarvis::RenderIndexBufferView* view) override;
    void setVertexBuffers(std::uint32_t startSlot, const Tarvis::RenderVertexBufferView* views, std::uint32_t viewCount,
                          const Tarvis::RenderInputSlot* inputSlots) override;
    void setViewports(const Tarvis::RenderViewport* viewports, std::uint32_t count) override;
    void setScissors(const Tarvis::RenderRect* scissorRects, std::uint32_t count) override;
    void setFramebuffer(const Tarvis::RenderFramebuffer* framebuffer) override;
    void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) override;
    void clearColor(std::uint32_t attachmentIndex, Tarvis::RenderColor colorValue, const Tarvis::RenderRect* clearRects,
                    std::uint32_t clearRectsCount) override;
    void clearDepth(bool clearDepth, bool clearStencil, float depthValue, std::uint32_t stencilValue,
                    const Tarvis::RenderRect* clearRects, std::uint32_t clearRectsCount) override;
    void copyBufferRegion(Tarvis::RenderBufferReference dstBuffer, Tarvis::RenderBufferReference srcBuffer,
                          std::uint64_t size) override;
    void copyTextureRegion(const Tarvis::RenderTextureCopyLocation& dstLocation,
                           const Tarvis::RenderTextureCopyLocation& srcLocation, std::uint32_t dstX, std::uint32_t dstY,
                           std::uint32_t dstZ, const Tarvis::RenderBox* srcBox) override;
    void copyBuffer(Tarvis::RenderBuffer* dstBuffer, Tarvis::RenderBuffer* srcBuffer) override;
    void copyTexture(Tarvis::RenderTexture* dstTexture, Tarvis::RenderTexture* srcTexture) override;
    void resolveTexture(Tarvis::RenderTexture* dstTexture, Tarvis::RenderTexture* srcTexture) override;
    void resolveTextureRegion(Tarvis::RenderTexture* dstTexture, std::uint32_t dstX, std::uint32_t dstY,
                              Tarvis::RenderTexture* srcTexture, const Tarvis::RenderRect* srcRect,
                              Tarvis::RenderResolveMode resolveMode) override;
    void buildBottomLevelAS(const Tarvis::RenderAccelerationStructure* dstAccelerationStructure,
                            Tarvis::RenderBufferReference scratchBuffer,
                            const Tarvis::RenderBottomLevelASBuildInfo& buildInfo) override;
    void buildTopLevelAS(const Tarvis::RenderAccelerationStructure* dstAccelerationStructure,
                         Tarvis::RenderBufferReference scratchBuffer, Tarvis::RenderBufferReference instancesBuffer,
                         const Tarvis::RenderTopLevelASBuildInfo& buildInfo) override;
    void discardTexture(Tarvis::RenderTexture* texture) override;
    void resetQueryPool(const Tarvis::RenderQueryPool* queryPool, std::uint32_t queryFirstIndex,
                        std::uint32_t queryCount) override;
    void writeTimestamp(const Tarvis::RenderQueryPool* queryPool, std::uint32_t queryIndex) override;

    // Fixed at construction from the creating queue's type, so a test can tell which kind of queue
    // a list came from.
    const Tarvis::RenderCommandListType type;
    // Between begin() and end().
    bool open = false;

private:
    // Shared path for the three push-constant calls: T is the kind of log entry written, and
    // layout is the pointer for that call's bind point, which is still null if no layout was set.
    template <typename T>
    void recordPushConstants(const Tarvis::RenderPipelineLayout* layout, std::uint32_t rangeIndex, const void* data,
                             std::uint32_t offset, std::uint32_t size);

    // One layout per bind point, kept apart because a list may have compute, graphics and
    // raytracing layouts bound at once. Each stays null until its layout call and is held by
    // pointer only, so the layout object must outlive its use here.
    const Tarvis::RenderPipelineLayout* computeLayout_ = nullptr;
    const Tarvis::RenderPipelineLayout* graphicsLayout_ = nullptr;
    const Tarvis::RenderPipelineLayout* raytracingLayout_ = nullptr;
};

} // namespace render_double
