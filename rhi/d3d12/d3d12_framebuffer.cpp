/*
 * Builds render-target and depth-stencil view descriptions from a texture and an optional view,
 * and a framebuffer that writes those views into the device's descriptor heaps. shapeOf reduces
 * the texture or view to a shared TargetShape. fillPlanarView then fills the 1D and 2D forms for
 * either view kind from a table of dimension values. The framebuffer records every slot it
 * allocated, so the destructor frees exactly those.
 */
#include "d3d12_framebuffer.h"

#include <cstdio>

#include "d3d12_device.h"
#include "d3d12_texture.h"
#include "d3d12_translate.h"
#include "rhi/render_refusals.h"

namespace Tarvis {

namespace {

// What both view kinds share: the format, the slices and the dimension the
// view or the texture names.
struct TargetShape {
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    std::uint32_t mipSlice = 0;
    std::uint32_t firstArraySlice = 0;
    std::uint32_t arraySize = 1;
    std::uint32_t dimension = 0; // 1, 2, 3 or 4 (cube)
    // True whenever the texture has two or more layers, even if the view covers only one.
    bool array = false;
    bool multisampled = false;
};

TargetShape shapeOf(const RenderTextureDescription& texture, const RenderTextureViewDescription* view) {
    TargetShape shape;
    // When there is a view, its format is used in place of the texture's.
    shape.format = toDXGI(view != nullptr ? view->format : texture.format);
    if (view != nullptr) {
        shape.mipSlice = view->mipSlice;
        shape.firstArraySlice = view->arrayIndex;
        // kRenderAllRemaining takes the layers from arrayIndex to the end, so a 6-layer texture
        // viewed from index 2 gets 4.
        shape.arraySize =
            view->arraySize == kRenderAllRemaining ? texture.arraySize - view->arrayIndex : view->arraySize;
        shape.dimension = static_cast<std::uint32_t>(view->dimension);
    } else {
        shape.arraySize = texture.arraySize;
        shape.dimension = static_cast<std::uint32_t>(texture.dimension);
    }
    // Taken from the texture rather than the view: a one-slice view of a 6-layer texture still
    // gets an array dimension, with ArraySize 1.
    shape.array = texture.arraySize >= 2;
    // A sample count of 1 or 0 counts as not multisampled.
    shape.multisampled = texture.multisampling.sampleCount > 1;
    return shape;
}

// The view dimensions of one kind of target view.
template <typename Dimension> struct PlanarDimensions {
    // Callers brace-initialize this positionally, so the values must be given in exactly this
    // member order.
    Dimension texture1D, texture1DArray, texture2D, texture2DMS, texture2DArray, texture2DMSArray, unknown;
};

// The one- and two-dimensional forms, whose members both view kinds name
// alike.
template <typename Desc, typename Dimension>
void fillPlanarView(Desc& desc, const TargetShape& shape, const PlanarDimensions<Dimension>& dimensions) {
    // Dimension 3 (3D) and 4 (cube) land in default and get the unknown dimension;
    // d3d12RenderTargetViewDesc handles 3 before calling this.
    switch (shape.dimension) {
    case 2:
        if (!shape.array) {
            if (shape.multisampled) {
                // The multisampled 2D form takes no mip slice, so only the dimension is set.
                desc.ViewDimension = dimensions.texture2DMS;
            } else {
                desc.ViewDimension = dimensions.texture2D;
                desc.Texture2D.MipSlice = shape.mipSlice;
            }
        } else if (shape.multisampled) {
            desc.ViewDimension = dimensions.texture2DMSArray;
            // The multisampled array form has only the slice range, with no mip slice.
            desc.Texture2DMSArray.FirstArraySlice = shape.firstArraySlice;
            desc.Texture2DMSArray.ArraySize = shape.arraySize;
        } else {
            desc.ViewDimension = dimensions.texture2DArray;
            desc.Texture2DArray.MipSlice = shape.mipSlice;
            desc.Texture2DArray.FirstArraySlice = shape.firstArraySlice;
            desc.Texture2DArray.ArraySize = shape.arraySize;
        }
        break;
    case 1:
        if (!shape.array) {
            desc.ViewDimension = dimensions.texture1D;
            desc.Texture1D.MipSlice = shape.mipSlice;
        } else {
            desc.ViewDimension = dimensions.texture1DArray;
            desc.Texture1DArray.MipSlice = shape.mipSlice;
            desc.Texture1DArray.FirstArraySlice = shape.firstArraySlice;
            desc.Texture1DArray.ArraySize = shape.arraySize;
        }
        break;
    default:
        desc.ViewDimension = dimensions.unknown;
        break;
    }
}

} // namespace

D3D12_RENDER_TARGET_VIEW_DESC d3d12RenderTargetViewDesc(const RenderTextureDescription& texture,
                                                        const RenderTextureViewDescription* view) {
    const TargetShape shape = shapeOf(texture, view);
    D3D12_RENDER_TARGET_VIEW_DESC desc{};
    desc.Format = shape.format;
    // Only render-target views have a 3D form, so it is handled before the shared planar code; the
    // view covers the single depth slice 0.
    if (shape.dimension == 3) {
        desc.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE3D;
        desc.Texture3D.MipSlice = shape.mipSlice;
        desc.Texture3D.FirstWSlice = 0;
        desc.Texture3D.WSize = 1;
        return desc;
    }
    fillPlanarView(desc, shape,
                   PlanarDimensions<D3D12_RTV_DIMENSION>{
                       D3D12_RTV_DIMENSION_TEXTURE1D, D3D12_RTV_DIMENSION_TEXTURE1DARRAY,
                       D3D12_RTV_DIMENSION_TEXTURE2D, D3D12_RTV_DIMENSION_TEXTURE2DMS,
                       D3D12_RTV_DIMENSION_TEXTURE2DARRAY, D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY,
                       D3D12_RTV_DIMENSION_UNKNOWN});
    return desc;
}

D3D12_DEPTH_STENCIL_VIEW_DESC d3d12DepthStencilViewDesc(const RenderTextureDescription& texture,
                                                        const RenderTextureViewDescription* view,
                                                        RenderTextureLayout depthLayout) {
    const TargetShape shape = shapeOf(texture, view);
    D3D12_DEPTH_STENCIL_VIEW_DESC desc{};
    // Depth textures are made typeless so that shaders may read them; the
    // target needs the depth-stencil form.
    desc.Format = d3d12DepthTargetFormat(view != nullptr ? view->format : texture.format);
    // DEPTH_READ gives a read-only depth view, so the texture can be bound as a target while
    // shaders also read it.
    desc.Flags = depthLayout == RenderTextureLayout::DEPTH_READ ? D3D12_DSV_FLAG_READ_ONLY_DEPTH : D3D12_DSV_FLAG_NONE;
    fillPlanarView(desc, shape,
                   PlanarDimensions<D3D12_DSV_DIMENSION>{
                       D3D12_DSV_DIMENSION_TEXTURE1D, D3D12_DSV_DIMENSION_TEXTURE1DARRAY,
                       D3D12_DSV_DIMENSION_TEXTURE2D, D3D12_DSV_DIMENSION_TEXTURE2DMS,
                       D3D12_DSV_DIMENSION_TEXTURE2DARRAY, D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY,
                       D3D12_DSV_DIMENSION_UNKNOWN});
    return desc;
}

D3D12Framebuffer::D3D12Framebuffer(D3D12Device* device, const RenderFramebufferDescription& description)
    : device(device) {
    // A refused description prints its reason and leaves the framebuffer without views, with
    // refusedDescription set and no slot taken.
    if (const RenderRefusal refusal = RenderFramebufferRefusal(description)) {
        printRenderUnableToCreate("a framebuffer", refusal.subject, refusal.problem);
        refusedDescription = true;
        return;
    }
    for (std::uint32_t i = 0; i < description.colorAttachmentsCount; i++) {
        // When views are given, each color attachment's texture comes from its view; otherwise it
        // comes from colorAttachments directly.
        const auto* view = description.colorAttachmentViews != nullptr
                               ? static_cast<const D3D12TextureView*>(description.colorAttachmentViews[i])
                               : nullptr;
        const auto* texture =
            view != nullptr ? view->texture : static_cast<const D3D12Texture*>(description.colorAttachments[i]);
        const std::uint32_t slot = device->colorTargetHeapAllocator->allocate(1);
        if (slot == kD3D12NoDescriptorSlot) {
            std::fprintf(stderr, "Allocator was unable to find free space for the set.\n");
            missingAttachment = true;
            // A failed allocation skips only this attachment, so colorTargets, colorHandles and
            // colorSlots then hold fewer entries than colorAttachmentsCount.
            continue;
        }
        const D3D12_RENDER_TARGET_VIEW_DESC viewDesc =
            d3d12RenderTargetViewDesc(texture->desc, view != nullptr ? &view->desc : nullptr);
        const D3D12_CPU_DESCRIPTOR_HANDLE handle = device->colorTargetHeapAllocator->getCPUHandleAt(slot);
        device->d3d->CreateRenderTargetView(texture->d3d.get(), &viewDesc, handle);
        colorTargets.push_back(texture);
        colorHandles.push_back(handle);
        colorSlots.push_back(slot);
        // The size is the first attachment's full texture size, whatever mip the view names.
        if (i == 0) {
            width = texture->desc.width;
            height = texture->desc.height;
        }
    }
    if (description.depthAttachment != nullptr || description.depthAttachmentView != nullptr) {
        // A depth view, when given, supplies the texture in place of depthAttachment.
        const auto* view = static_cast<const D3D12TextureView*>(description.depthAttachmentView);
        const auto* texture =
            view != nullptr ? view->texture : static_cast<const D3D12Texture*>(description.depthAttachment);
        const std::uint32_t slot = device->depthTargetHeapAllocator->allocate(1);
        if (slot == kD3D12NoDescriptorSlot) {
            std::fprintf(stderr, "Allocator was unable to find free space for the set.\n");
            missingAttachment = true;
            // No depth slot is recorded on this path, so the destructor has no depth slot of this
            // framebuffer to free.
            return;
        }
        depthViewDesc = d3d12DepthStencilViewDesc(texture->desc, view != nullptr ? &view->desc : nullptr,
                                                  RenderFramebufferDepthLayout(description));
        depthHandle = device->depthTargetHeapAllocator->getCPUHandleAt(slot);
        device->d3d->CreateDepthStencilView(texture->d3d.get(), &depthViewDesc, depthHandle);
        depthTarget = texture;
        depthSlot = slot;
        // Depth sets the size only in a depth-only framebuffer; with color attachments, the first
        // color texture decides it.
        if (description.colorAttachmentsCount == 0) {
            width = texture->desc.width;
            height = texture->desc.height;
        }
    }
}

D3D12Framebuffer::~D3D12Framebuffer() {
    // Each recorded slot is returned one descriptor at a time, matching its allocate(1); slots
    // that failed to allocate were never recorded.
    for (std::uint32_t slot : colorSlots)
        device->colorTargetHeapAllocator->free(slot, 1);
    // 0xFFFFFFFF marks a framebuffer that holds no depth slot.
    if (depthSlot != 0xFFFFFFFFu) device->depthTargetHeapAllocator->free(depthSlot, 1);
}

} // namespace Tarvis
