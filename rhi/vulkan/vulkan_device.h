/*
 * Declares the Vulkan implementation of RenderDevice. Its constructor does all the work and sets
 * vk only once vkCreateDevice succeeds, so isValid is how callers learn whether construction
 * worked; a device that stopped early has no allocator and no queues. The object owns its
 * VkDevice, its allocator and its fallback buffer.
 */
#pragma once
// VulkanDevice: one logical device on the chosen physical device, with its
// queues, its memory allocator and what it can do. Everything but the queue
// records' user sets is read-only after construction.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rhi/render_command_queue.h"
#include "rhi/render_interface.h"
#include "rhi/render_objects.h"
#include "vulkan_api.h"
#include "vulkan_memory_allocator.h"
#include "vulkan_queue_family.h"

namespace Tarvis {

struct VulkanInterface;

struct VulkanDevice : RenderDevice {
    // Null until vkCreateDevice succeeds and after a failed call; isValid and the destructor both
    // test it.
    VkDevice vk = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    // Not owned; the constructor reads its instance for enumeration and for the allocator.
    VulkanInterface* renderInterface = nullptr;
    // Filled after the device is chosen; getSampleCountsSupported reads its framebuffer sample
    // limits.
    VkPhysicalDeviceProperties physicalDeviceProperties{};
    std::vector<VulkanQueueFamily> queueFamilies; // one per family of the physical device
    std::uint32_t queueFamilyIndices[3] = {};     // direct, compute, copy
    // Null when construction stopped before device creation.
    std::unique_ptr<VulkanMemoryAllocator> allocator;
    // Filled at the end of the constructor from enabled extensions and reported features.
    RenderDeviceCapabilities capabilities;
    // Name, type, vendor, driver version and the largest device-local heap of the chosen physical
    // device.
    RenderDeviceDescription description;
    // Queried only when their extensions are enabled; zero otherwise.
    VkPhysicalDeviceRayTracingPipelinePropertiesKHR rtPipelineProperties{};
    // A nonzero sampleLocationSampleCounts turns on capabilities.sampleLocations.
    VkPhysicalDeviceSampleLocationsPropertiesEXT sampleLocationProperties{};
    // True when VK_EXT_load_store_op_none was enabled.
    bool loadStoreOpNoneSupported = false;
    bool nullDescriptorSupported = false; // robustness2's nullDescriptor is on
    // Bound in place of a missing vertex buffer when nullDescriptor is off.
    std::unique_ptr<RenderBuffer> nullDescriptorBuffer;
    // Device extensions enabled at creation, for tests and diagnostics.
    std::vector<std::string> enabledExtensions;

    // Takes the device named preferredDeviceName if present, else the best device type; failures
    // are printed to stderr and leave isValid false.
    VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName);
    // Destroys the fallback buffer, then the allocator, then the device.
    ~VulkanDevice() override;
    // Deleted because the object owns the VkDevice and destroys it in its destructor.
    VulkanDevice(const VulkanDevice&) = delete;
    VulkanDevice& operator=(const VulkanDevice&) = delete;

    std::unique_ptr<RenderDescriptorSet>
    createDescriptorSet(const RenderDescriptorSetDescription& description) override;
    std::unique_ptr<RenderShader> createShader(const void* data, std::uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDescription& description) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDescription& description) override;
    std::unique_ptr<RenderPipeline>
    createGraphicsPipeline(const RenderGraphicsPipelineDescription& description) override;
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDescription& description,
                                                             const RenderPipeline* previousPipeline) override;
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDescription& description) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDescription& description) override;
    std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDescription& description) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolDescription& description) override;
    std::unique_ptr<RenderPipelineLayout>
    createPipelineLayout(const RenderPipelineLayoutDescription& description) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDescription& description) override;
    std::unique_ptr<RenderQueryPool> createQueryPool(std::uint32_t queryCount) override;

    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                   std::uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override;
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                std::uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                   const RenderPipeline* pipeline, RenderDescriptorSet* const* descriptorSets) override;

    const RenderDeviceCapabilities& getCapabilities() const override;
    const RenderDeviceDescription& getDescription() const override;
    RenderSampleCounts getSampleCountsSupported(RenderFormat format) const override;
    bool optionalQueryA() const override;
    bool optionalQueryB() const override;

    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

} // namespace Tarvis
