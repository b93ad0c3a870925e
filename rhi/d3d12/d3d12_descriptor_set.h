#pragma once
// Descriptor sets: one range of the device's view heap and one of its
// sampler heap, written in place. The slot of each descriptor is the offset
// the root signature's tables give it.

#include <cstdint>
#include <optional>
#include <vector>

#include "d3d12_api.h"
#include "rhi/render_descriptor_set.h"
#include "rhi/render_format.h"
#include "rhi/render_objects.h"

namespace Tarvis {

struct D3D12Device;

// Where each range of a set lies in the device's heaps, from its description
// alone, and how many view and sampler slots the set takes. Samplers take
// slots of the sampler heap, immutable samplers none, every other kind slots
// of the view heap; a boundless last range takes `boundlessCount` of them.
// The offsets are those the root signature's tables give the ranges.
struct D3D12DescriptorRangeSlots {
    bool sampler = false;    // in the sampler heap, else in the view heap
    bool slotless = false;   // immutable samplers: nothing to write
    std::uint32_t first = 0; // from the set's first slot in its heap
};

struct D3D12DescriptorSetSlots {
    std::vector<D3D12DescriptorRangeSlots> ranges; // one per range of the description
    std::uint32_t viewCount = 0;
    std::uint32_t samplerCount = 0;
};

D3D12DescriptorSetSlots d3d12DescriptorSetSlots(const RenderDescriptorSetDescription& desc);

// The slot descriptor `index` is written to: the range and element the
// descriptor index rule (RenderLocateDescriptor) names, placed by `slots`.
// Empty for an immutable sampler and for an index the set does not hold
// (RenderDescriptorSetCapacity).
struct D3D12DescriptorSlot {
    RenderDescriptorRangeType type{};
    bool sampler = false;     // in the sampler heap, else in the view heap
    std::uint32_t offset = 0; // from the set's first slot in that heap
};

std::optional<D3D12DescriptorSlot> d3d12DescriptorSlot(const RenderDescriptorSetDescription& desc,
                                                       const D3D12DescriptorSetSlots& slots, std::uint32_t index);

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
    // The description it was made from, for the descriptor index rule: its
    // ranges point into `ranges`, a copy without the immutable samplers.
    RenderDescriptorSetDescription description;
    std::vector<RenderDescriptorRange> ranges;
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
