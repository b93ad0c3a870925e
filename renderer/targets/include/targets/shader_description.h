#pragma once
// The key of a raster shader: the RDP words that decide how a draw call is
// shaded, plus the renderer's own flags for it. The shaders read the same five
// words as their `RenderParams`, so the layout is fixed.

#include <cstdint>
#include <string>

namespace Plix {

struct ShaderDescription {
    std::uint32_t ccL = 0;   // colour-combiner command, first word
    std::uint32_t ccH = 0;   // colour-combiner command, second word
    std::uint32_t omL = 0;   // other mode, low word
    std::uint32_t omH = 0;   // other mode, high word
    std::uint32_t flags = 0; // render flags of the draw call

    // XXH3-64 (seed 0) of the five words in field order, little-endian. A
    // shader is known by this value alone.
    std::uint64_t hash() const;

    // The `RenderParams` initialiser the generated entry-point text holds,
    // one line: "RenderParams rp;rp.omL = <omL>U;..." with the words in
    // unsigned decimal and `flags` last.
    std::string writeRenderParamsText() const;

    bool operator==(const ShaderDescription&) const = default;
};
static_assert(sizeof(ShaderDescription) == 20);

} // namespace Plix
