// The device's creation slots: each makes the matching Vulkan object, whose
// constructor does the work and prints its own failures.

#include "vulkan_acceleration_structure.h"
#include "vulkan_buffer.h"
#include "vulkan_command_queue.h"
#include "vulkan_descriptor_set.h"
#include "vulkan_device.h"
#include "vulkan_framebuffer.h"
#include "vulkan_pipeline.h"
#include "vulkan_pipeline_layout.h"
#include "vulkan_pool.h"
#include "vulkan_query_pool.h"
#include "vulkan_sampler.h"
#include "vulkan_shader.h"
#include "vulkan_sync.h"
#include "vulkan_texture.h"

namespace Tarvis {

std::unique_ptr<RenderCommandFence> VulkanDevice::createCommandFence() {
    return std::make_unique<VulkanCommandFence>(this);
}

std::unique_ptr<RenderCommandSemaphore> VulkanDevice::createCommandSemaphore() {
    return std::make_unique<VulkanCommandSemaphore>(this);
}

std::unique_ptr<RenderDescriptorSet>
VulkanDevice::createDescriptorSet(const RenderDescriptorSetDescription& description) {
    return std::make_unique<VulkanDescriptorSet>(this, description);
}

std::unique_ptr<RenderShader> VulkanDevice::createShader(const void* data, std::uint64_t size,
                                                         const char* entryPointName, RenderShaderFormat format) {
    return std::make_unique<VulkanShader>(this, data, size, entryPointName, format);
}

std::unique_ptr<RenderSampler> VulkanDevice::createSampler(const RenderSamplerDescription& description) {
    return std::make_unique<VulkanSampler>(this, description);
}

std::unique_ptr<RenderPipeline>
VulkanDevice::createComputePipeline(const RenderComputePipelineDescription& description) {
    // Only a pipeline made by createRaytracingPipeline can pass setShaderBindingTableInfo, which
    // checks the pipeline's kind before it reads groupCount and the handle.
    return std::make_unique<VulkanComputePipeline>(this, description);
}

std::unique_ptr<RenderPipeline>
VulkanDevice::createGraphicsPipeline(const RenderGraphicsPipelineDescription& description) {
    return std::make_unique<VulkanGraphicsPipeline>(this, description);
}

std::unique_ptr<RenderPipeline>
VulkanDevice::createRaytracingPipeline(const RenderRaytracingPipelineDescription& description, const RenderPipeline*) {
    return std::make_unique<VulkanRaytracingPipeline>(this, description);
}

// The type is passed through unchanged, so the queue serves the command lists of that one type.
std::unique_ptr<RenderCommandQueue> VulkanDevice::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<VulkanCommandQueue>(this, type);
}

std::unique_ptr<RenderBuffer> VulkanDevice::createBuffer(const RenderBufferDescription& description) {
    return std::make_unique<VulkanBuffer>(this, nullptr, description);
}

std::unique_ptr<RenderTexture> VulkanDevice::createTexture(const RenderTextureDescription& description) {
    return std::make_unique<VulkanTexture>(this, nullptr, description);
}

std::unique_ptr<RenderAccelerationStructure>
VulkanDevice::createAccelerationStructure(const RenderAccelerationStructureDescription& description) {
    return std::make_unique<VulkanAccelerationStructure>(this, description);
}

std::unique_ptr<RenderPool> VulkanDevice::createPool(const RenderPoolDescription& description) {
    return std::make_unique<VulkanPool>(this, description);
}

std::unique_ptr<RenderPipelineLayout>
VulkanDevice::createPipelineLayout(const RenderPipelineLayoutDescription& description) {
    return std::make_unique<VulkanPipelineLayout>(this, description);
}

std::unique_ptr<RenderFramebuffer> VulkanDevice::createFramebuffer(const RenderFramebufferDescription& description) {
    return std::make_unique<VulkanFramebuffer>(this, description);
}

// queryCount goes to the pool as given; zero is not refused here.
std::unique_ptr<RenderQueryPool> VulkanDevice::createQueryPool(std::uint32_t queryCount) {
    return std::make_unique<VulkanQueryPool>(this, queryCount);
}

} // namespace Tarvis
