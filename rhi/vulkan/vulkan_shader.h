/*
 * Owns a Vulkan shader module made from SPIR-V, with the entry point name and declared format kept
 * beside it. Copying is deleted so only one object destroys the module, and isValid reports
 * whether creation succeeded.
 */
#pragma once

#include <string>

#include "rhi/render_objects.h"
#include "vulkan_api.h"

namespace Tarvis {

struct VulkanDevice;

struct VulkanShader : RenderShader {
    VkShaderModule vk = VK_NULL_HANDLE;
    std::string entryPointName; // empty when none was given
    VulkanDevice* device = nullptr;
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;

    VulkanShader(VulkanDevice* device, const void* data, std::uint64_t size, const char* entryPointName,
                 RenderShaderFormat format);
    ~VulkanShader() override;
    VulkanShader(const VulkanShader&) = delete;
    VulkanShader& operator=(const VulkanShader&) = delete;

    void setName(const std::string& name) override;
    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

} // namespace Tarvis
