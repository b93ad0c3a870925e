#pragma once
// A numbered texture cut out of a render target, which draw calls sample in
// place of framebuffer RAM that TMEM loads read. The recording hands out the
// ids; the workload thread gives them textures.

#include <array>
#include <cstdint>
#include <memory>

#include "rhi/render_objects.h"

namespace Plix {

struct TileCopy {
    std::uint64_t id = 0;
    std::unique_ptr<Tarvis::RenderTexture> texture;
    // The allocated texture, multiples of 32; 0 while it has none.
    std::uint32_t textureWidth = 0;
    std::uint32_t textureHeight = 0;
    // The source framebuffer of a copy cut from a render target.
    std::uint32_t address = 0;
    // The copied rectangle's top-left corner, in render-target pixels.
    std::uint32_t sourceLeft = 0;
    std::uint32_t sourceTop = 0;
    // The content, in texture pixels, each 1..16384 once set up.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The manager's tile-copy generation when the id was last handed out.
    std::uint64_t lastGeneration = 0;
    // Whether the framebuffer renderer scales texture coordinates by width
    // (height) over the tile's.
    bool ulScaleS = true;
    bool ulScaleT = true;
    std::array<std::uint32_t, 2> texelShift{};
    std::array<std::uint32_t, 2> texelMask{0xFFFFFFFFu, 0xFFFFFFFFu};
    // Where the dither pattern starts: the source corner, inherited by a
    // reinterpretation.
    std::array<std::uint32_t, 2> ditherOffset{};
    std::uint32_t ditherMode = 0;
    // Source texels per destination texel across a reinterpretation.
    float sampleScale = 1.0f;
    // Set by the setup pass and read by the record pass of the same list.
    bool colorResized = false;
    bool depthResized = false;
    bool textureCreated = false;
    bool failed = false;
    std::unique_ptr<Tarvis::RenderFramebuffer> framebuffer; // `texture` as its one colour attachment

    bool hasTexture() const { return textureWidth != 0; }
};

} // namespace Plix
