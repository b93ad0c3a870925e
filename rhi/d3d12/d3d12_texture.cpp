/*
 * Creates textures. d3d12TextureResourceDesc maps a renderer description onto D3D12_RESOURCE_DESC.
 * The pool-based constructor checks the description and allocates a resource through the device
 * allocator; on refusal or failure the texture has no resource. The second constructor adopts an
 * existing resource with no allocation, as swap-chain back buffers do. D3D12TextureView's
 * constructor resolves the view's format, range and component mapping from the texture's stored
 * description.
 */
#include "d3d12_texture.h"

#include <cstring>

#include "d3d12_buffer.h"
#include "d3d12_device.h"
#include "d3d12_pool.h"
#include "d3d12_translate.h"
#include "rhi/render_refusals.h"

namespace Tarvis {

D3D12_RESOURCE_DESC d3d12TextureResourceDesc(const RenderTextureDescription& desc) {
    D3D12_RESOURCE_DESC resourceDesc{};
    resourceDesc.Dimension = toD3D12(desc.dimension);
    resourceDesc.Alignment = 0;
    resourceDesc.Width = desc.width;
    resourceDesc.Height = desc.height;
    // 3D textures put depth into DepthOrArraySize and all others put their array size there. For
    // example, a 2D array of 6 layers gives 6 and ignores depth.
    const std::uint32_t layers = desc.dimension == RenderTextureDimension::TEXTURE_3D ? desc.depth : desc.arraySize;
    resourceDesc.DepthOrArraySize = static_cast<UINT16>(layers & 0xFFFFu);
    resourceDesc.MipLevels = static_cast<UINT16>(desc.mipLevels & 0xFFFFu);
    resourceDesc.Format = d3d12ResourceFormat(desc.format);
    resourceDesc.SampleDesc.Count = desc.multisampling.sampleCount;
    resourceDesc.SampleDesc.Quality = 0;
    resourceDesc.Layout = toD3D12(desc.tiling);
    // The flags are built as an integer so the bits can be or-ed together, then cast once.
    std::uint32_t flags = D3D12_RESOURCE_FLAG_NONE;
    if (RenderHasAny(desc.flags, RenderTextureFlags::RENDER_TARGET)) flags |= D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    // Direct3D 12 keeps a depth plane only in a depth-stencil resource (vkd3d
    // has no other form of D32_FLOAT_S8_UINT at all), target or not.
    if (RenderHasAny(desc.flags, RenderTextureFlags::DEPTH_TARGET) || RenderFormatAspectsOf(desc.format).depth) {
        // A depth format gets the depth-stencil flag even without DEPTH_TARGET.
        flags |= D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
    }
    if (RenderHasAny(desc.flags, RenderTextureFlags::UNORDERED_ACCESS)) {
        flags |= D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
    }
    resourceDesc.Flags = static_cast<D3D12_RESOURCE_FLAGS>(flags);
    return resourceDesc;
}

D3D12Texture::D3D12Texture(D3D12Device* device, D3D12Pool* pool, const RenderTextureDescription& desc)
    : device(device), desc(desc) {
    // The description keeps no pointer of the caller's.
    this->desc.optimizedClearValue = nullptr;
    // A refused description leaves d3d empty and allocates nothing.
    if (const RenderRefusal refusal = RenderTextureRefusal(desc)) {
        printRenderUnableToCreate("a texture", refusal.subject, refusal.problem);
        return;
    }
    const D3D12_RESOURCE_DESC resourceDesc = d3d12TextureResourceDesc(desc);
    D3D12AllocationDesc allocationDesc;
    allocationDesc.flags = desc.committed ? kD3D12AllocationFlagCommitted : 0;
    allocationDesc.heapType = D3D12_HEAP_TYPE_DEFAULT;
    // A texture without a pool passes a null pool to the allocator.
    allocationDesc.pool = pool != nullptr ? pool->pool.get() : nullptr;
    D3D12_CLEAR_VALUE clearValue{};
    if (desc.optimizedClearValue != nullptr) {
        clearValue.Format = d3d12DepthTargetFormat(desc.optimizedClearValue->format);
        static_assert(sizeof(clearValue.Color) == sizeof(desc.optimizedClearValue->color));
        // The clear colour is copied as raw bytes. The static_assert keeps both arrays the same
        // size, so the copy cannot overrun either one.
        std::memcpy(clearValue.Color, &desc.optimizedClearValue->color, sizeof(clearValue.Color));
    }
    // The resource is created in COMMON state. Without a clear value the allocator gets a null
    // pointer rather than a zeroed value.
    const HRESULT result = device->allocator->createResource(
        allocationDesc, resourceDesc, D3D12_RESOURCE_STATE_COMMON,
        desc.optimizedClearValue != nullptr ? &clearValue : nullptr, allocation, d3d.put());
    if (!succeeded(result)) {
        d3d.reset();
        printD3D12Error("CreateResource", result);
    }
}

D3D12Texture::D3D12Texture(D3D12Device* device, D3D12Ref<ID3D12Resource> resource, const RenderTextureDescription& desc)
    : d3d(std::move(resource)), device(device), desc(desc) {
    // The adopted resource has no allocation, so the destructor's branch is skipped and d3d
    // releases it through its own reference.
    this->desc.optimizedClearValue = nullptr;
}

D3D12Texture::~D3D12Texture() {
    // For an allocated texture, the resource reference is dropped before the allocation that backs
    // it.
    if (allocation != nullptr) {
        d3d.reset();
        allocation.reset();
    }
}

std::unique_ptr<RenderTextureView> D3D12Texture::createTextureView(const RenderTextureViewDescription& description) {
    // The view keeps a raw pointer to this texture, so the texture must outlive it.
    return std::make_unique<D3D12TextureView>(this, description);
}

void D3D12Texture::setName(const std::string& name) { setD3D12ObjectName(d3d.get(), name); }

D3D12TextureView::D3D12TextureView(D3D12Texture* texture, const RenderTextureViewDescription& desc)
    : texture(texture), desc(desc) {
    format = d3d12ShaderViewFormat(desc.format);
    dimension = desc.dimension;
    // Mip and array ranges are resolved against the texture's stored description, so the view
    // depends on the texture's own dimensions.
    const RenderTextureViewRange range = RenderTextureViewRangeOf(texture->desc, desc);
    mipLevels = range.mipLevels;
    mipSlice = range.mipSlice;
    arraySize = range.arraySize;
    arrayIndex = range.arrayIndex;
    shader4ComponentMapping = d3d12ComponentMapping(desc.componentMapping);
}

} // namespace Tarvis
