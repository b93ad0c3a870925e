// Ray-tracing pipelines: one stage per library symbol, the groups of
// vulkanRaytracingGroups, and no pipeline libraries or deferred operations.

#include <memory>
#include <vector>

#include "rhi/render_refusals.h"
#include "vulkan_device.h"
#include "vulkan_pipeline.h"
#include "vulkan_pipeline_layout.h"
#include "vulkan_pipeline_state.h"
#include "vulkan_raytracing_records.h"
#include "vulkan_shader.h"

namespace Tarvis {

VulkanRaytracingPipeline::VulkanRaytracingPipeline(VulkanDevice* device,
                                                   const RenderRaytracingPipelineDescription& desc)
    : VulkanPipeline(device, RenderPipelineKind::RAYTRACING) {
    // The device's capability is checked first, so a description is only validated on a device
    // that can trace rays. Any refusal leaves vk null and isValid false.
    const RenderRefusal refusal = !device->capabilities.raytracing ? RenderRefusal{"the device", "lacks ray tracing"}
                                                                   : RenderRaytracingPipelineRefusal(desc);
    if (refusal) {
        printRenderUnableToCreate("a ray-tracing pipeline", refusal.subject, refusal.problem);
        return;
    }
    // The plan lists stages in library and symbol order, so stage.library and stage.symbol below
    // index straight back into desc.
    VulkanRaytracingGroups plan = vulkanRaytracingGroups(desc);

    // Each specialization sits behind its own pointer, so the stageInfo() pointer stored in a
    // stage stays valid while the vector grows and until the create call has returned.
    std::vector<std::unique_ptr<VulkanSpecialization>> specializations;
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    for (const VulkanRaytracingStage& stage : plan.stages) {
        const RenderRaytracingPipelineLibrary& library = desc.libraries[stage.library];
        const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[stage.symbol];
        specializations.push_back(
            std::make_unique<VulkanSpecialization>(symbol.specConstants, symbol.specConstantsCount));
        VkPipelineShaderStageCreateInfo info =
            vulkanRecord<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
        info.stage = stage.stage;
        info.module = static_cast<const VulkanShader*>(library.shader)->vk;
        // The entry point comes from the symbol, not from the shader's entryPointName.
        info.pName = symbol.functionName;
        info.pSpecializationInfo = specializations.back()->stageInfo();
        stages.push_back(info);
    }

    VkRayTracingPipelineCreateInfoKHR pipelineInfo =
        vulkanRecord<VkRayTracingPipelineCreateInfoKHR>(VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR);
    pipelineInfo.stageCount = static_cast<std::uint32_t>(stages.size());
    pipelineInfo.pStages = stages.data();
    pipelineInfo.groupCount = static_cast<std::uint32_t>(plan.groups.size());
    pipelineInfo.pGroups = plan.groups.data();
    pipelineInfo.maxPipelineRayRecursionDepth = desc.maxRecursionDepth;
    // desc.pipelineLayout must be a VulkanPipelineLayout; its handle is used directly.
    pipelineInfo.layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout)->vk;
    // Creates one pipeline, with no deferred operation and no pipeline cache.
    const VkResult result =
        vkCreateRayTracingPipelinesKHR(device->vk, VK_NULL_HANDLE, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateRayTracingPipelinesKHR", result);
        return;
    }
    // groupCount and programMap are set only on success, so a failed pipeline keeps their
    // defaults.
    groupCount = pipelineInfo.groupCount;
    programMap = std::move(plan.programMap);
}

VulkanRaytracingPipeline::~VulkanRaytracingPipeline() {
    if (vk != VK_NULL_HANDLE) vkDestroyPipeline(device->vk, vk, nullptr);
}

// Naming is accepted and ignored.
void VulkanRaytracingPipeline::setName(const std::string&) {}

// Program indices are group indices from vulkanRaytracingGroups: general groups first, then hit
// groups.
std::uint32_t VulkanRaytracingPipeline::getProgram(const std::string& name) const { return programMap.find(name); }

} // namespace Tarvis
