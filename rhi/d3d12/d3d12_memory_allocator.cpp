/*
 * Every resource is created as a committed resource. Its heap properties come from the named pool,
 * or are derived from the requested heap type when no pool is named. A pool is only a stored
 * description, checked when it is created.
 */
#include "d3d12_memory_allocator.h"

namespace Tarvis {

D3D12Allocation::D3D12Allocation(ID3D12Resource* resource, D3D12MemoryPool* pool,
                                 const D3D12_HEAP_PROPERTIES& heapProperties)
    : resource(resource), pool(pool), heapProperties(heapProperties) {
    resource->AddRef();
}

D3D12MemoryAllocator::D3D12MemoryAllocator(ID3D12Device* device, bool unifiedMemory, std::uint32_t flags)
    : device(device), unifiedMemory(unifiedMemory), flags(flags) {}

D3D12_HEAP_PROPERTIES D3D12MemoryAllocator::heapPropertiesOf(D3D12_HEAP_TYPE heapType) const {
    D3D12_HEAP_PROPERTIES properties{};
    // Ordinary heap types pass straight through; only the GPU_UPLOAD type needs translating.
    if (heapType != kD3D12HeapTypeGpuUpload) {
        properties.Type = heapType;
        return properties;
    }
    // Device-local memory the host writes through: on a unified-memory
    // adapter the upload heap's own memory, elsewhere the device's.
    if (unifiedMemory) {
        // Node mask 0 asks for the properties that apply to the single adapter.
        device->GetCustomHeapProperties(&properties, 0, D3D12_HEAP_TYPE_UPLOAD);
        return properties;
    }
    properties.Type = D3D12_HEAP_TYPE_CUSTOM;
    properties.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_WRITE_COMBINE;
    properties.MemoryPoolPreference = D3D12_MEMORY_POOL_L1;
    return properties;
}

HRESULT D3D12MemoryAllocator::createResource(const D3D12AllocationDesc& allocationDesc,
                                             const D3D12_RESOURCE_DESC& resourceDesc,
                                             D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE* clearValue,
                                             std::unique_ptr<D3D12Allocation>& allocation, ID3D12Resource** resource) {
    allocation.reset();
    *resource = nullptr;
    D3D12_HEAP_PROPERTIES heapProperties;
    D3D12_HEAP_FLAGS heapFlags = D3D12_HEAP_FLAG_NONE;
    // A pool's properties and flags override heapType entirely; without a pool the flags stay
    // NONE.
    if (allocationDesc.pool != nullptr) {
        heapProperties = allocationDesc.pool->getDesc().heapProperties;
        heapFlags = allocationDesc.pool->getDesc().heapFlags;
    } else {
        heapProperties = heapPropertiesOf(allocationDesc.heapType);
    }
    // Buffers need no flag that restricts a heap to them: a committed
    // resource's heap holds only itself.
    heapFlags = static_cast<D3D12_HEAP_FLAGS>(heapFlags & ~D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS);
    D3D12Ref<ID3D12Resource> made;
    const HRESULT result = device->CreateCommittedResource(&heapProperties, heapFlags, &resourceDesc, initialState,
                                                           clearValue, IID_ID3D12Resource, made.putVoid());
    if (!succeeded(result)) return result;
    // The allocation's constructor adds its own reference, and the AddRef below gives the caller a
    // second one, so the allocation and the caller each hold one.
    allocation = std::make_unique<D3D12Allocation>(made.get(), allocationDesc.pool, heapProperties);
    made->AddRef();
    *resource = made.get();
    return S_OK;
}

HRESULT D3D12MemoryAllocator::createPool(const D3D12PoolDesc& desc, std::unique_ptr<D3D12MemoryPool>& pool) {
    // A maxBlockCount of 0 skips the check; otherwise a minimum above the maximum is refused. For
    // example, min 4 with max 2 returns E_INVALIDARG, while min 4 with max 0 is accepted.
    if (desc.minBlockCount > desc.maxBlockCount && desc.maxBlockCount != 0) return E_INVALIDARG;
    pool = std::make_unique<D3D12MemoryPool>(desc);
    return S_OK;
}

} // namespace Tarvis
