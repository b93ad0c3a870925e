/*
 * Builds descriptor set layouts, gives each set its own layout and a one-set pool sized from its
 * description's descriptor counts, and writes single descriptors into a set that was made. A set
 * whose last range is boundless needs descriptor indexing. Its final binding is then
 * variable-sized, partly bound and updatable after bind, and both the layout and the pool take the
 * update-after-bind flags. Construction can stop at any step, keeping the handles made so far and
 * leaving vk null; isValid then reports false and every set* call returns without writing. Each
 * write finds the binding and array element for a flat descriptor index and issues one
 * vkUpdateDescriptorSets.
 */
#include "vulkan_descriptor_set.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "vulkan_acceleration_structure.h"
#include "vulkan_buffer.h"
#include "vulkan_descriptor_types.h"
#include "vulkan_device.h"
#include "vulkan_sampler.h"
#include "vulkan_texture.h"
#include "vulkan_translate.h"

namespace Tarvis {

namespace {

// A boundless flag has no range to apply to when there are no ranges, so a description with none
// is never boundless.
bool isBoundless(const RenderDescriptorSetDescription& desc) { return desc.lastRangeBoundless && desc.rangeCount > 0; }

// Where a write of `descriptorIndex` goes; empty when the set was not made
// (nothing can be written to it) or the index lies past its layout.
std::optional<VulkanDescriptorTarget> locateWrite(const VulkanDescriptorSet& set, std::uint32_t descriptorIndex) {
    // This also covers sets whose layout failed, since construction then stops before allocating.
    if (set.vk == VK_NULL_HANDLE || set.setLayout == nullptr) return std::nullopt;
    const VulkanDescriptorSetLayout& layout = *set.setLayout;
    return locateVulkanDescriptor(layout.description, layout.setBindings, descriptorIndex);
}

// Each write carries exactly one descriptor; callers attach the info record that matches the
// target's type.
VkWriteDescriptorSet makeWrite(VkDescriptorSet set, const VulkanDescriptorTarget& target) {
    VkWriteDescriptorSet write = vulkanRecord<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.dstSet = set;
    write.dstBinding = target.binding;
    write.dstArrayElement = target.arrayElement;
    write.descriptorCount = 1;
    write.descriptorType = target.type;
    return write;
}

} // namespace

// ---- Set layouts --------------------------------------------------------------------

VulkanDescriptorSetLayout::VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDescription& desc)
    : device(device) {
    if (isBoundless(desc) && !device->capabilities.descriptorIndexing) {
        // The boundless binding's flags are invalid usage without the
        // feature; pipeline layouts built on this one are refused in turn.
        std::fprintf(stderr,
                     "Unable to create a boundless descriptor set layout: the device lacks descriptor indexing.\n");
        return;
    }
    // Complete before any binding points into it, so it never moves under them.
    thread_local std::vector<VkSampler> immutableSamplerHandles;
    thread_local std::vector<VkDescriptorBindingFlags> bindingFlags;
    immutableSamplerHandles.clear();
    bindingFlags.clear();
    // Handles are gathered in range order, count entries for each range that has immutable
    // samplers. A null sampler becomes VK_NULL_HANDLE.
    for (std::uint32_t i = 0; i < desc.rangeCount; i++) {
        const RenderDescriptorRange& range = desc.ranges[i];
        if (range.immutableSamplers == nullptr) continue;
        for (std::uint32_t j = 0; j < range.count; j++) {
            const auto* sampler = static_cast<const VulkanSampler*>(range.immutableSamplers[j]);
            immutableSamplerHandles.push_back(sampler != nullptr ? sampler->vk : VK_NULL_HANDLE);
        }
    }
    // setBindings receives one binding per range and is given the scratch sampler handles to point
    // into.
    fillVulkanDescriptorBindings(desc, immutableSamplerHandles.data(), setBindings);
    // The copy keeps the description usable after the caller's arrays go away. Samplers are
    // cleared because only binding numbers and types are looked up later.
    ranges.assign(desc.ranges, desc.ranges + desc.rangeCount);
    for (RenderDescriptorRange& range : ranges) {
        range.immutableSamplers = nullptr;
    }
    description = desc;
    // An empty ranges array is stored as null rather than as a pointer into an empty vector.
    description.ranges = ranges.empty() ? nullptr : ranges.data();

    VkDescriptorSetLayoutCreateInfo createInfo =
        vulkanRecord<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    createInfo.bindingCount = static_cast<std::uint32_t>(setBindings.size());
    createInfo.pBindings = setBindings.empty() ? nullptr : setBindings.data();
    VkDescriptorSetLayoutBindingFlagsCreateInfo flagsInfo = vulkanRecord<VkDescriptorSetLayoutBindingFlagsCreateInfo>(
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO);
    if (isBoundless(desc)) {
        // Only the boundless binding may be written while in use and left
        // partly unwritten; its size is chosen per set.
        bindingFlags.resize(desc.rangeCount, 0);
        bindingFlags.back() = VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT | VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT |
                              VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT;
        flagsInfo.bindingCount = desc.rangeCount;
        flagsInfo.pBindingFlags = bindingFlags.data();
        createInfo.pNext = &flagsInfo;
        // A layout with update-after-bind bindings must carry this flag, and its sets must come
        // from a pool created with the matching pool flag; createVulkanDescriptorPool sets that
        // flag when told to.
        createInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
    }

    const VkResult result = vkCreateDescriptorSetLayout(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        // A failed layout keeps vk null, which VulkanDescriptorSet checks before allocating.
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateDescriptorSetLayout", result);
    }

    // The handles belong to this thread's scratch list, which the next
    // creation overwrites; writes need only the binding numbers and types.
    for (VkDescriptorSetLayoutBinding& binding : setBindings) {
        binding.pImmutableSamplers = nullptr;
    }
}

VulkanDescriptorSetLayout::~VulkanDescriptorSetLayout() {
    // A failed layout owns no handle to destroy.
    if (vk != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(device->vk, vk, nullptr);
}

// ---- Pools ----------------------------------------------------------------------------

VkDescriptorPool createVulkanDescriptorPool(VulkanDevice* device,
                                            const std::unordered_map<VkDescriptorType, std::uint32_t>& typeCounts,
                                            bool updateAfterBind) {
    thread_local std::vector<VkDescriptorPoolSize> poolSizes;
    poolSizes.clear();
    // Counts are grouped by descriptor type, giving one pool size per type in the map's iteration
    // order.
    for (const auto& [type, count] : typeCounts) {
        // Vulkan refuses empty pool sizes; a range of no descriptors needs none.
        if (count > 0) poolSizes.push_back({type, count});
    }

    VkDescriptorPoolCreateInfo createInfo =
        vulkanRecord<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    // Sets are never freed one by one: a pool goes with its only set.
    createInfo.flags = updateAfterBind ? VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT : 0;
    createInfo.maxSets = 1;
    createInfo.poolSizeCount = static_cast<std::uint32_t>(poolSizes.size());
    createInfo.pPoolSizes = poolSizes.empty() ? nullptr : poolSizes.data();

    VkDescriptorPool pool = VK_NULL_HANDLE;
    const VkResult result = vkCreateDescriptorPool(device->vk, &createInfo, nullptr, &pool);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateDescriptorPool", result);
        return VK_NULL_HANDLE;
    }
    return pool;
}

// ---- Sets -----------------------------------------------------------------------------

VulkanDescriptorSet::VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDescription& desc)
    : device(device) {
    const bool boundless = isBoundless(desc);
    if (boundless && !device->capabilities.descriptorIndexing) {
        // Without the feature the boundless binding's flags are invalid
        // usage, so the set is left without handles rather than half made.
        std::fprintf(stderr, "Unable to create a boundless descriptor set: the device lacks descriptor indexing.\n");
        return;
    }

    thread_local VulkanDescriptorTypeCounts typeCounts;
    // Counts are taken from the description before the layout exists. The per-thread map is
    // overwritten on each construction on this thread.
    countVulkanDescriptorTypes(desc, typeCounts);

    // Each set owns its own layout, even when another set has the same description.
    setLayout = std::make_unique<VulkanDescriptorSetLayout>(device, desc);
    // Allocating with a null layout is invalid usage; the layout has printed
    // its failure.
    if (setLayout->vk == VK_NULL_HANDLE) return;

    // The boundless flag doubles as the update-after-bind request, matching the layout's flags.
    descriptorPool = createVulkanDescriptorPool(device, typeCounts, boundless);
    if (descriptorPool == VK_NULL_HANDLE) return;

    VkDescriptorSetAllocateInfo allocateInfo =
        vulkanRecord<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocateInfo.descriptorPool = descriptorPool;
    allocateInfo.descriptorSetCount = 1;
    allocateInfo.pSetLayouts = &setLayout->vk;
    // A boundlessCount of 0 becomes 1, so the variable binding always gets at least one
    // descriptor, while 256 stays 256. The value is only used when it is chained below.
    const std::uint32_t variableCount = std::max(desc.boundlessCount, 1u);
    VkDescriptorSetVariableDescriptorCountAllocateInfo variableCountInfo =
        vulkanRecord<VkDescriptorSetVariableDescriptorCountAllocateInfo>(
            VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO);
    if (boundless) {
        variableCountInfo.descriptorSetCount = 1;
        variableCountInfo.pDescriptorCounts = &variableCount;
        allocateInfo.pNext = &variableCountInfo;
    }

    // On failure the pool and layout remain, and the destructor releases them.
    const VkResult result = vkAllocateDescriptorSets(device->vk, &allocateInfo, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkAllocateDescriptorSets", result);
    }
}

VulkanDescriptorSet::~VulkanDescriptorSet() {
    // The pool frees the set; the layout goes after it.
    if (descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device->vk, descriptorPool, nullptr);
    setLayout.reset();
}

void VulkanDescriptorSet::setBuffer(std::uint32_t descriptorIndex, const RenderBuffer* buffer, std::uint64_t bufferSize,
                                    const RenderBufferStructuredView* bufferStructuredView,
                                    const RenderBufferFormattedView* bufferFormattedView) {
    // A null resource is ignored, as is an index outside the layout or a set that was never made.
    if (buffer == nullptr) return;
    const std::optional<VulkanDescriptorTarget> target = locateWrite(*this, descriptorIndex);
    if (!target) return;

    const auto* vulkanBuffer = static_cast<const VulkanBuffer*>(buffer);
    VkWriteDescriptorSet write = makeWrite(vk, *target);
    VkDescriptorBufferInfo bufferInfo{};
    bufferInfo.buffer = vulkanBuffer->vk;
    VkBufferView texelBufferView = VK_NULL_HANDLE;
    // A formatted view takes precedence over a structured one and writes a texel-buffer view;
    // bufferInfo is still attached below.
    if (bufferFormattedView != nullptr) {
        texelBufferView = static_cast<const VulkanBufferFormattedView*>(bufferFormattedView)->vk;
        write.pTexelBufferView = &texelBufferView;
    } else if (bufferStructuredView != nullptr) {
        // The stride is widened to 64 bits before multiplying: stride 16 and first element 100
        // give offset 1600.
        bufferInfo.offset =
            std::uint64_t{bufferStructuredView->structureByteStride} * bufferStructuredView->firstElement;
    }
    if (bufferSize != 0) {
        bufferInfo.range = bufferSize;
    } else {
        // The whole buffer from the offset on: counting the full size from a
        // later offset would run past the buffer's end.
        const std::uint64_t wholeSize = vulkanBuffer->desc.size;
        // With a 4096-byte buffer and offset 1600, the range is 2496; an offset at or past the end
        // gives 0.
        bufferInfo.range = wholeSize > bufferInfo.offset ? wholeSize - bufferInfo.offset : 0;
    }
    write.pBufferInfo = &bufferInfo;
    // The locals referenced by write live until this call returns, which is as long as Vulkan
    // reads them.
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setTexture(std::uint32_t descriptorIndex, const RenderTexture* texture,
                                     RenderTextureLayout textureLayout, const RenderTextureView* textureView) {
    if (texture == nullptr) return;
    const std::optional<VulkanDescriptorTarget> target = locateWrite(*this, descriptorIndex);
    if (!target) return;

    VkDescriptorImageInfo imageInfo{};
    // An explicit view takes precedence; otherwise the texture's own default image view is used.
    imageInfo.imageView = textureView != nullptr ? static_cast<const VulkanTextureView*>(textureView)->vk
                                                 : static_cast<const VulkanTexture*>(texture)->imageView;
    // The layout is the one the caller states the image will be in when the set is used.
    imageInfo.imageLayout = toVkImageLayout(textureLayout);
    VkWriteDescriptorSet write = makeWrite(vk, *target);
    write.pImageInfo = &imageInfo;
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setSampler(std::uint32_t descriptorIndex, const RenderSampler* sampler) {
    if (sampler == nullptr) return;
    const std::optional<VulkanDescriptorTarget> target = locateWrite(*this, descriptorIndex);
    if (!target) return;

    VkDescriptorImageInfo imageInfo{};
    // Only the sampler field is set, as sampler bindings read nothing else.
    imageInfo.sampler = static_cast<const VulkanSampler*>(sampler)->vk;
    VkWriteDescriptorSet write = makeWrite(vk, *target);
    write.pImageInfo = &imageInfo;
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setAccelerationStructure(std::uint32_t descriptorIndex,
                                                   const RenderAccelerationStructure* accelerationStructure) {
    if (accelerationStructure == nullptr) return;
    const std::optional<VulkanDescriptorTarget> target = locateWrite(*this, descriptorIndex);
    if (!target) return;

    // The handle and the acceleration-structure record reach Vulkan through pNext rather than
    // pBufferInfo or pImageInfo, and both must outlive the update call below.
    const VkAccelerationStructureKHR handle =
        static_cast<const VulkanAccelerationStructure*>(accelerationStructure)->vk;
    VkWriteDescriptorSetAccelerationStructureKHR structureInfo =
        vulkanRecord<VkWriteDescriptorSetAccelerationStructureKHR>(
            VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR);
    structureInfo.accelerationStructureCount = 1;
    structureInfo.pAccelerationStructures = &handle;
    VkWriteDescriptorSet write = makeWrite(vk, *target);
    write.pNext = &structureInfo;
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

} // namespace Tarvis
