#pragma once
// The records a descriptor set is made from, and the rule by which every
// write names a descriptor: one index space in which the ranges of a
// description lie end to end in description order. Binding numbers play no
// part in an index; both back ends share the same index space, through the
// one definition of the rule in the API-neutral library.
//
// A description is read only during the creation call that receives it;
// neither back end keeps a pointer into it.

#include <cstdint>
#include <optional>

#include "rhi/render_objects_fwd.h"

namespace Tarvis {

// The kind of every descriptor of a range. A description never carries a
// value outside 1 to 11.
enum class RenderDescriptorRangeType : std::uint32_t {
    CONSTANT_BUFFER = 1,
    FORMATTED_BUFFER = 2,
    READ_WRITE_FORMATTED_BUFFER = 3,
    TEXTURE = 4,
    READ_WRITE_TEXTURE = 5,
    SAMPLER = 6,
    STRUCTURED_BUFFER = 7,
    READ_WRITE_STRUCTURED_BUFFER = 8,
    BYTE_ADDRESS_BUFFER = 9,
    READ_WRITE_BYTE_ADDRESS_BUFFER = 10,
    ACCELERATION_STRUCTURE = 11,
};

struct RenderDescriptorRange {
    RenderDescriptorRangeType type{};
    std::uint32_t count = 0;   // for a boundless last range, the layout's upper bound
    std::uint32_t binding = 0; // Direct3D 12 base register; the set index is its space
    // `count` samplers fixed at layout creation, for SAMPLER ranges only;
    // such descriptors are never written.
    const RenderSampler* const* immutableSamplers = nullptr;
    bool operator==(const RenderDescriptorRange&) const = default;
};

// What a structured range's shader sees of a buffer given to
// RenderDescriptorSet::setBuffer.
struct RenderBufferStructuredView {
    std::uint32_t structureByteStride = 0; // bytes per element
    std::uint32_t firstElement = 0;        // the first element the shader sees
};

struct RenderDescriptorSetDescription {
    const RenderDescriptorRange* ranges = nullptr;
    std::uint32_t rangeCount = 0;
    // The last range's count is then only the layout's bound; each set holds
    // `boundlessCount` descriptors in it. Needs at least one range.
    bool lastRangeBoundless = false;
    std::uint32_t boundlessCount = 0;
    bool operator==(const RenderDescriptorSetDescription&) const = default;
};

// Where a descriptor index lands: the range holding it, that range's binding
// number and the array element within the binding.
struct RenderDescriptorLocation {
    std::uint32_t rangeIndex = 0;
    std::uint32_t binding = 0;
    std::uint32_t arrayElement = 0;
    bool operator==(const RenderDescriptorLocation&) const = default;
};

// The first descriptor index of range `rangeIndex`: the sum of the counts of
// the ranges before it. A `rangeIndex` equal to `rangeCount` gives the size
// of the whole layout. Requires `rangeIndex` <= `rangeCount`.
std::uint32_t RenderDescriptorFirstIndex(const RenderDescriptorSetDescription& desc, std::uint32_t rangeIndex);

// The descriptor `index` names in the layout, counting a boundless last
// range by its bound, as the layout does; empty past the last range.
std::optional<RenderDescriptorLocation> RenderLocateDescriptor(const RenderDescriptorSetDescription& desc,
                                                               std::uint32_t index);

// How many descriptors a set made from `desc` holds, so the indices below it
// are the writable ones: a boundless last range contributes `boundlessCount`
// rather than its bound. `boundlessCount` above the bound is a caller error.
std::uint32_t RenderDescriptorSetCapacity(const RenderDescriptorSetDescription& desc);

} // namespace Tarvis
