#pragma once
// The VI output pass: draws the frame's picture (a rendered framebuffer, or
// one made from RDRAM) into the swap chain's image, scaled to fit it with the
// console's aspect and the VI gamma, through the shader library's VI
// pipelines.
//
// Used by the one thread that records the present; no lock.

#include <array>
#include <cstdint>
#include <memory>

#include "app/user_configuration.h"
#include "app/vi.h"
#include "rhi/render_command_list.h"

namespace Tarvis {
class RenderCommandList;
class RenderDevice;
class RenderSampler;
class RenderSwapChain;
class RenderTexture;
} // namespace Tarvis

namespace Plix {

class ShaderLibrary;
class TextureSamplerDescriptorSet;

// The push constants of the VI output shaders.
struct VideoInterfaceCB {
    float videoResolution[2];
    float textureResolution[2];
    float gamma;
};
static_assert(sizeof(VideoInterfaceCB) == 20);

struct VIRendererParams {
    Tarvis::RenderDevice* device = nullptr;
    Tarvis::RenderCommandList* commandList = nullptr; // the one being recorded
    const Tarvis::RenderTexture* texture = nullptr;   // the picture; none draws nothing
    const Tarvis::RenderSwapChain* swapChain = nullptr;
    const ShaderLibrary* shaderLibrary = nullptr;
    std::array<float, 4> resolutionScale{1.0f, 1.0f, 0.0f, 0.0f}; // x and y used
    // The scale whose proportions the picture is fitted with, x and y used;
    // zero takes `resolutionScale`. A workload's target is made an even
    // number of texels wide, which leaves its own x scale a little wider
    // than the aspect its scene was drawn for: fitted with that, a picture
    // drawn for the window's aspect would get a bar of a pixel or more.
    std::array<float, 4> shapeScale{0.0f, 0.0f, 0.0f, 0.0f};
    std::uint32_t downsampleMultiplier = 1; // at least 1
    std::uint32_t textureWidth = 0;
    std::uint32_t textureHeight = 0;
    UserConfiguration::Filtering filtering = UserConfiguration::Filtering::AntiAliasedPixelScaling;
    VI vi;
    bool removeBlackBorders = false;
};

// Where the picture lands in the swap chain's image.
struct VIOutputRect {
    Tarvis::RenderViewport viewport;
    Tarvis::RenderRect scissor;
};

class VIRenderer {
public:
    VIRenderer();
    ~VIRenderer();
    VIRenderer(const VIRenderer&) = delete;
    VIRenderer& operator=(const VIRenderer&) = delete;

    // Records viewport, scissor, pipeline, layout, descriptor set, push
    // constants and one full-screen triangle into the params' command list.
    // The caller has bound the swap chain's framebuffer, cleared it and moved
    // the texture to the shader-read layout. Makes its descriptor set on
    // first use and again only when the filtering changes its sampler.
    void render(const VIRendererParams& params);

    // The viewport and scissor `render` uses on an image of that size,
    // recording nothing: the image is fitted whole with bars on two sides.
    // Its size is 320 × 240 at the resolution scale over the downsample
    // multiplier, or with `removeBlackBorders` the VI's view rectangle; an
    // empty view rectangle falls back to 320 × 240.
    static VIOutputRect computeOutputRect(std::uint32_t outputWidth, std::uint32_t outputHeight, const VI& vi,
                                          const std::array<float, 4>& resolutionScale,
                                          std::uint32_t downsampleMultiplier, bool removeBlackBorders);
    static VIOutputRect computeOutputRect(const Tarvis::RenderSwapChain& swapChain, const VI& vi,
                                          const std::array<float, 4>& resolutionScale,
                                          std::uint32_t downsampleMultiplier, bool removeBlackBorders);

private:
    std::unique_ptr<TextureSamplerDescriptorSet> descriptorSet;
    const Tarvis::RenderSampler* descriptorSampler = nullptr; // the one the set was made for
};

} // namespace Plix
