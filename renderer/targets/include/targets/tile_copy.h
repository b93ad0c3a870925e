#pragma once
// A numbered texture cut out of a render target, which draw calls sample in
// place of framebuffer RAM that TMEM loads read. The recording hands out the
// ids; the workload thread gives them textures.

#include <cstdint>

namespace Plix {

struct TileCopy {
    std::uint64_t id = 0;
    // The allocated texture, multiples of 32; 0 while it has none.
    std::uint32_t textureWidth = 0;
    std::uint32_t textureHeight = 0;
    // The content, in texture pixels.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The manager's tile-copy generation when the id was last handed out.
    std::uint64_t lastGeneration = 0;

    bool hasTexture() const { return textureWidth != 0; }
};

} // namespace Plix
