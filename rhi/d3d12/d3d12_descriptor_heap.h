#pragma once
// One descriptor heap of a device and the contiguous slot ranges it hands
// out: best fit over the free ranges, neighbours merged when a range comes
// back. allocate and free may be called from several threads at once.

#include <cstdint>
#include <map>
#include <mutex>

#include "d3d12_api.h"

namespace Tarvis {

inline constexpr std::uint32_t kD3D12NoDescriptorSlot = 0xFFFFFFFFu;

// The free ranges and their bookkeeping, without a heap: what allocate and
// free decide, testable on its own. Not locked.
class D3D12DescriptorRanges {
public:
    // One free range of `size` slots from slot 0; a size of 0 hands out nothing.
    explicit D3D12DescriptorRanges(std::uint32_t size);
    // The ranges hold iterators into each other: moved, never copied.
    D3D12DescriptorRanges(D3D12DescriptorRanges&&) = default;
    D3D12DescriptorRanges& operator=(D3D12DescriptorRanges&&) = default;
    D3D12DescriptorRanges(const D3D12DescriptorRanges&) = delete;
    D3D12DescriptorRanges& operator=(const D3D12DescriptorRanges&) = delete;

    // The first slot of the shortest free range that fits (the earliest
    // entered among equal lengths), or kD3D12NoDescriptorSlot.
    std::uint32_t allocate(std::uint32_t count);
    // Gives back a range that allocate handed out, once.
    void free(std::uint32_t first, std::uint32_t count);

    std::uint32_t freeCount() const { return freeSlots; }
    // First slot to length, in slot order.
    std::map<std::uint32_t, std::uint32_t> freeRanges() const;

private:
    struct FreeRange {
        std::uint32_t length;
        std::multimap<std::uint32_t, std::uint32_t>::iterator sizeEntry;
    };
    void enter(std::uint32_t first, std::uint32_t length);
    void remove(std::map<std::uint32_t, FreeRange>::iterator range);

    std::map<std::uint32_t, FreeRange> byFirst;
    std::multimap<std::uint32_t, std::uint32_t> bySize; // length to first slot
    std::uint32_t freeSlots = 0;
};

struct D3D12Device;

struct D3D12DescriptorHeapAllocator {
    D3D12Ref<ID3D12DescriptorHeap> heap; // null when creation failed
    std::uint32_t heapSize = 0;
    D3D12Device* device = nullptr;
    D3D12_CPU_DESCRIPTOR_HANDLE cpuStart{};
    D3D12_GPU_DESCRIPTOR_HANDLE gpuStart{}; // shader-visible heaps only
    std::uint32_t incrementSize = 0;

    // Shader-visible for view and sampler heaps. A heap that could not be
    // made prints its failure and hands out nothing.
    D3D12DescriptorHeapAllocator(D3D12Device* device, std::uint32_t heapSize, D3D12_DESCRIPTOR_HEAP_TYPE heapType);
    D3D12DescriptorHeapAllocator(const D3D12DescriptorHeapAllocator&) = delete;
    D3D12DescriptorHeapAllocator& operator=(const D3D12DescriptorHeapAllocator&) = delete;

    std::uint32_t allocate(std::uint32_t count);
    void free(std::uint32_t first, std::uint32_t count);
    std::uint32_t freeCount() const;

    D3D12_CPU_DESCRIPTOR_HANDLE getCPUHandleAt(std::uint32_t index) const;
    D3D12_GPU_DESCRIPTOR_HANDLE getGPUHandleAt(std::uint32_t index) const;

private:
    mutable std::mutex mutex;
    D3D12DescriptorRanges ranges{0};
};

} // namespace Tarvis
