#include "textures/dxgi_format.h"

namespace Plix {
namespace {

// Codes inside 1..99 that files may name but that give no render format:
// typeless and depth-stencil pairs, packed and shared-exponent layouts, sRGB
// RGBA8 and the BGR(X) variants other than B8G8R8A8_UNORM.
constexpr bool unmapped(std::uint32_t code) {
    return (code >= 19 && code <= 26) || code == 29 || (code >= 44 && code <= 47) || (code >= 65 && code <= 69) ||
           code == 85 || code == 86 || (code >= 88 && code <= 93);
}

} // namespace

Tarvis::RenderFormat formatFromDXGI(std::uint32_t dxgiFormat) {
    if (dxgiFormat < 1 || dxgiFormat > 99 || unmapped(dxgiFormat)) return Tarvis::RenderFormat::UNKNOWN;
    for (std::uint32_t format = 1; format < Tarvis::kRenderFormatCount; format++) {
        if (Tarvis::kRenderFormatTable[format].dxgiFormat == dxgiFormat)
            return static_cast<Tarvis::RenderFormat>(format);
    }
    return Tarvis::RenderFormat::UNKNOWN;
}

} // namespace Plix
