/*
 * Translates the render API's descriptor-set descriptions into Vulkan terms without touching a
 * device: a type map, the per-type totals a set needs, layout bindings, and a lookup from a flat
 * descriptor index to binding, array element and type. The lookup reads types from bindings made
 * by fillVulkanDescriptorBindings, so it must be given the vector that function filled from the
 * same description.
 */
#include "vulkan_descriptor_types.h"

#include <algorithm>

namespace Tarvis {

// Several range types share one Vulkan type: all four structured and byte-address variants become
// storage buffers, so a Vulkan type does not map back to a single range type.
VkDescriptorType toVulkanDescriptorType(RenderDescriptorRangeType type) {
    switch (type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER:
        return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case RenderDescriptorRangeType::FORMATTED_BUFFER:
        return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER:
        return VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
    case RenderDescriptorRangeType::TEXTURE:
        return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case RenderDescriptorRangeType::READ_WRITE_TEXTURE:
        return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case RenderDescriptorRangeType::SAMPLER:
        return VK_DESCRIPTOR_TYPE_SAMPLER;
    case RenderDescriptorRangeType::STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER:
        return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case RenderDescriptorRangeType::ACCELERATION_STRUCTURE:
        return VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
    }
    return VK_DESCRIPTOR_TYPE_MAX_ENUM;
}

void countVulkanDescriptorTypes(const RenderDescriptorSetDescription& desc, VulkanDescriptorTypeCounts& typeCounts) {
    typeCounts.clear();
    // Every range starts out as bounded; a boundless last range is taken out of the loop below and
    // counted on its own.
    std::uint32_t boundedRanges = desc.rangeCount;
    if (desc.lastRangeBoundless && desc.rangeCount > 0) {
        boundedRanges--;
        const RenderDescriptorRange& last = desc.ranges[boundedRanges];
        // Example: a boundless TEXTURE range declared with count 1000 and boundlessCount 0 adds 1
        // to SAMPLED_IMAGE, not 1000; with boundlessCount 64 it adds 64.
        typeCounts[toVulkanDescriptorType(last.type)] += std::max(desc.boundlessCount, 1u);
    }
    for (std::uint32_t i = 0; i < boundedRanges; i++) {
        // Ranges whose types map to one Vulkan type add into one entry: a STRUCTURED_BUFFER of 2
        // and a BYTE_ADDRESS_BUFFER of 3 give STORAGE_BUFFER 5.
        typeCounts[toVulkanDescriptorType(desc.ranges[i].type)] += desc.ranges[i].count;
    }
}

void fillVulkanDescriptorBindings(const RenderDescriptorSetDescription& desc, const VkSampler* immutableSamplers,
                                  std::vector<VkDescriptorSetLayoutBinding>& setBindings) {
    setBindings.clear();
    for (std::uint32_t i = 0; i < desc.rangeCount; i++) {
        const RenderDescriptorRange& range = desc.ranges[i];
        VkDescriptorSetLayoutBinding binding{};
        binding.binding = range.binding;
        binding.descriptorType = toVulkanDescriptorType(range.type);
        binding.descriptorCount = range.count;
        binding.stageFlags = VK_SHADER_STAGE_ALL;
        // Only ranges with immutable samplers consume from the shared array, and the range's own
        // pointer is only tested for null. With ranges sampler(2, immutable), texture(1),
        // sampler(3, immutable), the first binding gets immutableSamplers and the third gets
        // immutableSamplers + 2.
        if (range.immutableSamplers != nullptr) {
            binding.pImmutableSamplers = immutableSamplers;
            immutableSamplers += range.count;
        }
        setBindings.push_back(binding);
    }
}

std::optional<VulkanDescriptorTarget>
locateVulkanDescriptor(const RenderDescriptorSetDescription& desc,
                       const std::vector<VkDescriptorSetLayoutBinding>& setBindings, std::uint32_t descriptorIndex) {
    const std::optional<RenderDescriptorLocation> location = RenderLocateDescriptor(desc, descriptorIndex);
    // Empty both when RenderLocateDescriptor finds no range and when its range has no binding in
    // setBindings.
    if (!location || location->rangeIndex >= setBindings.size()) return std::nullopt;
    // Binding number and element come from the description; the type comes from the filled
    // binding, so it is whatever toVulkanDescriptorType gave that range.
    return VulkanDescriptorTarget{location->binding, location->arrayElement,
                                  setBindings[location->rangeIndex].descriptorType};
}

} // namespace Tarvis
