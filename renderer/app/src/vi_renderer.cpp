/*
 * Places the console picture inside the swap chain and draws it. computeOutputRect starts from the
 * 320×240 frame, or from the VI's view rectangle when black borders are removed. It fits that
 * frame into the output at its own aspect ratio, centres it, and maps the VI's crop onto it as a
 * viewport and scissor. render picks a shader entry and sampler from the filtering option and
 * keeps one descriptor set until the sampler changes. It then binds the texture and constants and
 * issues one three-vertex draw.
 */
#include "app/vi_renderer.h"

#include <algorithm>
#include <cmath>

#include "rhi/render_barriers.h"
#include "rhi/render_swap_chain.h"
#include "targets/shader_library.h"
#include "targets/texture_descriptor_sets.h"

namespace Plix {

namespace {

// The console's picture before any scaling.
constexpr float kConsoleWidth = 320.0f;
constexpr float kConsoleHeight = 240.0f;

struct Point {
    float x;
    float y;
};

} // namespace

VIRenderer::VIRenderer() = default;
VIRenderer::~VIRenderer() = default;

// fit is one uniform factor, set by whichever output side the image fills first. Example: a
// 640×480 image in a 1920×1080 output; 640/480 is below 1920/1080, so fit is 1080/480 = 2.25. That
// gives 1440×1080 with 240 pixels left free on each side.
VIOutputRect VIRenderer::computeOutputRect(std::uint32_t outputWidth, std::uint32_t outputHeight, const VI& vi,
                                           const std::array<float, 4>& resolutionScale,
                                           std::uint32_t downsampleMultiplier, bool removeBlackBorders) {
    float baseWidth = kConsoleWidth;
    float baseHeight = kConsoleHeight;
    if (removeBlackBorders) {
        // A VI that shows no lines has no size to fit; the console's frame
        // keeps the output finite (what it shows is black anyway).
        const VIViewRectangle view = vi.viewRectangle();
        if (view.width != 0 && view.height != 0) {
            baseWidth = static_cast<float>(view.width);
            baseHeight = static_cast<float>(view.height);
        }
    }
    // A downsample multiplier of 0 counts as 1, which keeps the divisions finite.
    const float multiplier = static_cast<float>(std::max(downsampleMultiplier, 1u));
    const Point image{resolutionScale[0] * baseWidth / multiplier, resolutionScale[1] * baseHeight / multiplier};
    const Point output{static_cast<float>(outputWidth), static_cast<float>(outputHeight)};
    const float fit = image.x / image.y < output.x / output.y ? output.y / image.y : output.x / image.x;

    const VICropRect crop = vi.cropRect();
    // Maps a point given in base units to output pixels. The point is scaled to image size,
    // shifted so the image centre is the origin, multiplied by fit and moved to the output centre.
    const auto place = [&](float x, float y) {
        return Point{(x * (image.x / baseWidth) - image.x / 2.0f) * fit + output.x / 2.0f,
                     (y * (image.y / baseHeight) - image.y / 2.0f) * fit + output.y / 2.0f};
    };
    // The crop is multiplied by the base size, so its fields act as fractions of the frame; a crop
    // of 0,0,1,1 gives the whole fitted image.
    const Point topLeft = place(crop.x * baseWidth, crop.y * baseHeight);
    const Point bottomRight = place((crop.x + crop.width) * baseWidth, (crop.y + crop.height) * baseHeight);

    VIOutputRect rect;
    rect.viewport = {topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y, 0.0f, 1.0f};
    // The viewport keeps fractional positions with a width and height, while the scissor gets the
    // rounded corner positions themselves.
    rect.scissor = {static_cast<std::int32_t>(std::lroundf(topLeft.x)),
                    static_cast<std::int32_t>(std::lroundf(topLeft.y)),
                    static_cast<std::int32_t>(std::lroundf(bottomRight.x)),
                    static_cast<std::int32_t>(std::lroundf(bottomRight.y))};
    return rect;
}

VIOutputRect VIRenderer::computeOutputRect(const Tarvis::RenderSwapChain& swapChain, const VI& vi,
                                           const std::array<float, 4>& resolutionScale,
                                           std::uint32_t downsampleMultiplier, bool removeBlackBorders) {
    return computeOutputRect(swapChain.getWidth(), swapChain.getHeight(), vi, resolutionScale, downsampleMultiplier,
                             removeBlackBorders);
}

void VIRenderer::render(const VIRendererParams& params) {
    if (params.texture == nullptr) return;
    const ShaderLibrary& library = *params.shaderLibrary;
    // Unlisted filtering modes use entry 0 with linear sampling; Nearest takes entry 1 with
    // nearest sampling, and AntiAliasedPixelScaling takes entry 2 and keeps the linear sampler.
    const ShaderLibraryEntry* entry = &library.videoEntries[0];
    const Tarvis::RenderSampler* sampler = library.linearSamplers.borderBorder.get();
    switch (params.filtering) {
    case UserConfiguration::Filtering::Nearest:
        entry = &library.videoEntries[1];
        sampler = library.nearestSamplers.borderBorder.get();
        break;
    case UserConfiguration::Filtering::AntiAliasedPixelScaling:
        entry = &library.videoEntries[2];
        break;
    default:
        break;
    }

    // The sampler is part of the set's layout, so a change of filtering needs
    // a set of its own.
    if (descriptorSet == nullptr || descriptorSampler != sampler) {
        descriptorSet.reset();
        descriptorSet = std::make_unique<TextureSamplerDescriptorSet>(sampler, params.device);
        descriptorSampler = sampler;
    }
    // When the set came out without a descriptor set, nothing is drawn, and the same object is
    // reused on later calls until the sampler changes.
    if (descriptorSet->descriptorSet == nullptr) return;
    descriptorSet->descriptorSet->setTexture(descriptorSet->gInput, params.texture,
                                             Tarvis::RenderTextureLayout::SHADER_READ, nullptr);

    // A positive shape scale on both axes only changes where the picture is placed; the shader's
    // video resolution below still uses the resolution scale.
    const bool shaped = params.shapeScale[0] > 0.0f && params.shapeScale[1] > 0.0f;
    const VIOutputRect rect =
        computeOutputRect(*params.swapChain, params.vi, shaped ? params.shapeScale : params.resolutionScale,
                          params.downsampleMultiplier, params.removeBlackBorders);
    Tarvis::RenderCommandList& list = *params.commandList;
    list.setViewports(&rect.viewport, 1);
    list.setScissors(&rect.scissor, 1);

    const float multiplier = static_cast<float>(std::max(params.downsampleMultiplier, 1u));
    const VIViewRectangle view = params.vi.viewRectangle();
    VideoInterfaceCB constants{};
    constants.videoResolution[0] = static_cast<float>(view.width) * params.resolutionScale[0] / multiplier;
    constants.videoResolution[1] = static_cast<float>(view.height) * params.resolutionScale[1] / multiplier;
    constants.textureResolution[0] = static_cast<float>(params.textureWidth);
    constants.textureResolution[1] = static_cast<float>(params.textureHeight);
    constants.gamma = params.vi.gamma();

    list.setPipeline(entry->pipeline.get());
    list.setGraphicsPipelineLayout(entry->layout.get());
    list.setGraphicsDescriptorSet(descriptorSet->descriptorSet.get(), 0);
    list.setGraphicsPushConstants(0, &constants);
    // No vertex buffer is bound, so the vertex shader must produce the three vertices' positions
    // on its own.
    list.setVertexBuffers(0, nullptr, 0, nullptr);
    list.drawInstanced(3, 1, 0, 0);
}

} // namespace Plix
