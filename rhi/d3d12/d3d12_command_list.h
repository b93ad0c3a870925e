/*
 * Declares the Direct3D 12 command list, which records render-interface calls into its own
 * allocator and graphics command list. It keeps the last framebuffer, layouts, pipeline, topology
 * and stencil reference of the current recording so that repeated settings can be compared against
 * them. D3D12CommandQueue::createCommandList builds it with the queue itself. executeCommandLists
 * refuses any list whose recording flag is still set, so each recording must be closed with end()
 * before it is submitted. The optional interfaces 1 and 4 sit beside the base list. Private
 * helpers take the public call's name so that refusals can say which operation was turned down.
 */
#pragma once
// D3D12CommandList: one command allocator and one graphics command list of
// its own. Resource states follow from the layouts, stages and accesses of
// barriers; topology, stencil reference and descriptor heaps are set only
// when they change within a recording; programmable sample positions are
// set only around the work on multisampled depth textures that needs them,
// and only where the device offers them.

#include <cstdint>

#include "d3d12_api.h"
#include "d3d12_raytracing_api.h"
#include "rhi/render_command_list.h"
#include "rhi/render_refusals.h"

namespace Tarvis {

struct D3D12CommandQueue;
struct D3D12Device;
struct D3D12Framebuffer;
struct D3D12GraphicsPipeline;
struct D3D12PipelineLayout;
struct D3D12Texture;

// One side of a texture copy as Direct3D 12 takes it; an empty location for
// an unknown type.
D3D12_TEXTURE_COPY_LOCATION d3d12TextureCopyLocation(const RenderTextureCopyLocation& location);

struct D3D12CommandList : RenderCommandList {
    // The queue passes d3d.get() to ExecuteCommandLists, and isValid tests it, so a list whose
    // creation failed reports itself invalid.
    D3D12Ref<ID3D12GraphicsCommandList> d3d;   // null when creation failed
    D3D12Ref<ID3D12GraphicsCommandList1> d3d1; // null where the runtime lacks it
    D3D12Ref<ID3D12GraphicsCommandList4> d3d4; // ray tracing; null where the runtime lacks it
    D3D12Ref<ID3D12CommandAllocator> allocator;
    // Comes from the constructor argument; createCommandList passes the queue that creates the
    // list.
    D3D12CommandQueue* commandQueue = nullptr;
    // DIRECT until set. d3d12CommandListType maps it to a native type and yields nothing for an
    // unknown value.
    RenderCommandListType type = RenderCommandListType::DIRECT;
    // The framebuffer, layouts and pipeline last bound in the current recording. They are held as
    // raw const pointers.
    const D3D12Framebuffer* targetFramebuffer = nullptr;
    const D3D12PipelineLayout* activeComputePipelineLayout = nullptr;
    const D3D12PipelineLayout* activeGraphicsPipelineLayout = nullptr;
    const D3D12GraphicsPipeline* activeGraphicsPipeline = nullptr;
    // UNDEFINED until a topology is recorded in the recording.
    D3D_PRIMITIVE_TOPOLOGY activeTopology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
    std::uint32_t activeStencilReference = 0;
    bool descriptorHeapsSet = false;
    // These two flags track whether programmable sample positions are currently applied, so they
    // can be reset once the multisampled depth work that needed them is done.
    bool framebufferPositionsApplied = false;
    bool customSamplePositions = false;
    // executeCommandLists refuses a submission while this is true for any of its lists.
    bool recording = false; // between begin() and end()

    // Explicit, so a queue pointer never converts silently into a list.
    explicit D3D12CommandList(D3D12CommandQueue* commandQueue);
    // Copying is deleted, so one native allocator and list never belong to two wrappers.
    D3D12CommandList(const D3D12CommandList&) = delete;
    D3D12CommandList& operator=(const D3D12CommandList&) = delete;

    // Each recording must run from begin() to end() before the list is submitted.
    void begin() override;
    void end() override;
    // One stages value covers every barrier in both arrays; each count belongs to the array beside
    // it.
    void barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                  std::uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                  std::uint32_t textureBarriersCount) override;
    void dispatch(std::uint32_t threadGroupCountX, std::uint32_t threadGroupCountY,
                  std::uint32_t threadGroupCountZ) override;
    // Ray-tracing calls depend on d3d4, which is null where the runtime lacks the interface.
    void traceRays(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                   RenderBufferReference shaderBindingTable,
                   const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) override;
    void drawInstanced(std::uint32_t vertexCountPerInstance, std::uint32_t instanceCount,
                       std::uint32_t startVertexLocation, std::uint32_t startInstanceLocation) override;
    // baseVertexLocation is signed because Direct3D 12 adds it to each index, so a negative value
    // can reach vertices below the base.
    void drawIndexedInstanced(std::uint32_t indexCountPerInstance, std::uint32_t instanceCount,
                              std::uint32_t startIndexLocation, std::int32_t baseVertexLocation,
                              std::uint32_t startInstanceLocation) override;
    void setPipeline(const RenderPipeline* pipeline) override;
    void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setComputePushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                 std::uint32_t size) override;
    void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) override;
    void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setGraphicsPushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                  std::uint32_t size) override;
    void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) override;
    void setGraphicsRootDescriptor(RenderBufferReference bufferReference, std::uint32_t rootDescriptorIndex) override;
    void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setRaytracingPushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                    std::uint32_t size) override;
    void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) override;
    void setIndexBuffer(const RenderIndexBufferView* view) override;
    void setVertexBuffers(std::uint32_t startSlot, const RenderVertexBufferView* views, std::uint32_t viewCount,
                          const RenderInputSlot* inputSlots) override;
    void setViewports(const RenderViewport* viewports, std::uint32_t count) override;
    void setScissors(const RenderRect* scissorRects, std::uint32_t count) override;
    void setFramebuffer(const RenderFramebuffer* framebuffer) override;
    void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) override;
    void clearColor(std::uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                    std::uint32_t clearRectsCount) override;
    void clearDepth(bool clearDepth, bool clearStencil, float depthValue, std::uint32_t stencilValue,
                    const RenderRect* clearRects, std::uint32_t clearRectsCount) override;
    void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                          std::uint64_t size) override;
    void copyTextureRegion(const RenderTextureCopyLocation& dstLocation, const RenderTextureCopyLocation& srcLocation,
                           std::uint32_t dstX, std::uint32_t dstY, std::uint32_t dstZ,
                           const RenderBox* srcBox) override;
    void copyBuffer(RenderBuffer* dstBuffer, RenderBuffer* srcBuffer) override;
    void copyTexture(RenderTexture* dstTexture, RenderTexture* srcTexture) override;
    void resolveTexture(RenderTexture* dstTexture, RenderTexture* srcTexture) override;
    // d3d12ResolveMode turns any mode other than MIN or MAX into AVERAGE.
    void resolveTextureRegion(RenderTexture* dstTexture, std::uint32_t dstX, std::uint32_t dstY,
                              RenderTexture* srcTexture, const RenderRect* srcRect,
                              RenderResolveMode resolveMode) override;
    void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                            RenderBufferReference scratchBuffer,
                            const RenderBottomLevelASBuildInfo& buildInfo) override;
    void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                         RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                         const RenderTopLevelASBuildInfo& buildInfo) override;
    void discardTexture(RenderTexture* texture) override;
    void resetQueryPool(const RenderQueryPool* queryPool, std::uint32_t queryFirstIndex,
                        std::uint32_t queryCount) override;
    void writeTimestamp(const RenderQueryPool* queryPool, std::uint32_t queryIndex) override;
    // Only the base list counts here; a missing d3d1 or d3d4 leaves the list valid.
    bool isValid() const override { return static_cast<bool>(d3d); }

    // Binds the device's shader-visible heaps once per recording.
    void setDescriptorHeaps();

private:
    D3D12Device* device() const;
    // One line when the list has no ray-tracing interface.
    bool refusedWithoutRaytracing(const char* operation) const;
    // The refusal defaults to empty. Its subject and problem pair is the form that
    // printRenderRefusal prints.
    bool refused(const char* operation, RenderRefusal refusal = {}) const;
    bool refusedLayout(const char* operation, const D3D12PipelineLayout* layout) const;
    bool refusedWithoutFramebuffer(const char* operation) const;
    void forgetRecordingState();
    void prepareDraw();
    void applyFramebufferSamplePositions();
    void setSamplePositions(const D3D12Texture* texture);
    void resetSamplePositions();
    // The bool chooses the graphics side; operation names the public call in any refusal message.
    void setPushConstants(bool graphics, const char* operation, std::uint32_t rangeIndex, const void* data,
                          std::uint32_t offset, std::uint32_t size);
    void bindDescriptorSet(bool graphics, const char* operation, RenderDescriptorSet* descriptorSet,
                           std::uint32_t setIndex);
};

} // namespace Tarvis
