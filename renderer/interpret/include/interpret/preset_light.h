#pragma once
// A light of the renderer's own scene lighting, as the lights presets define
// it. The frame's light list and each projection's matched lights hold these,
// and the shaders read them packed.

#include <cstdint>

#include "interpret/render_math.h"

namespace Plix {

struct PresetLight {
    Float3 position;
    Float3 direction;
    Float3 diffuseColor;
    float attenuationRadius = 0.0f;
    float pointRadius = 0.0f;
    float spotFalloffCosine = 0.0f;
    float spotMaxCosine = 0.0f;
    Float3 specularColor;
    float shadowOffset = 0.0f;
    float attenuationExponent = 0.0f;
    float flickerIntensity = 0.0f;
    std::uint32_t groupBits = 0;
};
static_assert(sizeof(PresetLight) == 80);

} // namespace Plix
