#pragma once

#include <cstdint>

#include "vulkan_api.h"

namespace Tarvis {

struct VulkanDevice;

// A one-subpass render pass that loads and stores every attachment, kept in
// the attachment layouts. The caller owns the result; null after printing
// the failing call. depthFormat VK_FORMAT_UNDEFINED means no depth.
VkRenderPass createVulkanRenderPass(VulkanDevice* device, const VkFormat* colorFormats, std::uint32_t colorCount,
                                    VkFormat depthFormat, VkSampleCountFlagBits sampleCount);

} // namespace Tarvis
