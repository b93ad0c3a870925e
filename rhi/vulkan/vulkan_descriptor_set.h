#pragma once
// Descriptor sets: a set layout built from a description (shared with
// pipeline layouts) and sets that own a pool sized exactly for them.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "rhi/render_descriptor_set.h"
#include "rhi/render_objects.h"
#include "vulkan_api.h"

namespace Tarvis {

struct VulkanDevice;

struct VulkanDescriptorSetLayout {
    VkDescriptorSetLayout vk = VK_NULL_HANDLE;
    std::vector<VkDescriptorSetLayoutBinding> setBindings; // one per range
    // The description it was made from, for the descriptor index rule: its
    // ranges point into `ranges`, a copy without the immutable samplers.
    RenderDescriptorSetDescription description;
    std::vector<RenderDescriptorRange> ranges;
    VulkanDevice* device = nullptr;

    VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDescription& desc);
    ~VulkanDescriptorSetLayout();
    VulkanDescriptorSetLayout(const VulkanDescriptorSetLayout&) = delete;
    VulkanDescriptorSetLayout& operator=(const VulkanDescriptorSetLayout&) = delete;
};

struct VulkanDescriptorSet : RenderDescriptorSet {
    VkDescriptorSet vk = VK_NULL_HANDLE; // null when creation failed
    std::unique_ptr<VulkanDescriptorSetLayout> setLayout;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE; // owned
    VulkanDevice* device = nullptr;

    VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDescription& desc);
    ~VulkanDescriptorSet() override;
    VulkanDescriptorSet(const VulkanDescriptorSet&) = delete;
    VulkanDescriptorSet& operator=(const VulkanDescriptorSet&) = delete;

    void setBuffer(std::uint32_t descriptorIndex, const RenderBuffer* buffer, std::uint64_t bufferSize,
                   const RenderBufferStructuredView* bufferStructuredView,
                   const RenderBufferFormattedView* bufferFormattedView) override;
    void setTexture(std::uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                    const RenderTextureView* textureView) override;
    void setSampler(std::uint32_t descriptorIndex, const RenderSampler* sampler) override;
    void setAccelerationStructure(std::uint32_t descriptorIndex,
                                  const RenderAccelerationStructure* accelerationStructure) override;
    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

// A pool for exactly these descriptor counts and one set; null after
// printing the failing call. Also used by the inspector's overlay.
VkDescriptorPool createVulkanDescriptorPool(VulkanDevice* device,
                                            const std::unordered_map<VkDescriptorType, std::uint32_t>& typeCounts,
                                            bool updateAfterBind);

} // namespace Tarvis
