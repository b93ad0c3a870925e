/*
 * Records commands into one primary command buffer taken from a pool of its own, on the queue
 * family of its queue's type. Every command first passes through refused. It prints and drops the
 * call when there is no command buffer, when the list is not between begin and end, or when the
 * shared argument checks fail. A render pass is begun lazily, by the first draw or clear after
 * setFramebuffer. Barriers, copies, builds and framebuffer changes close an open pass first.
 * Barriers read and update the last stages and layout kept on each buffer and texture. Temporary
 * arrays come from per-thread scratch vectors.
 */
#include "vulkan_command_list.h"

#include <algorithm>
#include <vector>

#include "rhi/render_raytracing_records.h"
#include "rhi/render_refusals.h"
#include "vulkan_acceleration_structure.h"
#include "vulkan_buffer.h"
#include "vulkan_command_queue.h"
#include "vulkan_command_translate.h"
#include "vulkan_descriptor_set.h"
#include "vulkan_device.h"
#include "vulkan_framebuffer.h"
#include "vulkan_pipeline.h"
#include "vulkan_pipeline_layout.h"
#include "vulkan_query_pool.h"
#include "vulkan_raytracing_records.h"
#include "vulkan_texture.h"
#include "vulkan_translate.h"

namespace Tarvis {

namespace {

// Recording allocates only while these grow: one set per recording thread,
// cleared at the start of each use and freed when the thread ends.
struct RecordingScratch {
    // The barrier records of a single barriers call, built from the caller's buffer and texture
    // barriers.
    std::vector<VkBufferMemoryBarrier> bufferBarriers;
    std::vector<VkImageMemoryBarrier> imageBarriers;
    // vertexBuffers and vertexOffsets are parallel arrays: entry i of each comes from view i.
    std::vector<VkBuffer> vertexBuffers;
    std::vector<VkDeviceSize> vertexOffsets;
    std::vector<VkViewport> viewports;
    std::vector<VkRect2D> scissors;
    // Colour and depth clears use separate arrays.
    std::vector<VkClearRect> colorClearRects;
    std::vector<VkClearRect> depthClearRects;
    std::vector<VkImageCopy> imageCopies;
    // One range per mesh of a bottom-level build, filled by vulkanBottomLevelBuildRanges.
    std::vector<VkAccelerationStructureBuildRangeInfoKHR> buildRanges;
};

// Each thread has its own arrays, so lists recorded on different threads never share them. clear
// keeps a vector's capacity, so later calls of the same or smaller size do not allocate.
RecordingScratch& scratch() {
    thread_local RecordingScratch arrays;
    return arrays;
}

VkImageAspectFlags aspectOf(const VulkanTexture* texture) { return vulkanTextureAspect(texture->desc); }

// Each dimension halves per level and is never below 1. A 100×40×1 texture at mip 3 gives 12×5×1,
// and at mip 6 gives 1×1×1.
VkExtent3D mipExtent(const RenderTextureDescription& description, std::uint32_t mipLevel) {
    return {std::max(description.width >> mipLevel, 1u), std::max(description.height >> mipLevel, 1u),
            std::max(description.depth >> mipLevel, 1u)};
}

// The offset is the rectangle's left-top corner. Its size comes from the shared width and height
// helpers, cast to unsigned.
VkRect2D toVkRect(const RenderRect& rect) {
    VkRect2D result{};
    result.offset = {rect.left, rect.top};
    result.extent = {static_cast<std::uint32_t>(RenderRectWidth(rect)),
                     static_cast<std::uint32_t>(RenderRectHeight(rect))};
    return result;
}

VkViewport toVkViewport(const RenderViewport& viewport) {
    VkViewport result{};
    result.x = viewport.x;
    result.y = viewport.y;
    result.width = viewport.width;
    result.height = viewport.height;
    result.minDepth = viewport.minDepth;
    result.maxDepth = viewport.maxDepth;
    return result;
}

// A null buffer gives VK_NULL_HANDLE instead of being dereferenced.
VkBuffer bufferHandle(const RenderBuffer* buffer) {
    return buffer != nullptr ? static_cast<const VulkanBuffer*>(buffer)->vk : VK_NULL_HANDLE;
}

} // namespace

// The pool allows its buffers to be reset one by one; without that flag, the vkResetCommandBuffer
// in begin is not allowed. The pool belongs to the family of the queue's type, so the list is
// submitted to queues of that family.
VulkanCommandList::VulkanCommandList(VulkanCommandQueue* commandQueue) : commandQueue(commandQueue) {
    VkCommandPoolCreateInfo poolInfo =
        vulkanRecord<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = vulkanQueueFamilyOf(device(), commandQueue->type);
    VkResult result = vkCreateCommandPool(device()->vk, &poolInfo, nullptr, &commandPool);
    if (result != VK_SUCCESS) {
        commandPool = VK_NULL_HANDLE;
        printVulkanError("vkCreateCommandPool", result);
        // Without a pool no command buffer is allocated.
        return;
    }

    VkCommandBufferAllocateInfo allocateInfo =
        vulkanRecord<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocateInfo.commandPool = commandPool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    result = vkAllocateCommandBuffers(device()->vk, &allocateInfo, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkAllocateCommandBuffers", result);
    }
}

// The command buffer is freed before its pool is destroyed, and each handle is released only if it
// was made.
VulkanCommandList::~VulkanCommandList() {
    if (vk != VK_NULL_HANDLE) vkFreeCommandBuffers(device()->vk, commandPool, 1, &vk);
    if (commandPool != VK_NULL_HANDLE) vkDestroyCommandPool(device()->vk, commandPool, nullptr);
}

// The device is reached through the queue, so the queue must outlive the list.
VulkanDevice* VulkanCommandList::device() const { return commandQueue->device; }

// The list's own state outranks the argument check. With no command buffer, or outside begin and
// end, that problem is printed instead of the one passed in. An empty refusal on a usable list
// returns false and lets the call go ahead.
bool VulkanCommandList::refused(const char* operation, RenderRefusal refusal) const {
    if (vk == VK_NULL_HANDLE) {
        refusal = {"the list", "holds no command buffer"};
    } else if (!recording) {
        refusal = {"the list", "is not recording"};
    }
    if (!refusal) return false;
    printRenderRefusal(operation, refusal.subject, refusal.problem);
    return true;
}

// A null layout means the matching set…PipelineLayout call has not been made since the last begin;
// the printed refusal has no subject.
bool VulkanCommandList::refusedLayout(const char* operation, const VulkanPipelineLayout* layout) const {
    return refused(operation, layout == nullptr ? RenderRefusal{nullptr, "no pipeline layout of its kind is set"}
                                                : RenderRefusal{});
}

// Draws and clears need a framebuffer chosen by setFramebuffer since the last begin.
bool VulkanCommandList::refusedWithoutFramebuffer(const char* operation) const {
    return refused(operation, targetFramebuffer == nullptr ? RenderRefusal{nullptr, "no framebuffer is selected"}
                                                           : RenderRefusal{});
}

// begin does not go through refused, because it is the call that starts recording.
void VulkanCommandList::begin() {
    if (vk == VK_NULL_HANDLE) {
        printRenderRefusal("begin", "the list", "holds no command buffer");
        return;
    }
    // The reset drops whatever an unfinished recording left behind.
    forgetRecordingState();
    vkResetCommandBuffer(vk, 0);
    VkCommandBufferBeginInfo beginInfo =
        vulkanRecord<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    // The buffer is submitted once before the next begin resets it.
    beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    const VkResult result = vkBeginCommandBuffer(vk, &beginInfo);
    // If begin fails, recording stays false, and every later call is refused until a begin
    // succeeds.
    if (result != VK_SUCCESS) {
        printVulkanError("vkBeginCommandBuffer", result);
        return;
    }
    recording = true;
}

void VulkanCommandList::end() {
    if (refused("end")) return;
    // An open render pass has to be closed before the command buffer can end.
    endActiveRenderPass();
    // A failed end leaves the buffer unusable until the next begin, so the
    // list stops recording either way.
    forgetRecordingState();
    const VkResult result = vkEndCommandBuffer(vk);
    if (result != VK_SUCCESS) printVulkanError("vkEndCommandBuffer", result);
}

void VulkanCommandList::forgetRecordingState() {
    recording = false;
    activeRenderPass = VK_NULL_HANDLE;
    targetFramebuffer = nullptr;
    activeComputePipelineLayout = nullptr;
    activeGraphicsPipelineLayout = nullptr;
    activeRaytracingPipelineLayout = nullptr;
}

// Begins a pass lazily, on the first draw or clear after a framebuffer is chosen. If a pass is
// already open, or no framebuffer is chosen, nothing happens. The render area covers the whole
// framebuffer.
void VulkanCommandList::checkActiveRenderPass() {
    if (activeRenderPass != VK_NULL_HANDLE || targetFramebuffer == nullptr) return;
    VkRenderPassBeginInfo beginInfo = vulkanRecord<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    beginInfo.renderPass = targetFramebuffer->renderPass;
    beginInfo.framebuffer = targetFramebuffer->vk;
    beginInfo.renderArea.offset = {0, 0};
    beginInfo.renderArea.extent = {targetFramebuffer->width, targetFramebuffer->height};
    vkCmdBeginRenderPass(vk, &beginInfo, VK_SUBPASS_CONTENTS_INLINE);
    // Remembered so later calls know a pass is open; endActiveRenderPass and forgetRecordingState
    // clear it.
    activeRenderPass = targetFramebuffer->renderPass;
}

void VulkanCommandList::endActiveRenderPass() {
    // Does nothing when no pass is open, so callers close a pass without checking first.
    if (activeRenderPass == VK_NULL_HANDLE) return;
    vkCmdEndRenderPass(vk);
    activeRenderPass = VK_NULL_HANDLE;
}

// Each resource's last recorded stages join the source stages, and the given stages become its new
// ones, so stages chain from one barrier to the next. A resource never barriered holds NONE and
// adds no source stages of its own.
void VulkanCommandList::barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                                 std::uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                                 std::uint32_t textureBarriersCount) {
    if (refused("barriers",
                RenderBarriersRefusal(bufferBarriers, bufferBarriersCount, textureBarriers, textureBarriersCount))) {
        return;
    }
    // An empty call records nothing and leaves an open pass open.
    if (bufferBarriersCount == 0 && textureBarriersCount == 0) return;
    // The barrier is recorded outside the render pass, so an open one is closed first.
    endActiveRenderPass();

    const RenderDeviceCapabilities& capabilities = device()->capabilities;
    auto stageMask = [&](RenderBarrierStages of) {
        return toVkPipelineStages(of, capabilities.geometryShader, capabilities.raytracing);
    };
    // Adding BOTTOM_OF_PIPE keeps the destination mask non-zero even when stages maps to no bits.
    // TOP_OF_PIPE does the same for the source mask below; Vulkan rejects an empty stage mask.
    const VkPipelineStageFlags dstStages = stageMask(stages) | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    VkPipelineStageFlags srcStages = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    // Every barrier covers all reads and writes on both sides, so no access type has to be tracked
    // per resource.
    constexpr VkAccessFlags kAllMemory = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;

    RecordingScratch& arrays = scratch();
    arrays.bufferBarriers.clear();
    arrays.imageBarriers.clear();

    for (std::uint32_t i = 0; i < bufferBarriersCount; i++) {
        auto* buffer = static_cast<VulkanBuffer*>(bufferBarriers[i].buffer);
        VkBufferMemoryBarrier barrier = vulkanRecord<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
        barrier.srcAccessMask = kAllMemory;
        barrier.dstAccessMask = kAllMemory;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.buffer = buffer->vk;
        // The whole buffer is covered, from offset 0 to its created size.
        barrier.offset = 0;
        barrier.size = buffer->desc.size;
        arrays.bufferBarriers.push_back(barrier);
        srcStages |= stageMask(buffer->barrierStages);
        // Updated only after its old stages were read into srcStages, so the next barrier on this
        // buffer waits on the stages given here.
        buffer->barrierStages = stages;
    }

    for (std::uint32_t i = 0; i < textureBarriersCount; i++) {
        auto* texture = static_cast<VulkanTexture*>(textureBarriers[i].texture);
        VkImageMemoryBarrier barrier = vulkanRecord<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
        barrier.srcAccessMask = kAllMemory;
        barrier.dstAccessMask = kAllMemory;
        // The old layout is the one kept on the texture, and the requested layout replaces it
        // below, so callers never state the old layout themselves.
        barrier.oldLayout = toVkImageLayout(texture->textureLayout);
        barrier.newLayout = toVkImageLayout(textureBarriers[i].layout);
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = texture->vk;
        // All mip levels and all array layers of the texture change layout together.
        barrier.subresourceRange = {aspectOf(texture), 0, texture->desc.mipLevels, 0, texture->desc.arraySize};
        arrays.imageBarriers.push_back(barrier);
        srcStages |= stageMask(texture->barrierStages);
        texture->textureLayout = textureBarriers[i].layout;
        texture->barrierStages = stages;
    }

    vkCmdPipelineBarrier(vk, srcStages, dstStages, 0, 0, nullptr,
                         static_cast<std::uint32_t>(arrays.bufferBarriers.size()), arrays.bufferBarriers.data(),
                         static_cast<std::uint32_t>(arrays.imageBarriers.size()), arrays.imageBarriers.data());
}

void VulkanCommandList::dispatch(std::uint32_t threadGroupCountX, std::uint32_t threadGroupCountY,
                                 std::uint32_t threadGroupCountZ) {
    // Only a recording list is required; no pipeline or layout is checked here.
    if (refused("dispatch")) return;
    vkCmdDispatch(vk, threadGroupCountX, threadGroupCountY, threadGroupCountZ);
}

void VulkanCommandList::traceRays(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                                  RenderBufferReference shaderBindingTable,
                                  const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) {
    // Only the binding table buffer is checked. Every region's start is worked out from the
    // table's base address and that group's own info.
    if (refused("traceRays", RenderObjectRefusal("the shader binding table", shaderBindingTable.buffer))) return;
    const std::uint64_t base = RenderBufferReferenceAddress(shaderBindingTable);
    auto region = [&](const RenderShaderBindingGroupInfo& info) {
        VkStridedDeviceAddressRegionKHR result{};
        result.deviceAddress = RenderShaderBindingRegionStart(base, info);
        result.stride = info.stride;
        result.size = info.size;
        return result;
    };
    VkStridedDeviceAddressRegionKHR rayGen = region(shaderBindingGroupsInfo.rayGen);
    // Vulkan takes exactly one ray-generation record.
    rayGen.size = rayGen.stride;
    // The miss, hit and callable regions keep the stride and size the caller gave.
    const VkStridedDeviceAddressRegionKHR miss = region(shaderBindingGroupsInfo.miss);
    const VkStridedDeviceAddressRegionKHR hitGroup = region(shaderBindingGroupsInfo.hitGroup);
    const VkStridedDeviceAddressRegionKHR callable = region(shaderBindingGroupsInfo.callable);
    vkCmdTraceRaysKHR(vk, &rayGen, &miss, &hitGroup, &callable, width, height, depth);
}

void VulkanCommandList::drawInstanced(std::uint32_t vertexCountPerInstance, std::uint32_t instanceCount,
                                      std::uint32_t startVertexLocation, std::uint32_t startInstanceLocation) {
    if (refusedWithoutFramebuffer("drawInstanced")) return;
    // A draw opens the pass if needed, so the first draw after setFramebuffer is also the one that
    // starts the pass.
    checkActiveRenderPass();
    vkCmdDraw(vk, vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
}

void VulkanCommandList::drawIndexedInstanced(std::uint32_t indexCountPerInstance, std::uint32_t instanceCount,
                                             std::uint32_t startIndexLocation, std::int32_t baseVertexLocation,
                                             std::uint32_t startInstanceLocation) {
    if (refusedWithoutFramebuffer("drawIndexedInstanced")) return;
    checkActiveRenderPass();
    vkCmdDrawIndexed(vk, indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                     startInstanceLocation);
}

// The kind picks both the bind point and the concrete pipeline type. A kind not listed binds
// nothing and prints nothing.
void VulkanCommandList::setPipeline(const RenderPipeline* pipeline) {
    const auto* vulkanPipeline = static_cast<const VulkanPipeline*>(pipeline);
    // The cast above is used only after this check has passed.
    if (refused("setPipeline", RenderObjectRefusal("the pipeline", pipeline))) return;
    switch (vulkanPipeline->kind) {
    case RenderPipelineKind::COMPUTE:
        vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_COMPUTE,
                          static_cast<const VulkanComputePipeline*>(vulkanPipeline)->vk);
        break;
    case RenderPipelineKind::GRAPHICS:
        vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_GRAPHICS,
                          static_cast<const VulkanGraphicsPipeline*>(vulkanPipeline)->vk);
        break;
    case RenderPipelineKind::RAYTRACING:
        vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR,
                          static_cast<const VulkanRaytracingPipeline*>(vulkanPipeline)->vk);
        break;
    default:
        break;
    }
}

// Shared by the three push-constant setters. The bind point chooses both the operation name
// printed on refusal and the stages passed to Vulkan.
void VulkanCommandList::setPushConstants(const VulkanPipelineLayout* layout, VkPipelineBindPoint bindPoint,
                                         std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                         std::uint32_t size) {
    const char* operation = bindPoint == VK_PIPELINE_BIND_POINT_COMPUTE    ? "setComputePushConstants"
                            : bindPoint == VK_PIPELINE_BIND_POINT_GRAPHICS ? "setGraphicsPushConstants"
                                                                           : "setRaytracingPushConstants";
    // The layout check comes before the index check, because the index check reads the layout.
    if (refusedLayout(operation, layout)) return;
    if (refused(operation, rangeIndex >= layout->pushConstantRanges.size()
                               ? RenderRefusal{"the range index", "is outside the layout's push-constant ranges"}
                               : RenderRefusal{})) {
        return;
    }
    const VkPushConstantRange& range = layout->pushConstantRanges[rangeIndex];
    if (refused(operation, RenderPushConstantsRefusal(range.size, data, offset, size))) return;
    // offset is relative to the chosen range, and a size of 0 pushes the whole range. A range at
    // offset 16 of size 32, pushed with offset 0 and size 0, writes bytes 16 to 47.
    vkCmdPushConstants(vk, layout->vk, vulkanPushConstantStages(range.stageFlags, bindPoint), range.offset + offset,
                       size != 0 ? size : range.size, data);
}

// Binds one set at setIndex, with no dynamic offsets. The index must name one of the layout's set
// layouts.
void VulkanCommandList::bindDescriptorSet(const VulkanPipelineLayout* layout, VkPipelineBindPoint bindPoint,
                                          RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    const char* operation = bindPoint == VK_PIPELINE_BIND_POINT_COMPUTE    ? "setComputeDescriptorSet"
                            : bindPoint == VK_PIPELINE_BIND_POINT_GRAPHICS ? "setGraphicsDescriptorSet"
                                                                           : "setRaytracingDescriptorSet";
    // The layout is checked first, then the set; the index check afterwards reads the layout.
    if (refusedLayout(operation, layout) || refused(operation, RenderObjectRefusal("the set", descriptorSet))) return;
    if (refused(operation, setIndex >= layout->descriptorSetLayouts.size()
                               ? RenderRefusal{"the set index", "is outside the layout's sets"}
                               : RenderRefusal{})) {
        return;
    }
    const VkDescriptorSet set = static_cast<const VulkanDescriptorSet*>(descriptorSet)->vk;
    vkCmdBindDescriptorSets(vk, bindPoint, layout->vk, setIndex, 1, &set, 0, nullptr);
}

// The layout is only remembered; nothing is recorded until push constants or descriptor sets use
// it. The graphics and ray-tracing setters below work the same way.
void VulkanCommandList::setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    if (refused("setComputePipelineLayout", RenderObjectRefusal("the pipeline layout", pipelineLayout))) return;
    activeComputePipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setComputePushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                                std::uint32_t size) {
    setPushConstants(activeComputePipelineLayout, VK_PIPELINE_BIND_POINT_COMPUTE, rangeIndex, data, offset, size);
}

void VulkanCommandList::setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    bindDescriptorSet(activeComputePipelineLayout, VK_PIPELINE_BIND_POINT_COMPUTE, descriptorSet, setIndex);
}

void VulkanCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    if (refused("setGraphicsPipelineLayout", RenderObjectRefusal("the pipeline layout", pipelineLayout))) return;
    activeGraphicsPipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setGraphicsPushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                                 std::uint32_t size) {
    setPushConstants(activeGraphicsPipelineLayout, VK_PIPELINE_BIND_POINT_GRAPHICS, rangeIndex, data, offset, size);
}

void VulkanCommandList::setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    bindDescriptorSet(activeGraphicsPipelineLayout, VK_PIPELINE_BIND_POINT_GRAPHICS, descriptorSet, setIndex);
}

// Root descriptors are a Direct3D 12 notion.
void VulkanCommandList::setGraphicsRootDescriptor(RenderBufferReference, std::uint32_t) {}

void VulkanCommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    if (refused("setRaytracingPipelineLayout", RenderObjectRefusal("the pipeline layout", pipelineLayout))) return;
    activeRaytracingPipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setRaytracingPushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                                   std::uint32_t size) {
    setPushConstants(activeRaytracingPipelineLayout, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, rangeIndex, data, offset,
                     size);
}

void VulkanCommandList::setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    bindDescriptorSet(activeRaytracingPipelineLayout, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, descriptorSet, setIndex);
}

// A null view passes the check and binds nothing, leaving any earlier index buffer bound.
void VulkanCommandList::setIndexBuffer(const RenderIndexBufferView* view) {
    if (refused("setIndexBuffer",
                view != nullptr ? RenderIndexBufferViewRefusal(*view, device()->capabilities) : RenderRefusal{})) {
        return;
    }
    if (view == nullptr) return;
    vkCmdBindIndexBuffer(vk, bufferHandle(view->bufferReference.buffer), view->bufferReference.offset,
                         toVkIndexType(view->format));
}

void VulkanCommandList::setVertexBuffers(std::uint32_t startSlot, const RenderVertexBufferView* views,
                                         std::uint32_t viewCount, const RenderInputSlot* inputSlots) {
    if (refused("setVertexBuffers", RenderVertexBuffersRefusal(startSlot, views, viewCount, inputSlots))) return;
    if (viewCount == 0) return;
    RecordingScratch& arrays = scratch();
    arrays.vertexBuffers.clear();
    arrays.vertexOffsets.clear();
    for (std::uint32_t i = 0; i < viewCount; i++) {
        const RenderBufferReference& reference = views[i].bufferReference;
        VkBuffer buffer = bufferHandle(reference.buffer);
        // On a device without null-descriptor support, an empty slot binds the device's
        // nullDescriptorBuffer instead. With support, the null handle is passed on as it is.
        if (reference.buffer == nullptr && !device()->nullDescriptorSupported) {
            buffer = bufferHandle(device()->nullDescriptorBuffer.get());
        }
        arrays.vertexBuffers.push_back(buffer);
        arrays.vertexOffsets.push_back(reference.offset);
    }
    vkCmdBindVertexBuffers(vk, startSlot, viewCount, arrays.vertexBuffers.data(), arrays.vertexOffsets.data());
}

void VulkanCommandList::setViewports(const RenderViewport* viewports, std::uint32_t count) {
    // toSet is both the number of records read and the number set, as RenderViewportCountToSet
    // gives it for count.
    const std::uint32_t toSet = RenderViewportCountToSet(count);
    // Even a count of 0 reads the first record.
    if (refused("setViewports", RenderArrayRefusal("the viewports", viewports, toSet))) return;
    RecordingScratch& arrays = scratch();
    arrays.viewports.clear();
    for (std::uint32_t i = 0; i < toSet; i++)
        arrays.viewports.push_back(toVkViewport(viewports[i]));
    // Viewports are always set from index 0.
    vkCmdSetViewport(vk, 0, toSet, arrays.viewports.data());
}

void VulkanCommandList::setScissors(const RenderRect* scissorRects, std::uint32_t count) {
    // Scissors follow the same count rule as viewports, so the two counts match for the same count
    // argument.
    const std::uint32_t toSet = RenderViewportCountToSet(count);
    if (refused("setScissors", RenderArrayRefusal("the scissor rectangles", scissorRects, toSet))) return;
    RecordingScratch& arrays = scratch();
    arrays.scissors.clear();
    for (std::uint32_t i = 0; i < toSet; i++)
        arrays.scissors.push_back(toVkRect(scissorRects[i]));
    vkCmdSetScissor(vk, 0, toSet, arrays.scissors.data());
}

// A null framebuffer is allowed and clears the target. The old pass is closed either way, so the
// next draw begins a new pass on the new framebuffer.
void VulkanCommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
    if (refused("setFramebuffer", RenderOptionalObjectRefusal("the framebuffer", framebuffer))) return;
    endActiveRenderPass();
    targetFramebuffer = static_cast<const VulkanFramebuffer*>(framebuffer);
}

void VulkanCommandList::setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) {
    if (refused("setDepthBias")) return;
    vkCmdSetDepthBias(vk, depthBias, depthBiasClamp, slopeScaledDepthBias);
}

// vkCmdClearAttachments works inside a render pass, so one is opened if needed. Without rectangles
// the whole framebuffer is cleared. Every rectangle clears array layer 0 only.
void VulkanCommandList::clearAttachment(const VkClearAttachment& attachment, const RenderRect* clearRects,
                                        std::uint32_t clearRectsCount, bool depthRects) {
    checkActiveRenderPass();
    RecordingScratch& arrays = scratch();
    std::vector<VkClearRect>& rects = depthRects ? arrays.depthClearRects : arrays.colorClearRects;
    rects.clear();
    VkClearRect rect{};
    rect.baseArrayLayer = 0;
    rect.layerCount = 1;
    if (clearRects == nullptr || clearRectsCount == 0) {
        rect.rect.offset = {0, 0};
        // Both callers have already required a framebuffer, so the zero extent is not reached from
        // them.
        rect.rect.extent = targetFramebuffer != nullptr
                               ? VkExtent2D{targetFramebuffer->width, targetFramebuffer->height}
                               : VkExtent2D{0, 0};
        rects.push_back(rect);
    } else {
        for (std::uint32_t i = 0; i < clearRectsCount; i++) {
            rect.rect = toVkRect(clearRects[i]);
            rects.push_back(rect);
        }
    }
    vkCmdClearAttachments(vk, 1, &attachment, static_cast<std::uint32_t>(rects.size()), rects.data());
}

void VulkanCommandList::clearColor(std::uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                                   std::uint32_t clearRectsCount) {
    // The framebuffer check comes first, because the attachment-index check reads
    // targetFramebuffer.
    if (refusedWithoutFramebuffer("clearColor") ||
        refused("clearColor",
                attachmentIndex >= targetFramebuffer->colorAttachments.size()
                    ? RenderRefusal{"the attachment index", "is outside the framebuffer's colour attachments"}
                    : RenderArrayRefusal("the rectangles", clearRects, clearRectsCount))) {
        return;
    }
    VkClearAttachment attachment{};
    attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    attachment.colorAttachment = attachmentIndex;
    // The colour is written as four floats in red, green, blue, alpha order.
    attachment.clearValue.color.float32[0] = colorValue.r;
    attachment.clearValue.color.float32[1] = colorValue.g;
    attachment.clearValue.color.float32[2] = colorValue.b;
    attachment.clearValue.color.float32[3] = colorValue.a;
    clearAttachment(attachment, clearRects, clearRectsCount, false);
}

void VulkanCommandList::clearDepth(bool clearDepth, bool clearStencil, float depthValue, std::uint32_t stencilValue,
                                   const RenderRect* clearRects, std::uint32_t clearRectsCount) {
    // The checks run in order: framebuffer, then depth attachment and flags, then stencil and
    // rectangles. Each step reads only what the earlier ones have shown to be present.
    if (refusedWithoutFramebuffer("clearDepth") ||
        refused("clearDepth", targetFramebuffer->depthAttachment == nullptr
                                  ? RenderRefusal{"the framebuffer", "has no depth attachment"}
                                  : RenderClearDepthFlagsRefusal(clearDepth, clearStencil)) ||
        refused("clearDepth",
                clearStencil && targetFramebuffer->depthAttachment->desc.format != RenderFormat::D32_FLOAT_S8_UINT
                    ? RenderRefusal{"the depth attachment", "has no stencil"}
                    : RenderArrayRefusal("the rectangles", clearRects, clearRectsCount))) {
        return;
    }
    VkClearAttachment attachment{};
    if (clearDepth) attachment.aspectMask |= VK_IMAGE_ASPECT_DEPTH_BIT;
    if (clearStencil) attachment.aspectMask |= VK_IMAGE_ASPECT_STENCIL_BIT;
    attachment.clearValue.depthStencil.depth = depthValue;
    attachment.clearValue.depthStencil.stencil = stencilValue;
    clearAttachment(attachment, clearRects, clearRectsCount, true);
}

void VulkanCommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                         std::uint64_t size) {
    // Both buffers are checked before either size is read. Each region must then fit inside its
    // own buffer.
    if (refused("copyBufferRegion", RenderObjectRefusal("the destination buffer", dstBuffer.buffer)) ||
        refused("copyBufferRegion", RenderObjectRefusal("the source buffer", srcBuffer.buffer))) {
        return;
    }
    const std::uint64_t dstSize = static_cast<const VulkanBuffer*>(dstBuffer.buffer)->desc.size;
    const std::uint64_t srcSize = static_cast<const VulkanBuffer*>(srcBuffer.buffer)->desc.size;
    if (refused("copyBufferRegion",
                RenderBufferRangeRefusal("the destination region", dstSize, dstBuffer.offset, size)) ||
        refused("copyBufferRegion", RenderBufferRangeRefusal("the source region", srcSize, srcBuffer.offset, size))) {
        return;
    }
    // Copies are recorded outside render passes, so an open one is closed first.
    endActiveRenderPass();
    VkBufferCopy region{};
    region.srcOffset = srcBuffer.offset;
    region.dstOffset = dstBuffer.offset;
    region.size = size;
    vkCmdCopyBuffer(vk, bufferHandle(srcBuffer.buffer), bufferHandle(dstBuffer.buffer), 1, &region);
}

void VulkanCommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                          const RenderTextureCopyLocation& srcLocation, std::uint32_t dstX,
                                          std::uint32_t dstY, std::uint32_t dstZ, const RenderBox* srcBox) {
    if (refused("copyTextureRegion", RenderCopyLocationsRefusal(dstLocation, srcLocation))) return;
    auto* dstTexture = static_cast<VulkanTexture*>(dstLocation.texture);
    // A false value means the source is a placed footprint in a buffer rather than a texture.
    const bool textureSource = srcLocation.type == RenderTextureCopyType::SUBRESOURCE;
    if (refused("copyTextureRegion",
                RenderSubresourceRefusal("the destination subresource", dstTexture->desc,
                                         dstLocation.subresource.mipLevel, dstLocation.subresource.arrayIndex)) ||
        (textureSource && refused("copyTextureRegion",
                                  RenderSubresourceRefusal(
                                      "the source subresource", static_cast<VulkanTexture*>(srcLocation.texture)->desc,
                                      srcLocation.subresource.mipLevel, srcLocation.subresource.arrayIndex)))) {
        return;
    }
    endActiveRenderPass();
    // The destination is a subresource, so the refusals leave a footprint or a texture as the source.
    if (!textureSource) {
        const VkBufferImageCopy region = vulkanFootprintCopyRegion(
            srcLocation.placedFootprint, dstTexture->desc.format, aspectOf(dstTexture),
            dstLocation.subresource.mipLevel, dstLocation.subresource.arrayIndex, dstX, dstY, dstZ);
        vkCmdCopyBufferToImage(vk, bufferHandle(srcLocation.buffer), dstTexture->vk,
                               toVkImageLayout(dstTexture->textureLayout), 1, &region);
        return;
    }

    // An image-to-image copy of one array layer between the two chosen subresources, in the
    // layouts kept on the textures.
    auto* srcTexture = static_cast<VulkanTexture*>(srcLocation.texture);
    VkImageCopy region{};
    region.srcSubresource = {aspectOf(srcTexture), srcLocation.subresource.mipLevel, srcLocation.subresource.arrayIndex,
                             1};
    region.dstSubresource = {aspectOf(dstTexture), dstLocation.subresource.mipLevel, dstLocation.subresource.arrayIndex,
                             1};
    region.dstOffset = {static_cast<std::int32_t>(dstX), static_cast<std::int32_t>(dstY),
                        static_cast<std::int32_t>(dstZ)};
    if (srcBox != nullptr) {
        region.srcOffset = {static_cast<std::int32_t>(srcBox->left), static_cast<std::int32_t>(srcBox->top),
                            static_cast<std::int32_t>(srcBox->front)};
        // For example, a box from left 8 to right 24, top 0 to bottom 4, and front 0 to back 1
        // copies 16×4×1 texels.
        region.extent = {srcBox->right - srcBox->left, srcBox->bottom - srcBox->top, srcBox->back - srcBox->front};
    } else {
        region.srcOffset = {0, 0, 0};
        // Without a box the whole source mip is copied; a 256-wide source at mip 2 copies 64
        // texels across.
        region.extent = mipExtent(srcTexture->desc, srcLocation.subresource.mipLevel);
    }
    vkCmdCopyImage(vk, srcTexture->vk, toVkImageLayout(srcTexture->textureLayout), dstTexture->vk,
                   toVkImageLayout(dstTexture->textureLayout), 1, &region);
}

void VulkanCommandList::copyBuffer(RenderBuffer* dstBuffer, RenderBuffer* srcBuffer) {
    if (refused("copyBuffer", RenderObjectRefusal("the destination buffer", dstBuffer)) ||
        refused("copyBuffer", RenderObjectRefusal("the source buffer", srcBuffer)) ||
        refused("copyBuffer", static_cast<const VulkanBuffer*>(dstBuffer)->desc.size !=
                                      static_cast<const VulkanBuffer*>(srcBuffer)->desc.size
                                  ? RenderRefusal{"the buffers", "differ in size"}
                                  : RenderRefusal{})) {
        return;
    }
    endActiveRenderPass();
    VkBufferCopy region{};
    // The copy starts at offset 0 in both buffers and spans the whole size, which the check above
    // has shown to be equal.
    region.size = static_cast<const VulkanBuffer*>(dstBuffer)->desc.size;
    vkCmdCopyBuffer(vk, bufferHandle(srcBuffer), bufferHandle(dstBuffer), 1, &region);
}

void VulkanCommandList::copyTexture(RenderTexture* dstTexture, RenderTexture* srcTexture) {
    auto* dst = static_cast<VulkanTexture*>(dstTexture);
    auto* src = static_cast<VulkanTexture*>(srcTexture);
    if (refused("copyTexture", RenderObjectRefusal("the destination texture", dstTexture)) ||
        refused("copyTexture", RenderObjectRefusal("the source texture", srcTexture)) ||
        refused("copyTexture", RenderCopyTextureRefusal(dst->desc, src->desc))) {
        return;
    }
    endActiveRenderPass();
    RecordingScratch& arrays = scratch();
    arrays.imageCopies.clear();
    // One region per mip level of the destination, array layer 0 only. Each extent comes from the
    // destination's description, which was checked against the source's above.
    for (std::uint32_t mip = 0; mip < dst->desc.mipLevels; mip++) {
        VkImageCopy region{};
        region.srcSubresource = {aspectOf(src), mip, 0, 1};
        region.dstSubresource = {aspectOf(dst), mip, 0, 1};
        region.extent = mipExtent(dst->desc, mip);
        arrays.imageCopies.push_back(region);
    }
    vkCmdCopyImage(vk, src->vk, toVkImageLayout(src->textureLayout), dst->vk, toVkImageLayout(dst->textureLayout),
                   static_cast<std::uint32_t>(arrays.imageCopies.size()), arrays.imageCopies.data());
}

// Checked here as well, so that a refusal names the call the caller made.
void VulkanCommandList::resolveTexture(RenderTexture* dstTexture, RenderTexture* srcTexture) {
    if (refused("resolveTexture", RenderObjectRefusal("the destination texture", dstTexture)) ||
        refused("resolveTexture", RenderObjectRefusal("the source texture", srcTexture)) ||
        refused("resolveTexture", RenderResolveRefusal(static_cast<VulkanTexture*>(dstTexture)->desc,
                                                       static_cast<VulkanTexture*>(srcTexture)->desc))) {
        return;
    }
    // Passed with no rectangle, so the whole destination size is resolved from the top-left
    // corner.
    resolveTextureRegion(dstTexture, 0, 0, srcTexture, nullptr, RenderResolveMode::AVERAGE);
}

// Vulkan's resolve has one combining rule, so the mode is not used. No pass
// is ended here: the barriers into the resolve layouts have ended it.
void VulkanCommandList::resolveTextureRegion(RenderTexture* dstTexture, std::uint32_t dstX, std::uint32_t dstY,
                                             RenderTexture* srcTexture, const RenderRect* srcRect, RenderResolveMode) {
    auto* dst = static_cast<VulkanTexture*>(dstTexture);
    auto* src = static_cast<VulkanTexture*>(srcTexture);
    if (refused("resolveTextureRegion", RenderObjectRefusal("the destination texture", dstTexture)) ||
        refused("resolveTextureRegion", RenderObjectRefusal("the source texture", srcTexture)) ||
        refused("resolveTextureRegion", RenderResolveRefusal(dst->desc, src->desc))) {
        return;
    }
    // Only mip 0, layer 0 of each texture take part in the resolve.
    VkImageResolve region{};
    region.srcSubresource = {aspectOf(src), 0, 0, 1};
    region.dstSubresource = {aspectOf(dst), 0, 0, 1};
    region.dstOffset = {static_cast<std::int32_t>(dstX), static_cast<std::int32_t>(dstY), 0};
    if (srcRect != nullptr) {
        region.srcOffset = {srcRect->left, srcRect->top, 0};
        // The depth comes from the destination texture in both branches.
        region.extent = {static_cast<std::uint32_t>(RenderRectWidth(*srcRect)),
                         static_cast<std::uint32_t>(RenderRectHeight(*srcRect)), dst->desc.depth};
    } else {
        region.srcOffset = {0, 0, 0};
        region.extent = {dst->desc.width, dst->desc.height, dst->desc.depth};
    }
    vkCmdResolveImage(vk, src->vk, toVkImageLayout(src->textureLayout), dst->vk, toVkImageLayout(dst->textureLayout), 1,
                      &region);
}

void VulkanCommandList::buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                           RenderBufferReference scratchBuffer,
                                           const RenderBottomLevelASBuildInfo& buildInfo) {
    constexpr const char* kOperation = "buildBottomLevelAS";
    // The build needs one primitive count per mesh and enough bytes for meshCount geometry
    // records. With meshCount 3, that means at least 3 counts and 3 ×
    // sizeof(VkAccelerationStructureGeometryKHR) bytes of build data.
    if (refused(kOperation, RenderObjectRefusal("the destination structure", dstAccelerationStructure)) ||
        refused(kOperation, RenderObjectRefusal("the scratch buffer", scratchBuffer.buffer)) ||
        refused(kOperation, buildInfo.primitiveCounts.size() < buildInfo.meshCount ||
                                    buildInfo.buildData.size() <
                                        std::size_t{buildInfo.meshCount} * sizeof(VkAccelerationStructureGeometryKHR)
                                ? RenderRefusal{"the build record", "was not filled for its mesh count"}
                                : RenderRefusal{})) {
        return;
    }
    endActiveRenderPass();
    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo =
        vulkanRecord<VkAccelerationStructureBuildGeometryInfoKHR>(
            VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    geometryInfo.flags = vulkanBuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.dstAccelerationStructure =
        static_cast<const VulkanAccelerationStructure*>(dstAccelerationStructure)->vk;
    geometryInfo.geometryCount = buildInfo.meshCount;
    // The bytes of buildData are read in place as the geometry array, so they must already be in
    // Vulkan's geometry layout.
    geometryInfo.pGeometries = reinterpret_cast<const VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data());
    geometryInfo.scratchData.deviceAddress = RenderBufferReferenceAddress(scratchBuffer);

    std::vector<VkAccelerationStructureBuildRangeInfoKHR>& ranges = scratch().buildRanges;
    vulkanBottomLevelBuildRanges(buildInfo, ranges);
    // The pointer is taken only after the ranges are filled, since filling may reallocate the
    // vector.
    const VkAccelerationStructureBuildRangeInfoKHR* rangeList = ranges.data();
    // One build with one range array, whose entries match the geometries one to one.
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &geometryInfo, &rangeList);
}

void VulkanCommandList::buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                        RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                        const RenderTopLevelASBuildInfo& buildInfo) {
    constexpr const char* kOperation = "buildTopLevelAS";
    if (refused(kOperation, RenderObjectRefusal("the destination structure", dstAccelerationStructure)) ||
        refused(kOperation, RenderObjectRefusal("the scratch buffer", scratchBuffer.buffer)) ||
        refused(kOperation, RenderObjectRefusal("the instance buffer", instancesBuffer.buffer))) {
        return;
    }
    endActiveRenderPass();
    // The instance buffer's address becomes the single instances geometry of the build.
    const VkAccelerationStructureGeometryKHR geometry =
        vulkanInstancesGeometry(RenderBufferReferenceAddress(instancesBuffer));
    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo =
        vulkanRecord<VkAccelerationStructureBuildGeometryInfoKHR>(
            VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    geometryInfo.flags = vulkanBuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.dstAccelerationStructure =
        static_cast<const VulkanAccelerationStructure*>(dstAccelerationStructure)->vk;
    geometryInfo.geometryCount = 1;
    geometryInfo.pGeometries = &geometry;
    geometryInfo.scratchData.deviceAddress = RenderBufferReferenceAddress(scratchBuffer);
    VkAccelerationStructureBuildRangeInfoKHR range{};
    // Each instance counts as one primitive of the top-level build.
    range.primitiveCount = buildInfo.instanceCount;
    const VkAccelerationStructureBuildRangeInfoKHR* rangeList = &range;
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &geometryInfo, &rangeList);
}

// Contents become undefined through a barrier from the unknown layout instead.
void VulkanCommandList::discardTexture(RenderTexture*) {}

void VulkanCommandList::resetQueryPool(const RenderQueryPool* queryPool, std::uint32_t queryFirstIndex,
                                       std::uint32_t queryCount) {
    // The pool is checked before its count is read, and the queried range must lie inside that
    // count.
    if (refused("resetQueryPool", RenderObjectRefusal("the query pool", queryPool)) ||
        refused("resetQueryPool", RenderQueryRangeRefusal(queryPool->getCount(), queryFirstIndex, queryCount))) {
        return;
    }
    vkCmdResetQueryPool(vk, static_cast<const VulkanQueryPool*>(queryPool)->vk, queryFirstIndex, queryCount);
}

void VulkanCommandList::writeTimestamp(const RenderQueryPool* queryPool, std::uint32_t queryIndex) {
    if (refused("writeTimestamp", RenderObjectRefusal("the query pool", queryPool)) ||
        refused("writeTimestamp", RenderQueryRangeRefusal(queryPool->getCount(), queryIndex, 1))) {
        return;
    }
    // At BOTTOM_OF_PIPE the timestamp is written once all earlier commands have finished.
    vkCmdWriteTimestamp(vk, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, static_cast<const VulkanQueryPool*>(queryPool)->vk,
                        queryIndex);
}

} // namespace Tarvis
