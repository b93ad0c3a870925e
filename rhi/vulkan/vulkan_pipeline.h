#pragma once
// Compute and graphics pipelines. A graphics pipeline owns the render pass
// it was compiled against; drawing uses the bound framebuffer's compatible
// pass.

#include "rhi/render_objects.h"
#include "rhi/render_raytracing_records.h"
#include "vulkan_api.h"

namespace Tarvis {

struct VulkanDevice;

struct VulkanPipeline : RenderPipeline {
    VulkanDevice* device = nullptr;
    RenderPipelineKind kind{};

    VulkanPipeline(VulkanDevice* device, RenderPipelineKind kind);
};

struct VulkanComputePipeline : VulkanPipeline {
    VkPipeline vk = VK_NULL_HANDLE;

    VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDescription& desc);
    ~VulkanComputePipeline() override;
    VulkanComputePipeline(const VulkanComputePipeline&) = delete;
    VulkanComputePipeline& operator=(const VulkanComputePipeline&) = delete;

    void setName(const std::string& name) override;
    std::uint32_t getProgram(const std::string& name) const override;
    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

struct VulkanGraphicsPipeline : VulkanPipeline {
    VkPipeline vk = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE; // owned

    VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDescription& desc);
    ~VulkanGraphicsPipeline() override;
    VulkanGraphicsPipeline(const VulkanGraphicsPipeline&) = delete;
    VulkanGraphicsPipeline& operator=(const VulkanGraphicsPipeline&) = delete;

    void setName(const std::string& name) override;
    std::uint32_t getProgram(const std::string& name) const override;
    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

// A ray-tracing pipeline: its shader groups, and the program index (group
// position) of every export name, which shader binding tables use.
struct VulkanRaytracingPipeline : VulkanPipeline {
    VkPipeline vk = VK_NULL_HANDLE;
    RenderRaytracingProgramMap programMap;
    std::uint32_t groupCount = 0;

    VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineDescription& desc);
    ~VulkanRaytracingPipeline() override;
    VulkanRaytracingPipeline(const VulkanRaytracingPipeline&) = delete;
    VulkanRaytracingPipeline& operator=(const VulkanRaytracingPipeline&) = delete;

    void setName(const std::string& name) override;
    // kRenderNoProgram, after a line, for a name the pipeline does not have.
    std::uint32_t getProgram(const std::string& name) const override;
    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

} // namespace Tarvis
