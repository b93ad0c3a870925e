#include "vulkan_pipeline_state.h"

#include "rhi/render_command_list.h"
#include "vulkan_translate.h"

namespace Tarvis {

VulkanSpecialization::VulkanSpecialization(const RenderSpecConstant* constants, std::uint32_t count) {
    if (count == 0) {
        return;
    }
    entries.reserve(count);
    data.reserve(count);
    for (std::uint32_t i = 0; i < count; i++) {
        entries.push_back({constants[i].index, 4 * i, sizeof(std::uint32_t)});
        data.push_back(constants[i].value);
    }
    info.mapEntryCount = count;
    info.pMapEntries = entries.data();
    info.dataSize = data.size() * sizeof(std::uint32_t);
    info.pData = data.data();
}

std::uint32_t vulkanViewportCount(const RenderGraphicsPipelineDescription&) {
    // The count is fixed in the pipeline but the viewports are set by the
    // command list, which may set as few as one whatever the targets: a
    // pipeline asking for more would make every such draw invalid. Nothing in
    // a description picks a viewport per primitive, so more are never needed.
    return RenderViewportCountToSet(0);
}

VkPipelineRasterizationStateCreateInfo vulkanRasterizationState(const RenderGraphicsPipelineDescription& desc) {
    VkPipelineRasterizationStateCreateInfo state = vulkanRecord<VkPipelineRasterizationStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    state.depthClampEnable = desc.depthClipEnabled ? VK_FALSE : VK_TRUE;
    state.rasterizerDiscardEnable = VK_FALSE;
    state.polygonMode = VK_POLYGON_MODE_FILL;
    state.cullMode = toVkCullMode(desc.cullMode);
    state.frontFace = toVkFrontFace(desc.frontFace);
    state.lineWidth = 1.0f;
    if (desc.dynamicDepthBiasEnabled) {
        // The command list sets the bias; the description's values play no part.
        state.depthBiasEnable = VK_TRUE;
    } else if (desc.depthBias != 0 || desc.depthBiasClamp != 0.0f || desc.slopeScaledDepthBias != 0.0f) {
        state.depthBiasEnable = VK_TRUE;
        state.depthBiasConstantFactor = static_cast<float>(desc.depthBias);
        state.depthBiasClamp = desc.depthBiasClamp;
        state.depthBiasSlopeFactor = desc.slopeScaledDepthBias;
    }
    return state;
}

namespace {

VkStencilOpState stencilFace(const RenderGraphicsPipelineDescription& desc, const RenderStencilFace& face) {
    VkStencilOpState state{};
    state.failOp = toVkStencilOp(face.failOp);
    state.passOp = toVkStencilOp(face.passOp);
    state.depthFailOp = toVkStencilOp(face.depthFailOp);
    state.compareOp = toVkCompareOp(face.compareFunction);
    state.compareMask = desc.stencilReadMask;
    state.writeMask = desc.stencilWriteMask;
    state.reference = desc.stencilReference;
    return state;
}

} // namespace

VkPipelineDepthStencilStateCreateInfo vulkanDepthStencilState(const RenderGraphicsPipelineDescription& desc) {
    VkPipelineDepthStencilStateCreateInfo state =
        vulkanRecord<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
    state.depthTestEnable = desc.depthEnabled ? VK_TRUE : VK_FALSE;
    state.depthWriteEnable = desc.depthWriteEnabled ? VK_TRUE : VK_FALSE;
    state.depthCompareOp = toVkCompareOp(desc.depthFunction);
    state.depthBoundsTestEnable = VK_FALSE;
    state.stencilTestEnable = desc.stencilEnabled ? VK_TRUE : VK_FALSE;
    state.front = stencilFace(desc, desc.stencilFrontFace);
    state.back = stencilFace(desc, desc.stencilBackFace);
    state.minDepthBounds = 0.0f;
    state.maxDepthBounds = 1.0f;
    return state;
}

VkPipelineColorBlendAttachmentState vulkanColorBlendAttachment(const RenderTargetBlend& blend) {
    VkPipelineColorBlendAttachmentState state{};
    state.colorWriteMask = static_cast<VkColorComponentFlags>(blend.renderTargetWriteMask);
    if (!blend.blendEnabled) {
        // A target that does not blend leaves its factors and operations at
        // 0, which name nothing; Vulkan ignores them here but still wants
        // valid values, so it gets the pass-through ones.
        state.blendEnable = VK_FALSE;
        state.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
        state.dstColorBlendFactor = VK_BLEND_FACTOR_ZERO;
        state.colorBlendOp = VK_BLEND_OP_ADD;
        state.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        state.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
        state.alphaBlendOp = VK_BLEND_OP_ADD;
        return state;
    }
    state.blendEnable = VK_TRUE;
    state.srcColorBlendFactor = toVkBlendFactor(blend.srcBlend);
    state.dstColorBlendFactor = toVkBlendFactor(blend.dstBlend);
    state.colorBlendOp = toVkBlendOp(blend.blendOp);
    state.srcAlphaBlendFactor = toVkBlendFactor(blend.srcBlendAlpha);
    state.dstAlphaBlendFactor = toVkBlendFactor(blend.dstBlendAlpha);
    state.alphaBlendOp = toVkBlendOp(blend.blendOpAlpha);
    return state;
}

void vulkanDynamicStates(const RenderGraphicsPipelineDescription& desc, std::vector<VkDynamicState>& states) {
    states.clear();
    states.push_back(VK_DYNAMIC_STATE_VIEWPORT);
    states.push_back(VK_DYNAMIC_STATE_SCISSOR);
    if (desc.dynamicDepthBiasEnabled) {
        states.push_back(VK_DYNAMIC_STATE_DEPTH_BIAS);
    }
}

float vulkanSampleLocationCoordinate(std::int8_t position, float rangeMin, float rangeMax) {
    return (static_cast<float>(position) + 8.0f) * (rangeMax - rangeMin) / 15.0f + rangeMin;
}

} // namespace Tarvis
