/*
 * Wraps a Vulkan acceleration structure placed over a region of a buffer the caller supplies. The
 * constructor first checks that the device has ray tracing and that the buffer is usable. Any
 * refusal is printed and nothing is created. Otherwise it creates the structure at the region's
 * offset and size. A failed creation leaves vk null, which isValid reports and the destructor
 * skips.
 */
#include "vulkan_acceleration_structure.h"

#include "rhi/render_refusals.h"
#include "vulkan_buffer.h"
#include "vulkan_device.h"

namespace Tarvis {

VkAccelerationStructureTypeKHR toVkAccelerationStructureType(RenderAccelerationStructureType type) {
    switch (type) {
    case RenderAccelerationStructureType::TOP_LEVEL:
        return VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    case RenderAccelerationStructureType::BOTTOM_LEVEL:
        return VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    // Any other value, UNKNOWN included, maps to the enum's maximum rather than to either level.
    default:
        return VK_ACCELERATION_STRUCTURE_TYPE_MAX_ENUM_KHR;
    }
}

VulkanAccelerationStructure::VulkanAccelerationStructure(VulkanDevice* device,
                                                         const RenderAccelerationStructureDescription& desc)
    : device(device), type(desc.type) {
    // The device check is made first, so on a device without ray tracing the buffer is never
    // examined. When both checks pass the refusal is empty and creation goes ahead.
    const RenderRefusal refusal = !device->capabilities.raytracing
                                      ? RenderRefusal{"the device", "lacks ray tracing"}
                                      : RenderObjectRefusal("the buffer", desc.buffer.buffer);
    if (refusal) {
        printRenderUnableToCreate("an acceleration structure", refusal.subject, refusal.problem);
        return;
    }
    VkAccelerationStructureCreateInfoKHR createInfo =
        vulkanRecord<VkAccelerationStructureCreateInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR);
    createInfo.buffer = static_cast<const VulkanBuffer*>(desc.buffer.buffer)->vk;
    createInfo.offset = desc.buffer.offset;
    createInfo.size = desc.size;
    createInfo.type = toVkAccelerationStructureType(desc.type);
    const VkResult result = vkCreateAccelerationStructureKHR(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        // Reset so that isValid answers false and the destructor destroys nothing.
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateAccelerationStructureKHR", result);
    }
}

VulkanAccelerationStructure::~VulkanAccelerationStructure() {
    if (vk != VK_NULL_HANDLE) vkDestroyAccelerationStructureKHR(device->vk, vk, nullptr);
}

} // namespace Tarvis
