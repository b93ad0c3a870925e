#pragma once
// A memory pool of the allocator. Textures made through it live in it;
// buffers take the memory their own heap type asks for.

#include "rhi/render_objects.h"
#include "vulkan_api.h"
#include "vulkan_memory_allocator.h"

namespace Tarvis {

struct VulkanDevice;

// How a pool of `heapType` looks for its memory type: no memory usage, so
// only the preferred flags weigh.
VulkanAllocationCreateInfo vulkanPoolMemoryRequest(RenderHeapType heapType);

struct VulkanPool : RenderPool {
    VulkanMemoryPool* vk = nullptr; // null when creation failed
    VulkanDevice* device = nullptr;

    VulkanPool(VulkanDevice* device, const RenderPoolDescription& desc);
    ~VulkanPool() override;
    VulkanPool(const VulkanPool&) = delete;
    VulkanPool& operator=(const VulkanPool&) = delete;

    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDescription& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDescription& desc) override;
};

} // namespace Tarvis
