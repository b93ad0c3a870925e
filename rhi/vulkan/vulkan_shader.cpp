#include "vulkan_shader.h"

#include "vulkan_device.h"

namespace Tarvis {

// The format is kept for callers to read, not checked: a Vulkan device only
// ever gets SPIR-V.
VulkanShader::VulkanShader(VulkanDevice* device, const void* data, std::uint64_t size, const char* entryPointName,
                           RenderShaderFormat format)
    : entryPointName(entryPointName != nullptr ? entryPointName : ""), device(device), format(format) {
    VkShaderModuleCreateInfo moduleInfo =
        vulkanRecord<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    moduleInfo.codeSize = static_cast<std::size_t>(size);
    moduleInfo.pCode = static_cast<const std::uint32_t*>(data);
    const VkResult result = vkCreateShaderModule(device->vk, &moduleInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateShaderModule", result);
    }
}

VulkanShader::~VulkanShader() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyShaderModule(device->vk, vk, nullptr);
    }
}

void VulkanShader::setName(const std::string&) {}

} // namespace Tarvis
