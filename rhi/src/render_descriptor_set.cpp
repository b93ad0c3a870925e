/*
 * Converts between a descriptor's flat index within a set and the range that holds it, counting
 * the ranges in order.
 */
#include "rhi/render_descriptor_set.h"

namespace Tarvis {

std::uint32_t RenderDescriptorFirstIndex(const RenderDescriptorSetDescription& desc, std::uint32_t rangeIndex) {
    std::uint32_t first = 0;
    for (std::uint32_t i = 0; i < rangeIndex; i++) {
        first += desc.ranges[i].count;
    }
    return first;
}

// With range counts 4 and 2, index 5 gives range 1 at offset 1, while index 6 and anything above
// it give nullopt.
std::optional<RenderDescriptorLocation> RenderLocateDescriptor(const RenderDescriptorSetDescription& desc,
                                                               std::uint32_t index) {
    // Subtracting as we go, instead of summing firsts, cannot wrap around.
    for (std::uint32_t i = 0; i < desc.rangeCount; i++) {
        const RenderDescriptorRange& range = desc.ranges[i];
        if (index < range.count) {
            return RenderDescriptorLocation{i, range.binding, index};
        }
        index -= range.count;
    }
    return std::nullopt;
}

// A boundless last range counts boundlessCount instead of its own count: range counts 4 and 2 with
// a boundlessCount of 100 give a capacity of 104.
std::uint32_t RenderDescriptorSetCapacity(const RenderDescriptorSetDescription& desc) {
    if (desc.lastRangeBoundless && desc.rangeCount > 0) {
        return RenderDescriptorFirstIndex(desc, desc.rangeCount - 1) + desc.boundlessCount;
    }
    return RenderDescriptorFirstIndex(desc, desc.rangeCount);
}

} // namespace Tarvis
