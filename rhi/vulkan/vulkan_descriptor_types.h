#pragma once
// The pure rules behind Vulkan descriptor sets, kept apart from any Vulkan
// call: which Vulkan descriptor type and image layout stand for ours, how many
// descriptors of each type a set needs, and which binding a descriptor index
// reaches.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "rhi/render_barriers.h"
#include "rhi/render_descriptor_set.h"
#include "vulkan_api.h"

namespace Tarvis {

using VulkanDescriptorTypeCounts = std::unordered_map<VkDescriptorType, std::uint32_t>;

// VK_DESCRIPTOR_TYPE_MAX_ENUM for a value outside 1 to 11, which no Vulkan
// call accepts.
VkDescriptorType toVulkanDescriptorType(RenderDescriptorRangeType type);

// Empties `typeCounts`, then adds every range's count to its type. A
// boundless last range counts max(boundlessCount, 1) instead of its bound,
// since that is all a set allocates of it.
void countVulkanDescriptorTypes(const RenderDescriptorSetDescription& desc, VulkanDescriptorTypeCounts& typeCounts);

// One binding per range in description order. `immutableSamplers` holds the
// handles of every range that has immutable samplers, one range after
// another in range order; the bindings point into it.
void fillVulkanDescriptorBindings(const RenderDescriptorSetDescription& desc, const VkSampler* immutableSamplers,
                                  std::vector<VkDescriptorSetLayoutBinding>& setBindings);

// Where a write of one descriptor goes.
struct VulkanDescriptorTarget {
    std::uint32_t binding = 0;
    std::uint32_t arrayElement = 0;
    VkDescriptorType type = VK_DESCRIPTOR_TYPE_MAX_ENUM;
    bool operator==(const VulkanDescriptorTarget&) const = default;
};

// The descriptor index rule (RenderLocateDescriptor) over the description
// the bindings were filled from; empty past the last range.
std::optional<VulkanDescriptorTarget>
locateVulkanDescriptor(const RenderDescriptorSetDescription& desc,
                       const std::vector<VkDescriptorSetLayoutBinding>& setBindings, std::uint32_t descriptorIndex);

} // namespace Tarvis
