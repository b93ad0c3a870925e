#pragma once
// The one multisampling record of targets, pipelines and the shader library
// (Tarvis::RenderMultisampling), made from the antialiasing setting and what
// the device offers.

#include <cstdint>

#include "rhi/render_descriptions.h"

namespace Plix {

// Without sample-location support: one sample and no locations, whatever
// count was asked. With it: `sampleCount` samples; at 2, 4 and 8 the fixed
// location table of that count (sixteenths of a pixel, passed on as they
// are) and locations enabled; other counts keep zero locations.
Tarvis::RenderMultisampling makeRenderMultisampling(std::uint32_t sampleCount, bool sampleLocationsSupported);

} // namespace Plix
