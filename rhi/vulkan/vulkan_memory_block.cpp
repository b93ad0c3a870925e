#include "vulkan_memory_block.h"

#include <iterator>

namespace Tarvis {

namespace {

// Free ranges the best-fit search weighs before it takes the first one sure
// to fit.
constexpr std::size_t kBestFitCandidates = 16;

std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace

VulkanMemoryBlockMetadata::VulkanMemoryBlockMetadata(std::uint64_t size, std::uint64_t granularity,
                                                     VulkanMemoryBlockAlgorithm algorithm)
    : size(size), granularity(granularity > 1 ? granularity : 1), algorithm(algorithm), freeBytes(size) {
    if (algorithm == VulkanMemoryBlockAlgorithm::GENERAL && size > 0) {
        addFreeRange(0, size);
    }
}

std::optional<std::uint64_t> VulkanMemoryBlockMetadata::allocate(std::uint64_t requestSize, std::uint64_t alignment,
                                                                 VulkanResourceTiling tiling) {
    if (requestSize == 0 || requestSize > size) {
        return std::nullopt;
    }
    alignment = alignment > 0 ? alignment : 1;
    const std::optional<std::uint64_t> offset = algorithm == VulkanMemoryBlockAlgorithm::LINEAR
                                                    ? allocateLinear(requestSize, alignment, tiling)
                                                    : allocateGeneral(requestSize, alignment, tiling);
    if (offset) {
        allocations.emplace_hint(allocations.lower_bound(*offset), *offset, Placed{requestSize, tiling});
        freeBytes -= requestSize;
    }
    return offset;
}

std::uint64_t VulkanMemoryBlockMetadata::afterNeighbour(std::uint64_t offset, Allocations::const_iterator previous,
                                                        VulkanResourceTiling tiling) const {
    if (granularity == 1 || previous == allocations.end() || previous->second.tiling == tiling) {
        return offset;
    }
    const std::uint64_t previousLastPage = (previous->first + previous->second.size - 1) / granularity;
    return offset / granularity == previousLastPage ? alignUp(offset, granularity) : offset;
}

bool VulkanMemoryBlockMetadata::fitsBefore(std::uint64_t end, Allocations::const_iterator next,
                                           VulkanResourceTiling tiling) const {
    if (granularity == 1 || next == allocations.end() || next->second.tiling == tiling) {
        return true;
    }
    return (end - 1) / granularity != next->first / granularity;
}

std::optional<std::uint64_t> VulkanMemoryBlockMetadata::allocateGeneral(std::uint64_t requestSize,
                                                                        std::uint64_t alignment,
                                                                        VulkanResourceTiling tiling) {
    // Ranges in order of size from the smallest that could hold the request:
    // the first that still fits after its padding is the best fit. A free
    // range always lies between two allocations (or the block's ends), since
    // freed neighbours merge. Ranges of `sureFit` bytes hold the request
    // whatever their offset and neighbours, so after a few smaller ones that
    // did not fit the search goes straight to those, rather than walk every
    // hole that alignment padding spoils.
    const std::uint64_t sureFit = requestSize + alignment - 1 + (granularity > 1 ? 2 * granularity : 0);
    auto it = freeBySize.lower_bound({requestSize, 0});
    std::optional<std::uint64_t> offset;
    for (std::size_t tried = 1; it != freeBySize.end(); ++tried) {
        offset = placeInRange(it->second, it->first, requestSize, alignment, tiling);
        if (offset) {
            break;
        }
        ++it;
        if (tried == kBestFitCandidates && it != freeBySize.end() && it->first < sureFit) {
            it = freeBySize.lower_bound({sureFit, 0});
        }
    }
    if (!offset) {
        return std::nullopt;
    }
    // The range's nodes are reused for what is left of it, so that most
    // placements allocate no node but the allocation's own.
    const auto [rangeSize, rangeOffset] = *it;
    const std::uint64_t padding = *offset - rangeOffset;
    const std::uint64_t tail = rangeOffset + rangeSize - *offset - requestSize;
    auto byOffset = freeByOffset.extract(rangeOffset);
    auto bySize = freeBySize.extract(it);
    if (padding > 0) {
        addFreeRange(rangeOffset, padding);
    }
    if (tail > 0) {
        byOffset.key() = *offset + requestSize;
        byOffset.mapped() = tail;
        bySize.value() = {tail, *offset + requestSize};
        freeByOffset.insert(std::move(byOffset));
        freeBySize.insert(std::move(bySize));
    }
    return offset;
}

std::optional<std::uint64_t> VulkanMemoryBlockMetadata::placeInRange(std::uint64_t rangeOffset,
                                                                     std::uint64_t rangeSize,
                                                                     std::uint64_t requestSize,
                                                                     std::uint64_t alignment,
                                                                     VulkanResourceTiling tiling) const {
    const std::uint64_t rangeEnd = rangeOffset + rangeSize;
    const auto fits = [&](std::uint64_t offset) { return offset <= rangeEnd && rangeEnd - offset >= requestSize; };
    std::uint64_t offset = alignUp(rangeOffset, alignment);
    if (!fits(offset)) {
        return std::nullopt;
    }
    if (granularity > 1) {
        // The neighbours are looked up only for a range that would do without them.
        const auto next = allocations.lower_bound(rangeOffset);
        offset = afterNeighbour(offset, next == allocations.begin() ? allocations.end() : std::prev(next), tiling);
        if (!fits(offset) || !fitsBefore(offset + requestSize, next, tiling)) {
            return std::nullopt;
        }
    }
    return offset;
}

std::optional<std::uint64_t> VulkanMemoryBlockMetadata::allocateLinear(std::uint64_t requestSize,
                                                                       std::uint64_t alignment,
                                                                       VulkanResourceTiling tiling) {
    const auto last = allocations.empty() ? allocations.cend() : std::prev(allocations.cend());
    const std::uint64_t end = last == allocations.cend() ? 0 : last->first + last->second.size;
    const std::uint64_t offset = afterNeighbour(alignUp(end, alignment), last, tiling);
    if (offset > size || size - offset < requestSize) {
        return std::nullopt;
    }
    return offset;
}

bool VulkanMemoryBlockMetadata::free(std::uint64_t offset) {
    const auto found = allocations.find(offset);
    if (found == allocations.end()) {
        return false;
    }
    const std::uint64_t rangeSize = found->second.size;
    allocations.erase(found);
    freeBytes += rangeSize;
    if (algorithm == VulkanMemoryBlockAlgorithm::LINEAR) {
        // The end of the linear algorithm follows the last live allocation,
        // so only the general one keeps free ranges.
        return true;
    }
    // Merged with its free neighbours; the nodes of a neighbour are reused
    // for the merged range.
    const std::uint64_t end = offset + rangeSize;
    const auto next = freeByOffset.find(end);
    auto previous = freeByOffset.lower_bound(offset);
    if (previous != freeByOffset.begin() && std::prev(previous)->first + std::prev(previous)->second == offset) {
        --previous;
    } else {
        previous = freeByOffset.end();
    }
    if (previous != freeByOffset.end()) {
        std::uint64_t length = previous->second + rangeSize;
        if (next != freeByOffset.end()) {
            length += next->second;
            removeFreeRange(next->first, next->second);
        }
        auto bySize = freeBySize.extract({previous->second, previous->first});
        bySize.value().first = length;
        freeBySize.insert(std::move(bySize));
        previous->second = length;
    } else if (next != freeByOffset.end()) {
        const std::uint64_t length = rangeSize + next->second;
        auto bySize = freeBySize.extract({next->second, next->first});
        bySize.value() = {length, offset};
        freeBySize.insert(std::move(bySize));
        auto byOffset = freeByOffset.extract(next);
        byOffset.key() = offset;
        byOffset.mapped() = length;
        freeByOffset.insert(std::move(byOffset));
    } else {
        addFreeRange(offset, rangeSize);
    }
    return true;
}

void VulkanMemoryBlockMetadata::addFreeRange(std::uint64_t offset, std::uint64_t rangeSize) {
    freeByOffset.emplace(offset, rangeSize);
    freeBySize.emplace(rangeSize, offset);
}

void VulkanMemoryBlockMetadata::removeFreeRange(std::uint64_t offset, std::uint64_t rangeSize) {
    freeByOffset.erase(offset);
    freeBySize.erase({rangeSize, offset});
}

} // namespace Tarvis
