/*
 * Creates and destroys the Vulkan fence and semaphore of a device. When a create call fails, the
 * handle is set back to null and the error is printed, so isValid reports false and the destructor
 * destroys nothing.
 */
#include "vulkan_sync.h"

#include "vulkan_device.h"

namespace Tarvis {

VulkanCommandFence::VulkanCommandFence(VulkanDevice* device) : device(device) {
    VkFenceCreateInfo createInfo = vulkanRecord<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    const VkResult result = vkCreateFence(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateFence", result);
    }
}

VulkanCommandFence::~VulkanCommandFence() {
    // The device is read here, so it must outlive the fence.
    if (vk != VK_NULL_HANDLE) vkDestroyFence(device->vk, vk, nullptr);
}

VulkanCommandSemaphore::VulkanCommandSemaphore(VulkanDevice* device) : device(device) {
    VkSemaphoreCreateInfo createInfo = vulkanRecord<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    const VkResult result = vkCreateSemaphore(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateSemaphore", result);
    }
}

VulkanCommandSemaphore::~VulkanCommandSemaphore() {
    if (vk != VK_NULL_HANDLE) vkDestroySemaphore(device->vk, vk, nullptr);
}

} // namespace Tarvis
