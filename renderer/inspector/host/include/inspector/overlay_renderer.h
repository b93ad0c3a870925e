#pragma once
// Draws ImGui's draw data through the render interface: one pipeline with
// alpha blending and scissors, the font atlas uploaded once at construction,
// and vertex and index buffers in upload memory, grown when a frame needs
// more. ImGui's own render back ends are not used: its Vulkan one calls the
// loader's entry points, which clash with the ones the render interface
// loads.
//
// Used by one thread at a time (the present thread, under the inspector's
// frame mutex). The buffers are rewritten by each draw, so the caller waits
// for the previous frame's command list before the next draw, as the
// present thread does.

#include <cstdint>
#include <memory>

#include "rhi/render_command_list.h"
#include "rhi/render_format.h"

struct ImDrawData;

namespace Tarvis {
class RenderBuffer;
class RenderDevice;
class RenderPipeline;
class RenderPipelineLayout;
class RenderSampler;
class RenderTexture;
} // namespace Tarvis

namespace Plix {

class TextureSamplerDescriptorSet;

// The push constants of the overlay's vertex shader.
struct OverlayConstants {
    float scale[2];
    float translate[2];
};
static_assert(sizeof(OverlayConstants) == 16);

// The clip-space mapping of a display rectangle (ImDrawData's DisplayPos and
// DisplaySize), in the Direct3D convention the renderer's shaders use.
OverlayConstants overlayConstants(float left, float top, float width, float height);

class OverlayRenderer {
public:
    // Uploads the current ImGui context's font atlas (RGBA8) and makes it the
    // atlas's texture id.
    OverlayRenderer(Tarvis::RenderDevice* device, Tarvis::RenderFormat targetFormat);
    ~OverlayRenderer();
    OverlayRenderer(const OverlayRenderer&) = delete;
    OverlayRenderer& operator=(const OverlayRenderer&) = delete;

    // Records the draw data's command lists; `framebufferWidth` and
    // `framebufferHeight` bound the scissors. Nothing is recorded for empty
    // draw data.
    void render(const ImDrawData& drawData, Tarvis::RenderCommandList& commandList, std::uint32_t framebufferWidth,
                std::uint32_t framebufferHeight);

private:
    bool reserve(std::uint64_t vertexBytes, std::uint64_t indexBytes);

    Tarvis::RenderDevice* device;
    std::unique_ptr<Tarvis::RenderSampler> sampler;
    std::unique_ptr<TextureSamplerDescriptorSet> descriptorSet;
    std::unique_ptr<Tarvis::RenderPipelineLayout> layout;
    std::unique_ptr<Tarvis::RenderPipeline> pipeline;
    std::unique_ptr<Tarvis::RenderTexture> fontTexture;
    std::unique_ptr<Tarvis::RenderBuffer> vertexBuffer;
    std::unique_ptr<Tarvis::RenderBuffer> indexBuffer;
    std::uint64_t vertexCapacity = 0;
    std::uint64_t indexCapacity = 0;
};

} // namespace Plix
