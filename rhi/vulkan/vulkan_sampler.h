/*
 * Owns one VkSampler made from a render sampler description. Copying is deleted so that exactly
 * one object destroys the handle, through the stored device.
 */
#pragma once

#include "rhi/render_objects.h"
#include "vulkan_api.h"

namespace Tarvis {

struct VulkanDevice;

struct VulkanSampler : RenderSampler {
    VkSampler vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;

    VulkanSampler(VulkanDevice* device, const RenderSamplerDescription& desc);
    ~VulkanSampler() override;
    VulkanSampler(const VulkanSampler&) = delete;
    VulkanSampler& operator=(const VulkanSampler&) = delete;

    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

} // namespace Tarvis
