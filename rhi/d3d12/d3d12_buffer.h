#pragma once
// Buffers, each a committed resource of the device's allocator, and the
// formatted views that descriptor writes read their format from.

#include <memory>

#include "d3d12_api.h"
#include "d3d12_memory_allocator.h"
#include "rhi/render_objects.h"

namespace Tarvis {

struct D3D12Device;
struct D3D12Pool;

// D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE, which vkd3d 1.2's
// headers predate.
inline constexpr std::uint32_t kD3D12ResourceStateAccelerationStructure = 0x400000;

// The resource description and initial state of a buffer made from `desc`.
D3D12_RESOURCE_DESC d3d12BufferResourceDesc(const RenderBufferDescription& desc);
D3D12_RESOURCE_STATES d3d12BufferInitialState(const RenderBufferDescription& desc);

struct D3D12Buffer : RenderBuffer {
    D3D12Ref<ID3D12Resource> d3d;                                       // null when creation failed
    D3D12_RESOURCE_STATES resourceStates = D3D12_RESOURCE_STATE_COMMON; // kept by command lists
    D3D12Device* device = nullptr;
    std::unique_ptr<D3D12Allocation> allocation;
    RenderBufferDescription desc;

    // `pool` places the buffer; null takes the heap of its heap type.
    D3D12Buffer(D3D12Device* device, D3D12Pool* pool, const RenderBufferDescription& desc);
    ~D3D12Buffer() override;
    D3D12Buffer(const D3D12Buffer&) = delete;
    D3D12Buffer& operator=(const D3D12Buffer&) = delete;

    void* map(std::uint32_t subresource, const RenderRange* readRange) override;
    void unmap(std::uint32_t subresource, const RenderRange* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string& name) override;
    std::uint64_t getDeviceAddress() const override;
    bool isValid() const override { return static_cast<bool>(d3d); }
};

// No native object: descriptor writes read the format.
struct D3D12BufferFormattedView : RenderBufferFormattedView {
    RenderFormat format = RenderFormat::UNKNOWN;
    D3D12Buffer* buffer = nullptr;

    D3D12BufferFormattedView(D3D12Buffer* buffer, RenderFormat format) : format(format), buffer(buffer) {}
    bool isValid() const override { return buffer != nullptr && buffer->isValid(); }
};

// The UTF-8 name given to ID3D12Object::SetName as UTF-16.
void setD3D12ObjectName(ID3D12Object* object, const std::string& name);

} // namespace Tarvis
