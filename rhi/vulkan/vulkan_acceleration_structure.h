#pragma once
// Acceleration structures over a region of a buffer the caller owns; the
// buffer must outlive the structure.

#include "rhi/render_objects.h"
#include "rhi/render_raytracing.h"
#include "vulkan_api.h"

namespace Tarvis {

struct VulkanDevice;

struct VulkanAccelerationStructure : RenderAccelerationStructure {
    VkAccelerationStructureKHR vk = VK_NULL_HANDLE; // null when creation failed
    VulkanDevice* device = nullptr;
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;

    VulkanAccelerationStructure(VulkanDevice* device, const RenderAccelerationStructureDescription& desc);
    ~VulkanAccelerationStructure() override;
    VulkanAccelerationStructure(const VulkanAccelerationStructure&) = delete;
    VulkanAccelerationStructure& operator=(const VulkanAccelerationStructure&) = delete;

    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

VkAccelerationStructureTypeKHR toVkAccelerationStructureType(RenderAccelerationStructureType type);

} // namespace Tarvis
