#pragma once
// Where allocations sit inside one block of device memory: offsets only, no
// Vulkan call, so placement can be tested without a device. Not thread-safe;
// the allocator holds the lock of the block's list.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace Tarvis {

enum class VulkanMemoryBlockAlgorithm {
    // Best fit from a free list (among the first few ranges that could hold
    // the request, then the smallest sure to); a freed range merges with
    // free neighbours.
    GENERAL,
    // Bump pointer after the last live allocation; space comes back only
    // when the allocations at the end are freed.
    LINEAR,
};

// Which side of bufferImageGranularity a resource is on: buffers and
// linear-tiling images are LINEAR, every other image OPTIMAL.
enum class VulkanResourceTiling : std::uint8_t {
    LINEAR,
    OPTIMAL,
};

class VulkanMemoryBlockMetadata {
public:
    // A LINEAR and an OPTIMAL resource must not share a page of
    // `granularity` bytes; resources of one tiling are packed as tightly as
    // their alignment allows.
    VulkanMemoryBlockMetadata(std::uint64_t size, std::uint64_t granularity, VulkanMemoryBlockAlgorithm algorithm);

    // The offset of `size` bytes aligned to `alignment` (0 counts as 1), or
    // none when they do not fit; a size of 0 never fits.
    std::optional<std::uint64_t> allocate(std::uint64_t size, std::uint64_t alignment, VulkanResourceTiling tiling);
    // Frees the allocation that starts at `offset`; false when none does.
    bool free(std::uint64_t offset);

    std::uint64_t getSize() const { return size; }
    // Bytes no live allocation holds, alignment padding included.
    std::uint64_t getFreeBytes() const { return freeBytes; }
    std::uint64_t getAllocationCount() const { return allocations.size(); }
    bool isEmpty() const { return allocations.empty(); }

private:
    struct Placed {
        std::uint64_t size;
        VulkanResourceTiling tiling;
    };
    using Allocations = std::map<std::uint64_t, Placed>;

    std::optional<std::uint64_t> allocateGeneral(std::uint64_t size, std::uint64_t alignment,
                                                 VulkanResourceTiling tiling);
    std::optional<std::uint64_t> allocateLinear(std::uint64_t size, std::uint64_t alignment,
                                                VulkanResourceTiling tiling);
    // Where the request goes in the free range, if it fits there.
    std::optional<std::uint64_t> placeInRange(std::uint64_t rangeOffset, std::uint64_t rangeSize,
                                              std::uint64_t size, std::uint64_t alignment,
                                              VulkanResourceTiling tiling) const;
    // The first offset from `offset` on where a resource of `tiling` may
    // follow the allocation `previous` (allocations.end() for none).
    std::uint64_t afterNeighbour(std::uint64_t offset, Allocations::const_iterator previous,
                                 VulkanResourceTiling tiling) const;
    // Whether a resource of `tiling` ending at `end` may precede `next`.
    bool fitsBefore(std::uint64_t end, Allocations::const_iterator next, VulkanResourceTiling tiling) const;
    void addFreeRange(std::uint64_t offset, std::uint64_t size);
    void removeFreeRange(std::uint64_t offset, std::uint64_t size);

    std::uint64_t size;
    std::uint64_t granularity;
    VulkanMemoryBlockAlgorithm algorithm;
    std::uint64_t freeBytes;
    Allocations allocations; // by offset
    // GENERAL only: the free ranges by offset (to merge) and by size (to fit).
    std::map<std::uint64_t, std::uint64_t> freeByOffset;
    std::set<std::pair<std::uint64_t, std::uint64_t>> freeBySize; // (size, offset)
};

} // namespace Tarvis
