#pragma once
// Compute and graphics pipelines. A graphics pipeline owns the render pass
// it was compiled against; drawing uses the bound framebuffer's compatible
// pass.

#include "rhi/render_objects.h"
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

// Ray-tracing pipelines are not built in this back end yet: the creation
// says so and hands out this stand-in, which holds nothing.
struct VulkanRaytracingPipeline : VulkanPipeline {
    explicit VulkanRaytracingPipeline(VulkanDevice* device);

    void setName(const std::string& name) override;
    std::uint32_t getProgram(const std::string& name) const override;
    bool isValid() const override { return false; }
};

} // namespace Tarvis
