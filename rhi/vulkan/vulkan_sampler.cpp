/*
 * Builds a VkSampler by translating each field of the render sampler description through the
 * translate helpers. A creation failure is printed and leaves vk null, which isValid reports and
 * the destructor skips.
 */
#include "vulkan_sampler.h"

#include "vulkan_device.h"
#include "vulkan_translate.h"

namespace Tarvis {

// The shader visibility only matters to Direct3D 12 root signatures.
VulkanSampler::VulkanSampler(VulkanDevice* device, const RenderSamplerDescription& desc) : device(device) {
    VkSamplerCreateInfo samplerInfo = vulkanRecord<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    samplerInfo.magFilter = toVkFilter(desc.magFilter);
    samplerInfo.minFilter = toVkFilter(desc.minFilter);
    samplerInfo.mipmapMode = toVkSamplerMipmapMode(desc.mipmapMode);
    samplerInfo.addressModeU = toVkSamplerAddressMode(desc.addressU);
    samplerInfo.addressModeV = toVkSamplerAddressMode(desc.addressV);
    samplerInfo.addressModeW = toVkSamplerAddressMode(desc.addressW);
    samplerInfo.mipLodBias = desc.mipLODBias;
    samplerInfo.anisotropyEnable = desc.anisotropyEnabled ? VK_TRUE : VK_FALSE;
    // The anisotropy count is converted to float; Vulkan only uses it when anisotropyEnable is
    // set.
    samplerInfo.maxAnisotropy = static_cast<float>(desc.maxAnisotropy);
    samplerInfo.compareEnable = desc.comparisonEnabled ? VK_TRUE : VK_FALSE;
    // The compare op is filled in even when comparison is off; Vulkan ignores it then.
    samplerInfo.compareOp = toVkCompareOp(desc.comparisonFunc);
    samplerInfo.minLod = desc.minLOD;
    samplerInfo.maxLod = desc.maxLOD;
    samplerInfo.borderColor = toVkBorderColor(desc.borderColor);
    // Coordinates are always normalized.
    samplerInfo.unnormalizedCoordinates = VK_FALSE;
    const VkResult result = vkCreateSampler(device->vk, &samplerInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        // Resetting keeps isValid false and keeps the destructor from destroying anything.
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateSampler", result);
    }
}

VulkanSampler::~VulkanSampler() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroySampler(device->vk, vk, nullptr);
    }
}

} // namespace Tarvis
