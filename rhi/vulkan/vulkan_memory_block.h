#pragma once
// Where allocations sit inside one block of device memory: offsets only, no
// Vulkan call, so placement can be tested without a device. Not thread-safe;
// the allocator holds the lock of the block's memory type or pool.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace Tarvis {

enum class VulkanMemoryBlockAlgorithm {
    // Best fit from a free list; a freed range merges with free neighbours.
    GENERAL,
    // Bump pointer after the last live allocation; space comes back only
    // when the allocations at the end are freed.
    LINEAR,
};

class VulkanMemoryBlockMetadata {
public:
    // Buffers and optimal images must not share a page of `granularity`
    // bytes; rather than track which is which, every allocation starts on a
    // page and covers whole pages when granularity is above 1.
    VulkanMemoryBlockMetadata(std::uint64_t size, std::uint64_t granularity, VulkanMemoryBlockAlgorithm algorithm);

    // The offset of `size` bytes aligned to `alignment` (0 counts as 1), or
    // none when they do not fit; a size of 0 never fits.
    std::optional<std::uint64_t> allocate(std::uint64_t size, std::uint64_t alignment);
    // Frees the allocation that starts at `offset`; false when none does.
    bool free(std::uint64_t offset);

    std::uint64_t getSize() const { return size; }
    // Bytes no live allocation holds, rounding to pages included.
    std::uint64_t getFreeBytes() const { return freeBytes; }
    std::uint64_t getAllocationCount() const { return allocations.size(); }
    bool isEmpty() const { return allocations.empty(); }

private:
    std::optional<std::uint64_t> allocateGeneral(std::uint64_t size, std::uint64_t alignment);
    std::optional<std::uint64_t> allocateLinear(std::uint64_t size, std::uint64_t alignment);
    void addFreeRange(std::uint64_t offset, std::uint64_t size);
    void removeFreeRange(std::uint64_t offset, std::uint64_t size);

    std::uint64_t size;
    std::uint64_t granularity;
    VulkanMemoryBlockAlgorithm algorithm;
    std::uint64_t freeBytes;
    std::map<std::uint64_t, std::uint64_t> allocations; // offset -> size after rounding
    // GENERAL only: the free ranges by offset (to merge) and by size (to fit).
    std::map<std::uint64_t, std::uint64_t> freeByOffset;
    std::set<std::pair<std::uint64_t, std::uint64_t>> freeBySize; // (size, offset)
};

} // namespace Tarvis
