/*
 * Creates a timestamp query heap with a read-back buffer holding one 64-bit value per query, and
 * on request copies the raw ticks out of that buffer and turns them into nanoseconds in place.
 */
#include "d3d12_query_pool.h"

#include <cstring>

#include "d3d12_command_states.h"
#include "d3d12_device.h"
#include "rhi/render_descriptions.h"
#include "rhi/render_refusals.h"

namespace Tarvis {

D3D12QueryPool::D3D12QueryPool(D3D12Device* device, std::uint32_t queryCount) : device(device) {
    // A zero count returns before anything is made, which leaves results empty, so getCount gives
    // 0.
    if (queryCount == 0) {
        printRenderUnableToCreate("a query pool", "the query count", "is 0");
        return;
    }
    D3D12_QUERY_HEAP_DESC desc{};
    desc.Type = D3D12_QUERY_HEAP_TYPE_TIMESTAMP;
    desc.Count = queryCount;
    desc.NodeMask = 0;
    const HRESULT result = device->d3d->CreateQueryHeap(&desc, IID_ID3D12QueryHeap, queryHeap.putVoid());
    if (!succeeded(result)) {
        queryHeap.reset();
        printD3D12Error("CreateQueryHeap", result);
        return;
    }
    RenderBufferDescription bufferDesc;
    // Eight bytes per query, multiplied in 64 bits: 16 queries give a 128-byte buffer.
    bufferDesc.size = std::uint64_t{queryCount} * sizeof(std::uint64_t);
    bufferDesc.heapType = RenderHeapType::READBACK;
    readbackBuffer = device->createBuffer(bufferDesc);
    results.assign(queryCount, 0);
}

void D3D12QueryPool::queryResults() {
    if (!isValid()) {
        printRenderRefusal("queryResults", "the query pool", "holds no native object");
        return;
    }
    const void* mapped = readbackBuffer->map(0, nullptr);
    if (mapped == nullptr) return; // map has printed why
    // Each call copies the raw ticks again before converting them, so calling it twice never
    // converts a value twice.
    std::memcpy(results.data(), mapped, results.size() * sizeof(std::uint64_t));
    const RenderRange nothingWritten{0, 0};
    readbackBuffer->unmap(0, &nothingWritten);
    for (std::uint64_t& value : results)
        value = d3d12TicksToNanoseconds(value, device->timestampFrequency);
}

} // namespace Tarvis
