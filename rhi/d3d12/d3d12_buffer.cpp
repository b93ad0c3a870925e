/*
 * Creates buffer resources through the device's allocator. The two free functions turn a
 * RenderBufferDescription into the resource description and starting state that the constructor
 * passes to createResource. A description that RenderBufferRefusal rejects, or a failed creation,
 * leaves d3d null; map then returns null, unmap does nothing, getDeviceAddress returns 0 and
 * isValid is false.
 */
#include "d3d12_buffer.h"

#include "d3d12_device.h"
#include "d3d12_pool.h"
#include "d3d12_text.h"
#include "d3d12_translate.h"
#include "rhi/render_refusals.h"

namespace Tarvis {

D3D12_RESOURCE_DESC d3d12BufferResourceDesc(const RenderBufferDescription& desc) {
    D3D12_RESOURCE_DESC resourceDesc{};
    resourceDesc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    resourceDesc.Alignment = 0;
    // Constant-buffer views cover multiples of 256 bytes.
    resourceDesc.Width =
        RenderHasAny(desc.flags, RenderBufferFlags::CONSTANT) ? (desc.size + 255) / 256 * 256 : desc.size;
    resourceDesc.Height = 1;
    resourceDesc.DepthOrArraySize = 1;
    resourceDesc.MipLevels = 1;
    resourceDesc.Format = DXGI_FORMAT_UNKNOWN;
    resourceDesc.SampleDesc.Count = 1;
    resourceDesc.SampleDesc.Quality = 0;
    resourceDesc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    // Acceleration structures, their scratch space and unordered-access buffers all need unordered
    // access on the resource.
    const RenderBufferFlags unordered = RenderBufferFlags::ACCELERATION_STRUCTURE |
                                        RenderBufferFlags::ACCELERATION_STRUCTURE_SCRATCH |
                                        RenderBufferFlags::UNORDERED_ACCESS;
    resourceDesc.Flags =
        RenderHasAny(desc.flags, unordered) ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS : D3D12_RESOURCE_FLAG_NONE;
    return resourceDesc;
}

D3D12_RESOURCE_STATES d3d12BufferInitialState(const RenderBufferDescription& desc) {
    // The state starts as the acceleration-structure state or COMMON, which is zero. An upload
    // heap then adds GENERIC_READ and a readback heap adds COPY_DEST, so a plain upload buffer
    // starts in GENERIC_READ alone.
    std::uint32_t state = RenderHasAny(desc.flags, RenderBufferFlags::ACCELERATION_STRUCTURE)
                              ? kD3D12ResourceStateAccelerationStructure
                              : std::uint32_t{D3D12_RESOURCE_STATE_COMMON};
    if (desc.heapType == RenderHeapType::UPLOAD) state |= D3D12_RESOURCE_STATE_GENERIC_READ;
    if (desc.heapType == RenderHeapType::READBACK) state |= D3D12_RESOURCE_STATE_COPY_DEST;
    return static_cast<D3D12_RESOURCE_STATES>(state);
}

void setD3D12ObjectName(ID3D12Object* object, const std::string& name) {
    if (object == nullptr) return;
    std::u16string wide = utf8ToUtf16(name);
    static_assert(sizeof(WCHAR) == sizeof(char16_t), "names go to vkd3d as UTF-16");
    object->SetName(reinterpret_cast<const WCHAR*>(wide.c_str()));
}

D3D12Buffer::D3D12Buffer(D3D12Device* device, D3D12Pool* pool, const RenderBufferDescription& desc)
    : device(device), desc(desc) {
    // A refused description only prints why and returns before any allocation, so d3d and
    // allocation stay null.
    if (const RenderRefusal refusal = RenderBufferRefusal(desc)) {
        printRenderUnableToCreate("a buffer", refusal.subject, refusal.problem);
        return;
    }
    const D3D12_RESOURCE_DESC resourceDesc = d3d12BufferResourceDesc(desc);
    resourceStates = d3d12BufferInitialState(desc);
    D3D12AllocationDesc allocationDesc;
    allocationDesc.flags = desc.committed ? kD3D12AllocationFlagCommitted : 0;
    allocationDesc.heapType = toD3D12(desc.heapType);
    // With no pool, the allocation takes its place from the heap of the chosen heap type.
    allocationDesc.pool = pool != nullptr ? pool->pool.get() : nullptr;
    const HRESULT result =
        device->allocator->createResource(allocationDesc, resourceDesc, resourceStates, nullptr, allocation, d3d.put());
    // Resetting d3d makes isValid false, so later calls on this buffer take their no-resource
    // paths.
    if (!succeeded(result)) {
        d3d.reset();
        printD3D12Error("CreateResource", result);
    }
}

D3D12Buffer::~D3D12Buffer() {
    // The resource reference is dropped before the allocation that holds its memory.
    if (allocation != nullptr) {
        d3d.reset();
        allocation.reset();
    }
}

void* D3D12Buffer::map(std::uint32_t subresource, const RenderRange* readRange) {
    if (!d3d) return nullptr;
    // A null read range tells Direct3D 12 that the CPU may read the whole subresource; a given
    // range is passed through unchanged.
    D3D12_RANGE range{};
    if (readRange != nullptr) range = {static_cast<SIZE_T>(readRange->begin), static_cast<SIZE_T>(readRange->end)};
    void* data = nullptr;
    if (!succeeded(d3d->Map(subresource, readRange != nullptr ? &range : nullptr, &data))) return nullptr;
    return data;
}

void D3D12Buffer::unmap(std::uint32_t subresource, const RenderRange* writtenRange) {
    if (!d3d) return;
    D3D12_RANGE range{};
    if (writtenRange != nullptr) {
        range = {static_cast<SIZE_T>(writtenRange->begin), static_cast<SIZE_T>(writtenRange->end)};
    }
    // A null written range means the whole subresource may have been written.
    d3d->Unmap(subresource, writtenRange != nullptr ? &range : nullptr);
}

std::unique_ptr<RenderBufferFormattedView> D3D12Buffer::createBufferFormattedView(RenderFormat format) {
    return std::make_unique<D3D12BufferFormattedView>(this, format);
}

void D3D12Buffer::setName(const std::string& name) { setD3D12ObjectName(d3d.get(), name); }

// Returns 0 when the buffer has no resource.
std::uint64_t D3D12Buffer::getDeviceAddress() const { return d3d ? d3d->GetGPUVirtualAddress() : 0; }

} // namespace Tarvis
