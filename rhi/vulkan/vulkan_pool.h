#pragma once
// A memory pool of the allocator. Textures made through it live in it;
// buffers take the memory their own heap type asks for.

#include "rhi/render_objects.h"
#include "vulkan_api.h"
#include "vulkan_memory_allocator.h"

namespace Tarvis {

struct VulkanDevice;

// What memory `heapType` asks for, without a memory usage: a pool finds its
// memory type with it, and buffers start from it.
VulkanAllocationCreateInfo vulkanHeapMemoryRequest(RenderHeapType heapType);

struct VulkanPool : RenderPool {
    VulkanMemoryPool* vk = nullptr; // null when creation failed
    VulkanDevice* device = nullptr;

    VulkanPool(VulkanDevice* device, const RenderPoolDescription& desc);
    ~VulkanPool() override;
    VulkanPool(const VulkanPool&) = delete;
    VulkanPool& operator=(const VulkanPool&) = delete;

    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDescription& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDescription& desc) override;
    bool isValid() const override { return vk != nullptr; }
};

} // namespace Tarvis
