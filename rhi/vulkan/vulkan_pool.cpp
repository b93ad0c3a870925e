/*
 * Turns a heap type into an allocator memory request and builds an allocator pool on the matching
 * memory type. The constructor first finds a memory type, then creates the pool; if either step
 * fails, the error is printed and vk stays null, which isValid reports. Buffers and textures are
 * constructed with a pointer to this pool.
 */
#include "vulkan_pool.h"

#include "vulkan_buffer.h"
#include "vulkan_device.h"
#include "vulkan_texture.h"

namespace Tarvis {

VulkanAllocationCreateInfo vulkanHeapMemoryRequest(RenderHeapType heapType) {
    VulkanAllocationCreateInfo info;
    // Usage stays UNKNOWN rather than AUTO, so only the flags set below steer the choice.
    info.usage = VulkanMemoryUsage::UNKNOWN;
    switch (heapType) {
    case RenderHeapType::DEFAULT:
        // Device-local memory is preferred here, not required.
        info.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case RenderHeapType::UPLOAD:
        info.flags = VULKAN_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE;
        break;
    case RenderHeapType::READBACK:
        info.flags = VULKAN_ALLOCATION_CREATE_HOST_ACCESS_RANDOM;
        break;
    // Other heap types set no flags, so any memory type qualifies.
    default:
        break;
    }
    return info;
}

// Pools hold textures only in this back end, so the Direct3D 12 buffers-only
// switch has nothing to change.
VulkanPool::VulkanPool(VulkanDevice* device, const RenderPoolDescription& desc) : device(device) {
    std::uint32_t memoryType = 0;
    VkResult result =
        device->allocator->findMemoryTypeIndex(0xFFFFFFFFu, vulkanHeapMemoryRequest(desc.heapType), &memoryType);
    if (result != VK_SUCCESS) {
        printVulkanError("vmaFindMemoryTypeIndex", result);
        return;
    }
    VulkanPoolCreateInfo poolInfo;
    poolInfo.memoryTypeIndex = memoryType;
    poolInfo.flags = desc.useLinearAlgorithm ? VULKAN_POOL_CREATE_LINEAR_ALGORITHM : VULKAN_POOL_CREATE_NONE;
    // A block size of 0 leaves the choice to the allocator's default.
    poolInfo.blockSize = 0;
    poolInfo.minBlockCount = desc.minBlockCount;
    poolInfo.maxBlockCount = desc.maxBlockCount;
    result = device->allocator->createPool(poolInfo, &vk);
    if (result != VK_SUCCESS) {
        vk = nullptr;
        printVulkanError("vmaCreatePool", result);
    }
}

VulkanPool::~VulkanPool() {
    if (vk != nullptr) {
        device->allocator->destroyPool(vk);
    }
}

std::unique_ptr<RenderBuffer> VulkanPool::createBuffer(const RenderBufferDescription& desc) {
    // The buffer receives this pool, but it takes the memory its own heap type asks for.
    return std::make_unique<VulkanBuffer>(device, this, desc);
}

std::unique_ptr<RenderTexture> VulkanPool::createTexture(const RenderTextureDescription& desc) {
    return std::make_unique<VulkanTexture>(device, this, desc);
}

} // namespace Tarvis
