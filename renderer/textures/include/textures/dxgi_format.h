#pragma once
// The render format a DXGI format code of a replacement file names (DDS
// files and the low-mip cache). Formats the renderer does not sample from
// files, and every code outside 1..99, give UNKNOWN.

#include <cstdint>

#include "rhi/render_format.h"

namespace Plix {

Tarvis::RenderFormat formatFromDXGI(std::uint32_t dxgiFormat);

} // namespace Plix
