#include "vulkan_memory_block.h"

#include <iterator>
#include <numeric>

namespace Tarvis {

namespace {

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

std::optional<std::uint64_t> VulkanMemoryBlockMetadata::allocate(std::uint64_t requestSize, std::uint64_t alignment) {
    if (requestSize == 0 || requestSize > size) {
        return std::nullopt;
    }
    // Alignments are powers of two in practice; the least common multiple
    // keeps both promises for any value.
    alignment = std::lcm(alignment > 0 ? alignment : 1, granularity);
    requestSize = alignUp(requestSize, granularity);
    const std::optional<std::uint64_t> offset = algorithm == VulkanMemoryBlockAlgorithm::LINEAR
                                                    ? allocateLinear(requestSize, alignment)
                                                    : allocateGeneral(requestSize, alignment);
    if (offset) {
        allocations.emplace(*offset, requestSize);
        freeBytes -= requestSize;
    }
    return offset;
}

std::optional<std::uint64_t> VulkanMemoryBlockMetadata::allocateGeneral(std::uint64_t requestSize,
                                                                        std::uint64_t alignment) {
    // Ranges in order of size from the smallest that could hold the request:
    // the first that still fits after its alignment padding is the best fit.
    for (auto it = freeBySize.lower_bound({requestSize, 0}); it != freeBySize.end(); ++it) {
        const auto [rangeSize, rangeOffset] = *it;
        const std::uint64_t offset = alignUp(rangeOffset, alignment);
        const std::uint64_t padding = offset - rangeOffset;
        if (padding > rangeSize || rangeSize - padding < requestSize) {
            continue;
        }
        removeFreeRange(rangeOffset, rangeSize);
        if (padding > 0) {
            addFreeRange(rangeOffset, padding);
        }
        const std::uint64_t tail = rangeSize - padding - requestSize;
        if (tail > 0) {
            addFreeRange(offset + requestSize, tail);
        }
        return offset;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> VulkanMemoryBlockMetadata::allocateLinear(std::uint64_t requestSize,
                                                                       std::uint64_t alignment) {
    const std::uint64_t end = allocations.empty() ? 0 : allocations.rbegin()->first + allocations.rbegin()->second;
    const std::uint64_t offset = alignUp(end, alignment);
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
    const std::uint64_t rangeSize = found->second;
    allocations.erase(found);
    freeBytes += rangeSize;
    if (algorithm == VulkanMemoryBlockAlgorithm::GENERAL) {
        // The end of the linear algorithm follows the last live allocation,
        // so only the general one keeps free ranges.
        std::uint64_t start = offset;
        std::uint64_t length = rangeSize;
        const auto next = freeByOffset.find(offset + rangeSize);
        if (next != freeByOffset.end()) {
            length += next->second;
            removeFreeRange(next->first, next->second);
        }
        const auto after = freeByOffset.lower_bound(offset);
        if (after != freeByOffset.begin()) {
            const auto previous = std::prev(after);
            if (previous->first + previous->second == offset) {
                start = previous->first;
                length += previous->second;
                removeFreeRange(previous->first, previous->second);
            }
        }
        addFreeRange(start, length);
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
