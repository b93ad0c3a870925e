/*
 * Records draw, compute, ray tracing, copy, resolve, acceleration structure and query commands
 * into one Vulkan command buffer behind the RenderCommandList interface. The public overrides
 * share a small set of private helpers: refusal checks that decide whether a call may record
 * anything, per-bind-point push constant and descriptor set binding, and a common attachment clear
 * used by both clear calls. State carried between calls lives in plain fields: the recording flag,
 * the target framebuffer, the open render pass and one active pipeline layout per bind point.
 * Recording calls belong between begin() and end().
 */
#pragma once
// VulkanCommandList: one command pool and one primary command buffer of its
// own. Render passes are opened by the first draw or clear and ended only by
// an operation that cannot run inside one; barriers are built from the
// layouts and stages the textures and buffers track themselves.

#include <cstdint>

#include "rhi/render_command_list.h"
#include "rhi/render_refusals.h"
#include "vulkan_api.h"

namespace Tarvis {

// Forward declarations suffice because the class only holds or returns pointers to these types.
struct VulkanCommandQueue;
struct VulkanDevice;
struct VulkanFramebuffer;
struct VulkanPipelineLayout;

struct VulkanCommandList : RenderCommandList {
    VkCommandBuffer vk = VK_NULL_HANDLE;        // null when creation failed
    VkCommandPool commandPool = VK_NULL_HANDLE; // this list's alone
    VulkanCommandQueue* commandQueue = nullptr;
    const VulkanFramebuffer* targetFramebuffer = nullptr;
    // One layout is kept per bind point, matching the separate compute, graphics and ray tracing
    // setters and the bindPoint argument the private helpers take, so each kind of work has its
    // own layout to bind against.
    const VulkanPipelineLayout* activeComputePipelineLayout = nullptr;
    const VulkanPipelineLayout* activeGraphicsPipelineLayout = nullptr;
    const VulkanPipelineLayout* activeRaytracingPipelineLayout = nullptr;
    // Compared against VK_NULL_HANDLE to tell whether a pass is open; the existing rules leave it
    // open across draws and clears until something that cannot run inside a pass needs it closed.
    VkRenderPass activeRenderPass = VK_NULL_HANDLE; // of the open pass
    bool recording = false;                         // between begin() and end()

    // explicit keeps a bare queue pointer from converting into a command list by accident.
    explicit VulkanCommandList(VulkanCommandQueue* commandQueue);
    ~VulkanCommandList() override;
    // Copying is deleted because the pool and buffer handles belong to one object, and a copy
    // would release them twice. With copying deleted and a user-declared destructor, no move
    // operations are generated either, so a list stays where it was created.
    VulkanCommandList(const VulkanCommandList&) = delete;
    VulkanCommandList& operator=(const VulkanCommandList&) = delete;

    void begin() override;
    void end() override;
    void barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                  std::uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                  std::uint32_t textureBarriersCount) override;
    void dispatch(std::uint32_t threadGroupCountX, std::uint32_t threadGroupCountY,
                  std::uint32_t threadGroupCountZ) override;
    void traceRays(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                   RenderBufferReference shaderBindingTable,
                   const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) override;
    void drawInstanced(std::uint32_t vertexCountPerInstance, std::uint32_t instanceCount,
                       std::uint32_t startVertexLocation, std::uint32_t startInstanceLocation) override;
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
    // Checks only the command buffer handle, so a list whose buffer was never created reports
    // invalid and callers can test this before recording.
    bool isValid() const override { return vk != VK_NULL_HANDLE; }

private:
    // Const accessor for the owning device, usable from the const refusal checks.
    VulkanDevice* device() const;
    // Prints why the call may not be recorded, if anything forbids it; true
    // when the call must record nothing. The list's own state comes first.
    bool refused(const char* operation, RenderRefusal refusal = {}) const;
    // Refusal variant that also checks the pipeline layout an operation depends on, used before
    // work that binds push constants or descriptor sets against a layout.
    bool refusedLayout(const char* operation, const VulkanPipelineLayout* layout) const;
    // Refusal variant for operations that need a target framebuffer, such as clears and draws that
    // open a render pass.
    bool refusedWithoutFramebuffer(const char* operation) const;
    // Not recording, with no pass, framebuffer or pipeline layout; records nothing.
    void forgetRecordingState();
    void checkActiveRenderPass();
    void endActiveRenderPass();
    // Takes the layout and bind point explicitly, repeating the public push constant parameters,
    // so the compute, graphics and ray tracing setters can share one body while each supplies its
    // own active layout.
    void setPushConstants(const VulkanPipelineLayout* layout, VkPipelineBindPoint bindPoint, std::uint32_t rangeIndex,
                          const void* data, std::uint32_t offset, std::uint32_t size);
    // Same pattern as setPushConstants: the layout and bind point come from the caller, so the
    // three descriptor set setters differ only in which active layout and bind point they pass.
    void bindDescriptorSet(const VulkanPipelineLayout* layout, VkPipelineBindPoint bindPoint,
                           RenderDescriptorSet* descriptorSet, std::uint32_t setIndex);
    // Shared by clearColor and clearDepth: each fills a VkClearAttachment, whose aspect mask and
    // clear value distinguish colour from depth and stencil, and forwards its rectangle list and
    // count unchanged.
    void clearAttachment(const VkClearAttachment& attachment, const RenderRect* clearRects,
                         std::uint32_t clearRectsCount, bool depthRects);
};

} // namespace Tarvis
