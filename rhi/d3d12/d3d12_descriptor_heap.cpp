/*
 * Hands out contiguous runs of descriptor slots from one native heap. D3D12DescriptorRanges keeps
 * its free runs in two indexes that are updated together: byFirst, ordered by start slot, for
 * merging neighbours on free, and bySize, keyed by length, for best-fit allocation. Each FreeRange
 * keeps its bySize iterator, so a run leaves both indexes without a search. The allocator adds a
 * mutex and turns slot indices into CPU and GPU handles.
 */
#include "d3d12_descriptor_heap.h"

#include "d3d12_device.h"

namespace Tarvis {

D3D12DescriptorRanges::D3D12DescriptorRanges(std::uint32_t size) {
    // A size of zero enters no run, so every allocation from it fails.
    if (size > 0) enter(0, size);
    freeSlots = size;
}

void D3D12DescriptorRanges::enter(std::uint32_t first, std::uint32_t length) {
    // Entered last among its length: a multimap keeps equal keys in order.
    auto sizeEntry = bySize.emplace(length, first);
    byFirst.emplace(first, FreeRange{length, sizeEntry});
}

void D3D12DescriptorRanges::remove(std::map<std::uint32_t, FreeRange>::iterator range) {
    bySize.erase(range->second.sizeEntry);
    byFirst.erase(range);
}

std::uint32_t D3D12DescriptorRanges::allocate(std::uint32_t count) {
    // The total free count is only a quick reject; a fragmented heap can still fail below.
    if (freeSlots < count) return kD3D12NoDescriptorSlot;
    // lower_bound finds the shortest run that fits. For example, with free runs of 8 at 0 and 4 at
    // 10, a request for 3 takes slot 10 and leaves 1 at 13.
    const auto fit = bySize.lower_bound(count);
    if (fit == bySize.end()) return kD3D12NoDescriptorSlot;
    const std::uint32_t first = fit->second;
    const std::uint32_t length = fit->first;
    remove(byFirst.find(first));
    if (length > count) enter(first + count, length - count);
    freeSlots -= count;
    return first;
}

// Freed slots merge with the runs on either side. For example, freeing 3 at 5 between [0,5) and
// [8,12) first gives 0 with count 8, then absorbs the run at 8 to make one run of 12 at 0.
void D3D12DescriptorRanges::free(std::uint32_t first, std::uint32_t count) {
    auto after = byFirst.upper_bound(first);
    freeSlots += count;
    if (after != byFirst.begin()) {
        auto before = std::prev(after);
        if (before->first + before->second.length == first) {
            first = before->first;
            count += before->second.length;
            remove(before);
        }
    }
    if (after != byFirst.end() && after->first == first + count) {
        count += after->second.length;
        remove(after);
    }
    enter(first, count);
}

std::map<std::uint32_t, std::uint32_t> D3D12DescriptorRanges::freeRanges() const {
    std::map<std::uint32_t, std::uint32_t> ranges;
    for (const auto& [first, range] : byFirst)
        ranges.emplace(first, range.length);
    return ranges;
}

D3D12DescriptorHeapAllocator::D3D12DescriptorHeapAllocator(D3D12Device* device, std::uint32_t heapSize,
                                                           D3D12_DESCRIPTOR_HEAP_TYPE heapType)
    : heapSize(heapSize), device(device) {
    ID3D12Device* d3d = device->d3d.get();
    incrementSize = d3d->GetDescriptorHandleIncrementSize(heapType);
    // Only CBV_SRV_UAV and sampler heaps may be shader-visible; other types stay CPU-only.
    const bool shaderVisible =
        heapType == D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV || heapType == D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER;
    D3D12_DESCRIPTOR_HEAP_DESC desc{};
    desc.Type = heapType;
    desc.NumDescriptors = heapSize;
    desc.Flags = shaderVisible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
    desc.NodeMask = 0;
    const HRESULT result = d3d->CreateDescriptorHeap(&desc, IID_ID3D12DescriptorHeap, heap.putVoid());
    if (!succeeded(result)) {
        heap.reset();
        printD3D12Error("CreateDescriptorHeap", result);
        return;
    }
    heap->GetCPUDescriptorHandleForHeapStart(&cpuStart);
    // gpuStart is fetched only for shader-visible heaps, so getGPUHandleAt means something only
    // for those.
    if (shaderVisible) heap->GetGPUDescriptorHandleForHeapStart(&gpuStart);
    // The ranges cover heapSize only once the heap exists.
    ranges = D3D12DescriptorRanges(heapSize);
}

std::uint32_t D3D12DescriptorHeapAllocator::allocate(std::uint32_t count) {
    // The lock makes allocate, free and freeCount run one at a time on the shared ranges.
    std::lock_guard lock(mutex);
    return ranges.allocate(count);
}

void D3D12DescriptorHeapAllocator::free(std::uint32_t first, std::uint32_t count) {
    std::lock_guard lock(mutex);
    ranges.free(first, count);
}

std::uint32_t D3D12DescriptorHeapAllocator::freeCount() const {
    std::lock_guard lock(mutex);
    return ranges.freeCount();
}

D3D12_CPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::getCPUHandleAt(std::uint32_t index) const {
    // The index is widened before the multiply so that the product does not wrap in 32 bits. For
    // example, index 3 with an increment of 32 is start plus 96.
    return {cpuStart.ptr + std::size_t{index} * incrementSize};
}

D3D12_GPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::getGPUHandleAt(std::uint32_t index) const {
    return {gpuStart.ptr + std::uint64_t{index} * incrementSize};
}

} // namespace Tarvis
