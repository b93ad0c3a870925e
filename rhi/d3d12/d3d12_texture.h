#pragma once
// Textures, each a committed resource of the device's allocator, and the
// views that hold what a shader-resource or unordered-access view needs.

#include <memory>

#include "d3d12_api.h"
#include "d3d12_memory_allocator.h"
#include "rhi/render_command_list.h"
#include "rhi/render_objects.h"

namespace Tarvis {

struct D3D12Device;
struct D3D12Pool;

D3D12_RESOURCE_DESC d3d12TextureResourceDesc(const RenderTextureDescription& desc);

struct D3D12Texture : RenderTexture {
    D3D12Ref<ID3D12Resource> d3d;
    // Kept by command lists; 0 at creation.
    D3D12_RESOURCE_STATES resourceStates = D3D12_RESOURCE_STATE_COMMON;
    RenderTextureLayout currentLayout{};
    D3D12Device* device = nullptr;
    std::unique_ptr<D3D12Allocation> allocation; // null for swap-chain textures
    RenderTextureDescription desc;

    D3D12Texture(D3D12Device* device, D3D12Pool* pool, const RenderTextureDescription& desc);
    // Wraps a resource made elsewhere (a swap chain's back buffer).
    D3D12Texture(D3D12Device* device, D3D12Ref<ID3D12Resource> resource, const RenderTextureDescription& desc);
    ~D3D12Texture() override;
    D3D12Texture(const D3D12Texture&) = delete;
    D3D12Texture& operator=(const D3D12Texture&) = delete;

    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDescription& description) override;
    void setName(const std::string& name) override;
    bool isValid() const override { return static_cast<bool>(d3d); }
};

// No native object: descriptor writes make the view from these.
struct D3D12TextureView : RenderTextureView {
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN; // what shaders read through
    D3D12Texture* texture = nullptr;
    RenderTextureViewDescription desc;
    RenderTextureViewDimension dimension{};
    std::uint32_t mipLevels = 0;
    std::uint32_t mipSlice = 0;
    std::uint32_t arraySize = 0;
    std::uint32_t arrayIndex = 0;
    std::uint32_t shader4ComponentMapping = 0;

    D3D12TextureView(D3D12Texture* texture, const RenderTextureViewDescription& desc);
    bool isValid() const override { return texture != nullptr && texture->isValid(); }
};

} // namespace Tarvis
