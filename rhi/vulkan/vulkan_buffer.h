#pragma once
// Buffers with their memory from the device's allocator, and formatted
// (texel) views of them.

#include "rhi/render_objects.h"
#include "vulkan_api.h"
#include "vulkan_memory_allocator.h"

namespace Tarvis {

struct VulkanDevice;
struct VulkanPool;

struct VulkanBuffer : RenderBuffer {
    VkBuffer vk = VK_NULL_HANDLE; // null when creation failed
    VulkanDevice* device = nullptr;
    VulkanAllocation* allocation = nullptr;
    VulkanAllocationInfo allocationInfo;
    RenderBufferDescription desc;
    // The stages of the last barrier, kept by command lists.
    RenderBarrierStages barrierStages = RenderBarrierStages::NONE;

    // A pool does not place buffers: they take the memory their own heap
    // type asks for.
    VulkanBuffer(VulkanDevice* device, VulkanPool* pool, const RenderBufferDescription& desc);
    ~VulkanBuffer() override;
    VulkanBuffer(const VulkanBuffer&) = delete;
    VulkanBuffer& operator=(const VulkanBuffer&) = delete;

    void* map(std::uint32_t subresource, const RenderRange* readRange) override;
    void unmap(std::uint32_t subresource, const RenderRange* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string& name) override;
    std::uint64_t getDeviceAddress() const override;
    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

// The usage bits of a buffer made from `desc` on a device with or without
// buffer device addresses, the heap type's transfer uses included.
VkBufferUsageFlags vulkanBufferUsage(const RenderBufferDescription& desc, bool bufferDeviceAddress);
// The memory request of such a buffer; it never names a pool.
VulkanAllocationCreateInfo vulkanBufferAllocationInfo(const RenderBufferDescription& desc);

struct VulkanBufferFormattedView : RenderBufferFormattedView {
    VkBufferView vk = VK_NULL_HANDLE;
    VulkanBuffer* buffer = nullptr;

    VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format);
    ~VulkanBufferFormattedView() override;
    VulkanBufferFormattedView(const VulkanBufferFormattedView&) = delete;
    VulkanBufferFormattedView& operator=(const VulkanBufferFormattedView&) = delete;

    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

} // namespace Tarvis
