#pragma once
// A memory pool of the allocator: the heap properties its buffers and
// textures are made with.

#include <memory>

#include "d3d12_api.h"
#include "d3d12_memory_allocator.h"
#include "rhi/render_objects.h"

namespace Tarvis {

struct D3D12Device;

struct D3D12Pool : RenderPool {
    std::unique_ptr<D3D12MemoryPool> pool; // null when creation failed
    D3D12Device* device = nullptr;

    // `unifiedMemory` makes a GPU_UPLOAD pool the upload heap's custom
    // properties of the adapter.
    D3D12Pool(D3D12Device* device, const RenderPoolDescription& desc, bool unifiedMemory);
    ~D3D12Pool() override;
    D3D12Pool(const D3D12Pool&) = delete;
    D3D12Pool& operator=(const D3D12Pool&) = delete;

    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDescription& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDescription& desc) override;
    bool isValid() const override { return pool != nullptr; }
};

} // namespace Tarvis
