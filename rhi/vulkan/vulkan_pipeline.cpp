/*
 * Builds Vulkan compute and graphics pipelines from backend-neutral descriptions. Each constructor
 * first runs a refusal check on the description; a refused description is printed and left without
 * a handle, so isValid reports false and the destructor does nothing. Graphics creation makes its
 * own render pass from the target formats, fills the fixed-function state with the helpers from
 * vulkan_pipeline_state, and hands everything to a single vkCreateGraphicsPipelines call. Scratch
 * arrays are thread_local vectors cleared on every call, so their contents hold only until the
 * next pipeline is built on the same thread. Naming is ignored, and neither kind resolves program
 * names.
 */
#include "vulkan_pipeline.h"

#include <algorithm>
#include <vector>

#include "rhi/render_refusals.h"
#include "vulkan_device.h"
#include "vulkan_pipeline_layout.h"
#include "vulkan_pipeline_state.h"
#include "vulkan_render_pass.h"
#include "vulkan_shader.h"
#include "vulkan_translate.h"

namespace Tarvis {

namespace {

// A null layout becomes VK_NULL_HANDLE. Any other layout is cast without a check, so it must
// really be a VulkanPipelineLayout.
VkPipelineLayout layoutHandle(const RenderPipelineLayout* layout) {
    return layout != nullptr ? static_cast<const VulkanPipelineLayout*>(layout)->vk : VK_NULL_HANDLE;
}

// pName points into the shader's own string, so the shader must outlive the create call. Every
// stage of one pipeline shares the same specialization info.
VkPipelineShaderStageCreateInfo shaderStage(const RenderShader* shader, VkShaderStageFlagBits stage,
                                            const VkSpecializationInfo* specialization) {
    const VulkanShader* vulkanShader = static_cast<const VulkanShader*>(shader);
    VkPipelineShaderStageCreateInfo info =
        vulkanRecord<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    info.stage = stage;
    info.module = vulkanShader->vk;
    info.pName = vulkanShader->entryPointName.c_str();
    info.pSpecializationInfo = specialization;
    return info;
}

} // namespace

VulkanPipeline::VulkanPipeline(VulkanDevice* device, RenderPipelineKind kind) : device(device), kind(kind) {}

VulkanComputePipeline::VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDescription& desc)
    : VulkanPipeline(device, RenderPipelineKind::COMPUTE) {
    // A refusal that tests true carries a subject and a problem for the message; vk stays null.
    if (const RenderRefusal refusal = RenderComputePipelineRefusal(desc)) {
        printRenderUnableToCreate("a compute pipeline", refusal.subject, refusal.problem);
        return;
    }
    // Stage info points into this object, so it must stay alive until vkCreateComputePipelines
    // returns.
    const VulkanSpecialization specialization(desc.specConstants, desc.specConstantsCount);
    VkComputePipelineCreateInfo pipelineInfo =
        vulkanRecord<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    pipelineInfo.stage = shaderStage(desc.computeShader, VK_SHADER_STAGE_COMPUTE_BIT, specialization.stageInfo());
    pipelineInfo.layout = layoutHandle(desc.pipelineLayout);
    // No pipeline cache is used; one create info yields exactly one handle, written into vk.
    const VkResult result = vkCreateComputePipelines(device->vk, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        // The handle is reset so that isValid and the destructor both see the failure, whatever
        // the call left behind.
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateComputePipelines", result);
    }
}

// Refused or failed pipelines hold a null handle and skip the destroy.
VulkanComputePipeline::~VulkanComputePipeline() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->vk, vk, nullptr);
    }
}

void VulkanComputePipeline::setName(const std::string&) {}

// Compute pipelines have no named programs, so every name maps to 0.
std::uint32_t VulkanComputePipeline::getProgram(const std::string&) const { return 0; }

VulkanGraphicsPipeline::VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDescription& desc)
    : VulkanPipeline(device, RenderPipelineKind::GRAPHICS) {
    if (const RenderRefusal refusal = RenderGraphicsPipelineRefusal(desc)) {
        printRenderUnableToCreate("a graphics pipeline", refusal.subject, refusal.problem);
        return;
    }
    // More than eight targets cannot be described; reading past the arrays is
    // worse than clamping.
    const std::uint32_t targetCount = std::min(desc.renderTargetCount, kRenderMaxRenderTargets);
    // The count is cast straight to a flag bit, so it must already be a value Vulkan accepts: 4
    // becomes VK_SAMPLE_COUNT_4_BIT, which equals 4.
    const VkSampleCountFlagBits samples = static_cast<VkSampleCountFlagBits>(desc.multisampling.sampleCount);

    // Reused per thread to avoid reallocating; the pointers taken from it are only good for this
    // constructor call.
    thread_local std::vector<VkFormat> targetFormats;
    targetFormats.clear();
    for (std::uint32_t i = 0; i < targetCount; i++) {
        targetFormats.push_back(toVkFormat(desc.renderTargetFormat[i]));
    }
    // The pass uses the same clamped count, depth format and sample count as the pipeline state
    // below. The pipeline owns it and destroys it with itself. A null pass leaves the pipeline
    // without a handle.
    renderPass =
        createVulkanRenderPass(device, targetFormats.data(), targetCount, toVkFormat(desc.depthTargetFormat), samples);
    if (renderPass == VK_NULL_HANDLE) {
        return;
    }

    const VulkanSpecialization specialization(desc.specConstants, desc.specConstantsCount);
    thread_local std::vector<VkPipelineShaderStageCreateInfo> stages;
    stages.clear();
    // Stages go in vertex, geometry, fragment order, and absent shaders are skipped, so stageCount
    // can be anywhere from 0 to 3.
    if (desc.vertexShader != nullptr) {
        stages.push_back(shaderStage(desc.vertexShader, VK_SHADER_STAGE_VERTEX_BIT, specialization.stageInfo()));
    }
    if (desc.geometryShader != nullptr) {
        stages.push_back(shaderStage(desc.geometryShader, VK_SHADER_STAGE_GEOMETRY_BIT, specialization.stageInfo()));
    }
    if (desc.pixelShader != nullptr) {
        stages.push_back(shaderStage(desc.pixelShader, VK_SHADER_STAGE_FRAGMENT_BIT, specialization.stageInfo()));
    }

    thread_local std::vector<VkVertexInputBindingDescription> vertexBindings;
    thread_local std::vector<VkVertexInputAttributeDescription> vertexAttributes;
    vertexBindings.clear();
    vertexAttributes.clear();
    for (std::uint32_t i = 0; i < desc.inputSlotsCount; i++) {
        const RenderInputSlot& slot = desc.inputSlots[i];
        // slot.index becomes the binding number, and each attribute names its binding through
        // slotIndex, so the two must agree.
        vertexBindings.push_back({slot.index, slot.stride, toVkVertexInputRate(slot.classification)});
    }
    for (std::uint32_t i = 0; i < desc.inputElementsCount; i++) {
        const RenderInputElement& element = desc.inputElements[i];
        vertexAttributes.push_back(
            {element.location, element.slotIndex, toVkFormat(element.format), element.alignedByteOffset});
    }
    VkPipelineVertexInputStateCreateInfo vertexInput =
        vulkanRecord<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    vertexInput.vertexBindingDescriptionCount = static_cast<std::uint32_t>(vertexBindings.size());
    // An empty array is passed as a null pointer with a count of 0.
    vertexInput.pVertexBindingDescriptions = vertexBindings.empty() ? nullptr : vertexBindings.data();
    vertexInput.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(vertexAttributes.size());
    vertexInput.pVertexAttributeDescriptions = vertexAttributes.empty() ? nullptr : vertexAttributes.data();

    VkPipelineInputAssemblyStateCreateInfo inputAssembly = vulkanRecord<VkPipelineInputAssemblyStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    inputAssembly.topology = toVkPrimitiveTopology(desc.primitiveTopology);
    // The helper decides from the topology alone whether restart is enabled.
    inputAssembly.primitiveRestartEnable = vulkanPrimitiveRestart(desc.primitiveTopology) ? VK_TRUE : VK_FALSE;

    // Viewports and scissors are dynamic; only their number is fixed here.
    VkPipelineViewportStateCreateInfo viewportState =
        vulkanRecord<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    viewportState.viewportCount = vulkanViewportCount(desc);
    // Vulkan requires the scissor count to equal the viewport count.
    viewportState.scissorCount = viewportState.viewportCount;

    const VkPipelineRasterizationStateCreateInfo rasterization = vulkanRasterizationState(desc);

    VkPipelineMultisampleStateCreateInfo multisample =
        vulkanRecord<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = samples;
    multisample.sampleShadingEnable = VK_FALSE;
    multisample.alphaToCoverageEnable = desc.alphaToCoverageEnabled ? VK_TRUE : VK_FALSE;
    thread_local std::vector<VkSampleLocationEXT> sampleLocations;
    sampleLocations.clear();
    VkPipelineSampleLocationsStateCreateInfoEXT sampleLocationsState =
        vulkanRecord<VkPipelineSampleLocationsStateCreateInfoEXT>(
            VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT);
    if (desc.multisampling.sampleLocationsEnabled) {
        const float rangeMin = device->sampleLocationProperties.sampleLocationCoordinateRange[0];
        const float rangeMax = device->sampleLocationProperties.sampleLocationCoordinateRange[1];
        // Only as many locations as samples are used: 4 samples with 8 stored locations use the
        // first 4.
        const std::uint32_t count =
            std::min<std::uint32_t>(desc.multisampling.sampleCount, desc.multisampling.sampleLocations.size());
        for (std::uint32_t i = 0; i < count; i++) {
            const RenderSampleLocation& location = desc.multisampling.sampleLocations[i];
            // Each coordinate is spread over the device range. With a range of 0 to 0.9375,
            // position -8 gives 0 and position 7 gives (7+8)×0.9375/15 = 0.9375.
            sampleLocations.push_back({vulkanSampleLocationCoordinate(location.x, rangeMin, rangeMax),
                                       vulkanSampleLocationCoordinate(location.y, rangeMin, rangeMax)});
        }
        // This record is chained from the multisample state through pNext. It and the locations
        // vector must both survive until the create call.
        VkSampleLocationsInfoEXT& info = sampleLocationsState.sampleLocationsInfo;
        info.sType = VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT;
        info.sampleLocationsPerPixel = samples;
        // A 1×1 grid gives every pixel the same pattern.
        info.sampleLocationGridSize = {1, 1};
        info.sampleLocationsCount = static_cast<std::uint32_t>(sampleLocations.size());
        info.pSampleLocations = sampleLocations.data();
        sampleLocationsState.sampleLocationsEnable = VK_TRUE;
        multisample.pNext = &sampleLocationsState;
    }

    const VkPipelineDepthStencilStateCreateInfo depthStencil = vulkanDepthStencilState(desc);

    thread_local std::vector<VkPipelineColorBlendAttachmentState> blendAttachments;
    blendAttachments.clear();
    // There is one blend state per clamped target, so the count matches colorBlend.attachmentCount
    // and the attachments of the render pass.
    for (std::uint32_t i = 0; i < targetCount; i++) {
        blendAttachments.push_back(vulkanColorBlendAttachment(desc.renderTargetBlend[i]));
    }
    VkPipelineColorBlendStateCreateInfo colorBlend =
        vulkanRecord<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    colorBlend.logicOpEnable = desc.logicOpEnabled ? VK_TRUE : VK_FALSE;
    // The logic op is translated even when logic ops are disabled.
    colorBlend.logicOp = toVkLogicOp(desc.logicOp);
    colorBlend.attachmentCount = targetCount;
    colorBlend.pAttachments = blendAttachments.empty() ? nullptr : blendAttachments.data();

    thread_local std::vector<VkDynamicState> dynamicStates;
    // The helper clears the vector and refills it. It always adds viewport and scissor, so data()
    // is never empty here.
    vulkanDynamicStates(desc, dynamicStates);
    VkPipelineDynamicStateCreateInfo dynamicState =
        vulkanRecord<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamicState.dynamicStateCount = static_cast<std::uint32_t>(dynamicStates.size());
    dynamicState.pDynamicStates = dynamicStates.data();

    VkGraphicsPipelineCreateInfo pipelineInfo =
        vulkanRecord<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    pipelineInfo.stageCount = static_cast<std::uint32_t>(stages.size());
    pipelineInfo.pStages = stages.data();
    pipelineInfo.pVertexInputState = &vertexInput;
    pipelineInfo.pInputAssemblyState = &inputAssembly;
    pipelineInfo.pViewportState = &viewportState;
    pipelineInfo.pRasterizationState = &rasterization;
    pipelineInfo.pMultisampleState = &multisample;
    pipelineInfo.pDepthStencilState = &depthStencil;
    pipelineInfo.pColorBlendState = &colorBlend;
    pipelineInfo.pDynamicState = &dynamicState;
    pipelineInfo.layout = layoutHandle(desc.pipelineLayout);
    pipelineInfo.renderPass = renderPass;
    // The pass made above has the single subpass 0.
    pipelineInfo.subpass = 0;
    const VkResult result = vkCreateGraphicsPipelines(device->vk, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        // As for compute: the handle is reset so that isValid reports the failure.
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateGraphicsPipelines", result);
    }
}

// The pipeline is destroyed before the pass it was compiled against. The pass is checked
// separately because it can exist after pipeline creation failed.
VulkanGraphicsPipeline::~VulkanGraphicsPipeline() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->vk, vk, nullptr);
    }
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device->vk, renderPass, nullptr);
    }
}

void VulkanGraphicsPipeline::setName(const std::string&) {}

// Graphics pipelines resolve no program names either; every name gives 0.
std::uint32_t VulkanGraphicsPipeline::getProgram(const std::string&) const { return 0; }

} // namespace Tarvis
