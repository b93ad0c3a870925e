#pragma once
// The memory allocator of a D3D12Device: a small layer over committed
// resources, in the shape the back end asks of an allocator. Every resource
// gets a heap of its own (vkd3d places each committed resource in memory of
// its own), so sub-allocation, default-pool zeroing and the small-buffer
// preference are not decisions this layer has to make; the creation flags
// are kept for what they say. A pool is the heap properties and flags that
// its resources are made with.

#include <cstdint>
#include <memory>

#include "d3d12_api.h"

namespace Tarvis {

// The heap type of Direct3D 12's device-local, host-visible memory, which
// vkd3d 1.2's headers predate.
inline constexpr D3D12_HEAP_TYPE kD3D12HeapTypeGpuUpload = static_cast<D3D12_HEAP_TYPE>(5);

// Default pools not zeroed, multisampled textures always committed, small
// buffers not preferred committed.
inline constexpr std::uint32_t kD3D12AllocatorFlags = 0x4 | 0x8 | 0x10;

inline constexpr std::uint32_t kD3D12PoolFlagAlgorithmLinear = 0x1;
inline constexpr std::uint32_t kD3D12AllocationFlagCommitted = 0x1;

struct D3D12PoolDesc {
    std::uint32_t flags = 0; // kD3D12PoolFlagAlgorithmLinear
    D3D12_HEAP_PROPERTIES heapProperties{};
    D3D12_HEAP_FLAGS heapFlags = D3D12_HEAP_FLAG_NONE;
    std::uint64_t blockSize = 0;
    std::uint32_t minBlockCount = 0;
    std::uint32_t maxBlockCount = 0;
};

class D3D12MemoryPool {
public:
    explicit D3D12MemoryPool(const D3D12PoolDesc& desc) : desc(desc) {}
    const D3D12PoolDesc& getDesc() const { return desc; }

private:
    D3D12PoolDesc desc;
};

struct D3D12AllocationDesc {
    std::uint32_t flags = 0; // kD3D12AllocationFlagCommitted
    D3D12_HEAP_TYPE heapType = D3D12_HEAP_TYPE_DEFAULT;
    D3D12MemoryPool* pool = nullptr; // its heap properties win over heapType
};

// One resource's memory: the allocation keeps a reference of its resource.
class D3D12Allocation {
public:
    D3D12Allocation(ID3D12Resource* resource, D3D12MemoryPool* pool, const D3D12_HEAP_PROPERTIES& heapProperties);

    ID3D12Resource* getResource() const { return resource.get(); }
    D3D12MemoryPool* getPool() const { return pool; }
    const D3D12_HEAP_PROPERTIES& getHeapProperties() const { return heapProperties; }

private:
    D3D12Ref<ID3D12Resource> resource;
    D3D12MemoryPool* pool;
    D3D12_HEAP_PROPERTIES heapProperties;
};

class D3D12MemoryAllocator {
public:
    // `device` is borrowed and outlives the allocator. `unifiedMemory` tells
    // where GPU_UPLOAD memory is: the host's own on a unified-memory adapter.
    D3D12MemoryAllocator(ID3D12Device* device, bool unifiedMemory, std::uint32_t flags);

    // A committed resource and its allocation; the resource comes back with
    // a reference of the caller's own. On failure both stay null.
    HRESULT createResource(const D3D12AllocationDesc& allocationDesc, const D3D12_RESOURCE_DESC& resourceDesc,
                           D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE* clearValue,
                           std::unique_ptr<D3D12Allocation>& allocation, ID3D12Resource** resource);
    HRESULT createPool(const D3D12PoolDesc& desc, std::unique_ptr<D3D12MemoryPool>& pool);

    // The heap properties a resource of `heapType` is placed with when no
    // pool is named.
    D3D12_HEAP_PROPERTIES heapPropertiesOf(D3D12_HEAP_TYPE heapType) const;
    std::uint32_t getFlags() const { return flags; }

private:
    ID3D12Device* device;
    bool unifiedMemory;
    std::uint32_t flags;
};

} // namespace Tarvis
