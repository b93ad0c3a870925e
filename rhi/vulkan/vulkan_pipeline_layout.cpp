#include "vulkan_pipeline_layout.h"

#include "vulkan_descriptor_set.h"
#include "vulkan_device.h"
#include "vulkan_translate.h"

namespace Tarvis {

// Root descriptors, local layouts and the input-layout switch are Direct3D 12
// notions with nothing to build here.
VulkanPipelineLayout::VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDescription& desc)
    : device(device) {
    pushConstantRanges.reserve(desc.pushConstantRangesCount);
    for (std::uint32_t i = 0; i < desc.pushConstantRangesCount; i++) {
        const RenderPushConstantRange& range = desc.pushConstantRanges[i];
        pushConstantRanges.push_back({toVkShaderStageFlags(range.stageFlags), range.offset, range.size});
    }

    thread_local std::vector<VkDescriptorSetLayout> setLayoutHandles;
    setLayoutHandles.clear();
    descriptorSetLayouts.reserve(desc.descriptorSetDescsCount);
    bool setLayoutsMade = true;
    for (std::uint32_t i = 0; i < desc.descriptorSetDescsCount; i++) {
        descriptorSetLayouts.push_back(std::make_unique<VulkanDescriptorSetLayout>(device, desc.descriptorSetDescs[i]));
        setLayoutHandles.push_back(descriptorSetLayouts.back()->vk);
        setLayoutsMade = setLayoutsMade && setLayoutHandles.back() != VK_NULL_HANDLE;
    }
    // A missing set layout has printed why; a pipeline layout over a null
    // one would be invalid usage, so it stays without a handle.
    if (!setLayoutsMade) return;

    VkPipelineLayoutCreateInfo layoutInfo =
        vulkanRecord<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    layoutInfo.setLayoutCount = static_cast<std::uint32_t>(setLayoutHandles.size());
    layoutInfo.pSetLayouts = setLayoutHandles.empty() ? nullptr : setLayoutHandles.data();
    layoutInfo.pushConstantRangeCount = static_cast<std::uint32_t>(pushConstantRanges.size());
    layoutInfo.pPushConstantRanges = pushConstantRanges.empty() ? nullptr : pushConstantRanges.data();
    const VkResult result = vkCreatePipelineLayout(device->vk, &layoutInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreatePipelineLayout", result);
    }
}

VulkanPipelineLayout::~VulkanPipelineLayout() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipelineLayout(device->vk, vk, nullptr);
    }
    descriptorSetLayouts.clear();
}

} // namespace Tarvis
