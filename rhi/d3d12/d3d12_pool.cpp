/*
 * Creates an allocator memory pool from a render pool description, choosing its heap properties,
 * heap flags, algorithm and block counts, and makes buffers and textures that are handed this pool
 * to allocate from.
 */
#include "d3d12_pool.h"

#include "d3d12_buffer.h"
#include "d3d12_device.h"
#include "d3d12_texture.h"
#include "d3d12_translate.h"

namespace Tarvis {

D3D12Pool::D3D12Pool(D3D12Device* device, const RenderPoolDescription& desc, bool unifiedMemory) : device(device) {
    D3D12PoolDesc poolDesc;
    poolDesc.flags = desc.useLinearAlgorithm ? kD3D12PoolFlagAlgorithmLinear : 0;
    if (desc.heapType == RenderHeapType::GPU_UPLOAD && unifiedMemory) {
        // With unified memory a GPU_UPLOAD pool takes the adapter's custom heap properties for an
        // upload heap on node mask 0, instead of the allocator's properties for the translated
        // heap type.
        device->d3d->GetCustomHeapProperties(&poolDesc.heapProperties, 0, D3D12_HEAP_TYPE_UPLOAD);
    } else {
        poolDesc.heapProperties = device->allocator->heapPropertiesOf(toD3D12(desc.heapType));
    }
    poolDesc.heapFlags = desc.allowOnlyBuffers ? D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS : D3D12_HEAP_FLAG_NONE;
    poolDesc.blockSize = 0;
    poolDesc.minBlockCount = desc.minBlockCount;
    poolDesc.maxBlockCount = desc.maxBlockCount;
    const HRESULT result = device->allocator->createPool(poolDesc, pool);
    // On failure the pool pointer is cleared, so isValid reports false, and the error is printed.
    if (!succeeded(result)) {
        pool.reset();
        printD3D12Error("CreatePool", result);
    }
}

D3D12Pool::~D3D12Pool() = default;

std::unique_ptr<RenderBuffer> D3D12Pool::createBuffer(const RenderBufferDescription& desc) {
    return std::make_unique<D3D12Buffer>(device, this, desc);
}

std::unique_ptr<RenderTexture> D3D12Pool::createTexture(const RenderTextureDescription& desc) {
    return std::make_unique<D3D12Texture>(device, this, desc);
}

} // namespace Tarvis
