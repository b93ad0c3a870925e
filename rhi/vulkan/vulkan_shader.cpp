#include "vulkan_shader.h"

#include <cstring>

#include "rhi/render_refusals.h"
#include "vulkan_device.h"

namespace Tarvis {

namespace {

constexpr std::uint32_t kSpirvMagic = 0x07230203;

// Whole 32-bit words that open with SPIR-V's magic number; anything else
// would be invalid usage of vkCreateShaderModule, whatever the driver did.
bool looksLikeSpirv(const void* data, std::uint64_t size) {
    if (data == nullptr || size < sizeof(std::uint32_t) || size % sizeof(std::uint32_t) != 0) return false;
    std::uint32_t first;
    std::memcpy(&first, data, sizeof first);
    return first == kSpirvMagic;
}

} // namespace

// The format is kept for callers to read, not checked: a Vulkan device only
// ever gets SPIR-V.
VulkanShader::VulkanShader(VulkanDevice* device, const void* data, std::uint64_t size, const char* entryPointName,
                           RenderShaderFormat format)
    : entryPointName(entryPointName != nullptr ? entryPointName : ""), device(device), format(format) {
    if (!looksLikeSpirv(data, size)) {
        printRenderUnableToCreate("a shader", "the code", "is not SPIR-V");
        return;
    }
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
