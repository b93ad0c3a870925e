#pragma once
// Fences and semaphores: a fence tells the host when a submission ended, a
// binary semaphore orders submissions and presents on the GPU.

#include "rhi/render_command_queue.h"
#include "vulkan_api.h"

namespace Tarvis {

struct VulkanDevice;

struct VulkanCommandFence : RenderCommandFence {
    VkFence vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;

    // Made unsignalled.
    explicit VulkanCommandFence(VulkanDevice* device);
    ~VulkanCommandFence() override;
    VulkanCommandFence(const VulkanCommandFence&) = delete;
    VulkanCommandFence& operator=(const VulkanCommandFence&) = delete;

    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

struct VulkanCommandSemaphore : RenderCommandSemaphore {
    VkSemaphore vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;

    explicit VulkanCommandSemaphore(VulkanDevice* device);
    ~VulkanCommandSemaphore() override;
    VulkanCommandSemaphore(const VulkanCommandSemaphore&) = delete;
    VulkanCommandSemaphore& operator=(const VulkanCommandSemaphore&) = delete;

    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

} // namespace Tarvis
