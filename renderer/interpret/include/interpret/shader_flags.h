#pragma once
// The render flags of a draw call's shader description: how its projection,
// tiles, filtering and output resolution change the shader that draws it.

#include <cstdint>

#include "app/draw_data.h"
#include "app/user_configuration.h"

namespace Plix {

// The settings of the renderer that enter the flags.
struct ShaderFlagSettings {
    bool threePointFiltering = true;
    UserConfiguration::Upscale2D upscale2D = UserConfiguration::Upscale2D::ScaledOnly;
    bool scaleLOD = false; // enhancement "Scale LOD"
    bool highDynamicRange = false;
    std::uint32_t msaaIndex = 0;
};

// The flags word of a draw call drawn under a projection of `projectionType`,
// whose tiles lie in `data`, with the blender approximation found for it.
std::uint32_t shaderDescriptionFlags(const DrawCall& drawCall, std::uint32_t projectionType, const DrawData& data,
                                     const ShaderFlagSettings& settings, std::uint32_t blenderApproximation);

} // namespace Plix
