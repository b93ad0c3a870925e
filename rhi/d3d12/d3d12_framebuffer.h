#pragma once
// D3D12Framebuffer: render-target views in the device's RTV heap and a
// depth-stencil view in its DSV heap, for the textures of one description.
// Direct3D 12 has no render passes: binding the views is all a list does.

#include <cstdint>
#include <vector>

#include "d3d12_api.h"
#include "rhi/render_command_list.h"
#include "rhi/render_objects.h"

namespace Tarvis {

struct D3D12Device;
struct D3D12Texture;
struct D3D12TextureView;

// The view descriptions of a texture, or of a view of it when one is given.
// A depth view for the DEPTH_READ layout (RenderFramebufferDepthLayout of a
// read-only attachment) is read-only.
D3D12_RENDER_TARGET_VIEW_DESC d3d12RenderTargetViewDesc(const RenderTextureDescription& texture,
                                                        const RenderTextureViewDescription* view);
D3D12_DEPTH_STENCIL_VIEW_DESC d3d12DepthStencilViewDesc(const RenderTextureDescription& texture,
                                                        const RenderTextureViewDescription* view,
                                                        RenderTextureLayout depthLayout);

struct D3D12Framebuffer : RenderFramebuffer {
    D3D12Device* device = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<const D3D12Texture*> colorTargets; // a view's texture for a view
    const D3D12Texture* depthTarget = nullptr;
    std::vector<D3D12_CPU_DESCRIPTOR_HANDLE> colorHandles;
    std::vector<std::uint32_t> colorSlots;
    D3D12_CPU_DESCRIPTOR_HANDLE depthHandle{}; // 0 without a depth target
    std::uint32_t depthSlot = 0xFFFFFFFFu;
    D3D12_DEPTH_STENCIL_VIEW_DESC depthViewDesc{}; // as made, for whoever inspects it
    bool refusedDescription = false;
    bool missingAttachment = false; // a full heap left one out

    D3D12Framebuffer(D3D12Device* device, const RenderFramebufferDescription& description);
    ~D3D12Framebuffer() override;
    D3D12Framebuffer(const D3D12Framebuffer&) = delete;
    D3D12Framebuffer& operator=(const D3D12Framebuffer&) = delete;

    std::uint32_t getWidth() const override { return width; }
    std::uint32_t getHeight() const override { return height; }
    // Every attachment it was given has its view.
    bool isValid() const override {
        return !refusedDescription && !missingAttachment && (!colorHandles.empty() || depthTarget != nullptr);
    }
};

} // namespace Tarvis
