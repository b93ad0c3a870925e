#pragma once
// Descriptor sets: one range of the device's view heap and one of its
// sampler heap, written in place. The slot of each descriptor is the offset
// the root signature's tables give it.

#include <cstdint>
#include <vector>

#include "d3d12_api.h"
#include "rhi/render_descriptor_set.h"
#include "rhi/render_format.h"
#include "rhi/render_objects.h"

namespace Tarvis {

struct D3D12Device;

// Where a set's descriptors lie, from its description alone: one entry per
// descriptor index (a boundless last range has a single entry for its first
// descriptor), and how many view and sampler slots the set takes.
struct D3D12DescriptorSetSlots {
    std::vector<RenderDescriptorRangeType> entryTypes;
    std::vector<std::uint32_t> entryOffsets; // from the set's first slot in the entry's heap
    std::vector<bool> entrySlotless;         // immutable samplers: nothing to write
    std::uint32_t viewCount = 0;
    std::uint32_t samplerCount = 0;
    std::uint32_t capacity = 0; // descriptor indices the set holds
};

D3D12DescriptorSetSlots d3d12DescriptorSetSlots(const RenderDescriptorSetDescription& desc);

// The view a buffer write makes in a range of `type`: nothing for the kinds
// that hold no buffer or without the view record the kind needs.
struct D3D12BufferDescriptor {
    enum class Kind { NONE, CONSTANT_BUFFER, SHADER_RESOURCE, UNORDERED_ACCESS };
    Kind kind = Kind::NONE;
    D3D12_CONSTANT_BUFFER_VIEW_DESC cbv{};
    D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
};

// `gpuAddress` and `wholeSize` are the buffer's; a `size` of 0 is the whole
// buffer. `formattedFormat` is the format of the formatted view, if given.
D3D12BufferDescriptor d3d12BufferDescriptor(RenderDescriptorRangeType type, std::uint64_t gpuAddress,
                                            std::uint64_t wholeSize, std::uint64_t size,
                                            const RenderBufferStructuredView* structuredView,
                                            const RenderFormat* formattedFormat);

struct D3D12DescriptorSet : RenderDescriptorSet {
    D3D12Device* device = nullptr;
    std::uint32_t viewFirst = 0;
    std::uint32_t viewLength = 0; // 0: no view range
    std::uint32_t samplerFirst = 0;
    std::uint32_t samplerLength = 0; // 0: no sampler range
    D3D12DescriptorSetSlots slots;
    bool allocated = false; // every range it needs was given to it

    D3D12DescriptorSet(D3D12Device* device, const RenderDescriptorSetDescription& desc);
    ~D3D12DescriptorSet() override;
    D3D12DescriptorSet(const D3D12DescriptorSet&) = delete;
    D3D12DescriptorSet& operator=(const D3D12DescriptorSet&) = delete;

    void setBuffer(std::uint32_t descriptorIndex, const RenderBuffer* buffer, std::uint64_t bufferSize,
                   const RenderBufferStructuredView* bufferStructuredView,
                   const RenderBufferFormattedView* bufferFormattedView) override;
    void setTexture(std::uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                    const RenderTextureView* textureView) override;
    void setSampler(std::uint32_t descriptorIndex, const RenderSampler* sampler) override;
    void setAccelerationStructure(std::uint32_t descriptorIndex,
                                  const RenderAccelerationStructure* accelerationStructure) override;
    bool isValid() const override { return allocated; }
};

} // namespace Tarvis
