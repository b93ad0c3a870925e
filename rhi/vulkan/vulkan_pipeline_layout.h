#pragma once

#include <memory>
#include <vector>

#include "rhi/render_objects.h"
#include "vulkan_api.h"

namespace Tarvis {

struct VulkanDevice;
struct VulkanDescriptorSetLayout;

struct VulkanPipelineLayout : RenderPipelineLayout {
    VkPipelineLayout vk = VK_NULL_HANDLE;
    // One per push-constant range in description order; command lists look a
    // range up by its position.
    std::vector<VkPushConstantRange> pushConstantRanges;
    // One per set description, in set-index order.
    std::vector<std::unique_ptr<VulkanDescriptorSetLayout>> descriptorSetLayouts;
    VulkanDevice* device = nullptr;

    VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDescription& desc);
    ~VulkanPipelineLayout() override;
    VulkanPipelineLayout(const VulkanPipelineLayout&) = delete;
    VulkanPipelineLayout& operator=(const VulkanPipelineLayout&) = delete;

    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

} // namespace Tarvis
