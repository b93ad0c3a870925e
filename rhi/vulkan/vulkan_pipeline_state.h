#pragma once
// The pure parts of pipeline creation: specialization data and the
// fixed-function states a graphics pipeline description turns into.

#include <cstdint>
#include <vector>

#include "rhi/render_descriptions.h"
#include "vulkan_api.h"

namespace Tarvis {

// Constant i takes the 4 bytes at 4 x i of the data block, whatever its id.
struct VulkanSpecialization {
    std::vector<VkSpecializationMapEntry> entries;
    std::vector<std::uint32_t> data;
    VkSpecializationInfo info{}; // points into the two arrays

    VulkanSpecialization(const RenderSpecConstant* constants, std::uint32_t count);
    VulkanSpecialization(const VulkanSpecialization&) = delete;
    VulkanSpecialization& operator=(const VulkanSpecialization&) = delete;

    // What a shader stage gets: null without constants.
    const VkSpecializationInfo* stageInfo() const { return entries.empty() ? nullptr : &info; }
};

// The viewports and scissors a pipeline is made for: the fewest a command
// list sets (RenderViewportCountToSet), whatever its colour and depth targets.
std::uint32_t vulkanViewportCount(const RenderGraphicsPipelineDescription& desc);

VkPipelineRasterizationStateCreateInfo vulkanRasterizationState(const RenderGraphicsPipelineDescription& desc);

VkPipelineDepthStencilStateCreateInfo vulkanDepthStencilState(const RenderGraphicsPipelineDescription& desc);

// Without blending the factors and operations are the pass-through ones,
// whatever the record holds.
VkPipelineColorBlendAttachmentState vulkanColorBlendAttachment(const RenderTargetBlend& blend);

// Viewport and scissor always, the depth bias when it is set per command list.
void vulkanDynamicStates(const RenderGraphicsPipelineDescription& desc, std::vector<VkDynamicState>& states);

// A stored sample position (sixteenths of a pixel from the centre, -8 to 7)
// spread over the device's sample-location coordinate range.
float vulkanSampleLocationCoordinate(std::int8_t position, float rangeMin, float rangeMax);

} // namespace Tarvis
