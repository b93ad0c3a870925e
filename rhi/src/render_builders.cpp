/*
 * Builders that collect descriptor-set and pipeline-layout descriptions piece by piece in vectors
 * they own, then hand the finished description to a device. Each builder is used as begin, any
 * number of adds, end, then create. Begin clears what was there before, each add appends entries
 * and raises a count in the description, and end points the description at the builder's vectors.
 * Because the description keeps those pointers, the builder must stay alive and unchanged from end
 * until create returns.
 */
#include "rhi/render_builders.h"

#include <algorithm>

#include "rhi/render_interface.h"
#include "rhi/render_objects.h"

namespace Tarvis {

// Copies the caller's sampler pointers into a new heap array owned by `arrays`, so the description
// no longer depends on the caller's storage. The returned pointer stays the same when `arrays`
// later grows, because the array lives on the heap and not inside the container.
static const RenderSampler* const* KeepSamplers(RenderSamplerArrays& arrays, const RenderSampler* const* samplers,
                                                std::uint32_t count) {
    auto& kept = arrays.emplace_back(std::make_unique<const RenderSampler*[]>(count));
    std::copy_n(samplers, count, kept.get());
    return kept.get();
}

// Gives null instead of a pointer for an empty vector, so a description with a zero count carries
// no pointer.
template <typename T> static const T* DataOrNull(const std::vector<T>& items) {
    return items.empty() ? nullptr : items.data();
}

// ---- Descriptor sets --------------------------------------------------------------

void RenderDescriptorSetBuilder::begin() {
    descriptorRanges.clear();
    samplerArrays.clear();
    descriptorSetDesc = {};
    descriptorCount = 0;
    open = true;
}

// Descriptors are numbered across ranges in the order the ranges are added, and the result is the
// first number of the new range: a 4-descriptor range and then a 2-descriptor range return 0 and
// then 4. `ranges` is set only in end, because push_back may move the vector.
std::uint32_t RenderDescriptorSetBuilder::addRange(RenderDescriptorRangeType type, std::uint32_t binding,
                                                   std::uint32_t count) {
    const std::uint32_t first = descriptorCount;
    descriptorRanges.push_back({type, count, binding, nullptr});
    descriptorCount += count;
    descriptorSetDesc.rangeCount++;
    return first;
}

std::uint32_t RenderDescriptorSetBuilder::addImmutableSampler(std::uint32_t binding,
                                                              const RenderSampler* const* samplers,
                                                              std::uint32_t count) {
    const std::uint32_t first = descriptorCount;
    const RenderSampler* const* kept = KeepSamplers(samplerArrays, samplers, count);
    descriptorRanges.push_back({RenderDescriptorRangeType::SAMPLER, count, binding, kept});
    descriptorCount += count;
    descriptorSetDesc.rangeCount++;
    return first;
}

// Only here is `ranges` aimed at the vector, since no more ranges will be appended. Calling create
// before end would pass the null `ranges` that begin left, together with a nonzero count.
void RenderDescriptorSetBuilder::end(bool lastRangeBoundless, std::uint32_t boundlessCount) {
    descriptorSetDesc.ranges = DataOrNull(descriptorRanges);
    descriptorSetDesc.lastRangeBoundless = lastRangeBoundless;
    descriptorSetDesc.boundlessCount = boundlessCount;
    open = false;
}

std::unique_ptr<RenderDescriptorSet> RenderDescriptorSetBuilder::create(RenderDevice& device) const {
    return device.createDescriptorSet(descriptorSetDesc);
}

// ---- Pipeline layouts -------------------------------------------------------------

void RenderPipelineLayoutBuilder::begin() {
    pushConstantRanges.clear();
    samplerArrays.clear();
    descriptorRanges.clear();
    descriptorSetDescs.clear();
    descriptorRangeIndexPerSet.clear();
    rootDescriptorDescs.clear();
    pipelineLayoutDesc = {};
    open = true;
}

void RenderPipelineLayoutBuilder::addPushConstant(const RenderPushConstantRange& range) {
    pushConstantRanges.push_back(range);
    pipelineLayoutDesc.pushConstantRangesCount++;
}

std::uint32_t RenderPipelineLayoutBuilder::addDescriptorSet(const RenderDescriptorSetDescription& desc) {
    const std::uint32_t setIndex = pipelineLayoutDesc.descriptorSetDescsCount;
    // Records where this set's ranges start in the vector shared by all sets, so that end can
    // point each set at its own slice: a first set of three ranges starts at 0 and the next set at
    // 3.
    descriptorRangeIndexPerSet.push_back(static_cast<std::uint32_t>(descriptorRanges.size()));

    // Until `end` aims it at the kept ranges, the copy must not point at the
    // caller's array, which may be gone by then.
    RenderDescriptorSetDescription& kept = descriptorSetDescs.emplace_back(desc);
    kept.ranges = nullptr;

    for (std::uint32_t i = 0; i < desc.rangeCount; i++) {
        RenderDescriptorRange range = desc.ranges[i];
        if (range.immutableSamplers != nullptr) {
            // Immutable samplers are deep-copied along with the ranges, so the caller's sampler
            // arrays may be freed once this call returns.
            range.immutableSamplers = KeepSamplers(samplerArrays, range.immutableSamplers, range.count);
        }
        descriptorRanges.push_back(range);
    }

    pipelineLayoutDesc.descriptorSetDescsCount++;
    return setIndex;
}

void RenderPipelineLayoutBuilder::addRootDescriptor(const RenderRootDescriptorDescription& desc) {
    rootDescriptorDescs.push_back(desc);
    pipelineLayoutDesc.rootDescriptorDescsCount++;
}

void RenderPipelineLayoutBuilder::end() {
    for (std::size_t i = 0; i < descriptorSetDescs.size(); i++) {
        RenderDescriptorSetDescription& set = descriptorSetDescs[i];
        set.ranges = set.rangeCount > 0 ? descriptorRanges.data() + descriptorRangeIndexPerSet[i] : nullptr;
    }
    pipelineLayoutDesc.pushConstantRanges = DataOrNull(pushConstantRanges);
    pipelineLayoutDesc.descriptorSetDescs = DataOrNull(descriptorSetDescs);
    pipelineLayoutDesc.rootDescriptorDescs = DataOrNull(rootDescriptorDescs);
    open = false;
}

std::unique_ptr<RenderPipelineLayout> RenderPipelineLayoutBuilder::create(RenderDevice& device) const {
    return device.createPipelineLayout(pipelineLayoutDesc);
}

} // namespace Tarvis
