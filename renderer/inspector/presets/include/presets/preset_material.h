#pragma once
// A material preset: the shading attributes it gives the draw calls that a
// draw-call preset matches to it, which of them it gives (one bit each of
// `enabledAttributes`), and a lights preset it brings along, placed at the
// draw call and tinted by its colours.

#include <cstdint>
#include <map>
#include <string>

#include "interpret/render_math.h"
#include "presets/preset_base.h"

namespace Plix {

// The bit numbers of `enabledAttributes`. Bit 12 and those above 18 select
// nothing.
enum class MaterialAttribute : std::uint32_t {
    IgnoreNormalFactor = 0,
    UVDetailScale = 1,
    ReflectionFactor = 2,
    ReflectionFresnelFactor = 3,
    RoughnessFactor = 4,
    RefractionFactor = 5,
    ShadowCatcherFactor = 6,
    SpecularColor = 7,
    SpecularExponent = 8,
    SolidAlphaMultiplier = 9,
    ShadowAlphaMultiplier = 10,
    DepthOrderBias = 11,
    ShadowRayBias = 13,
    SelfLight = 14,
    LightGroupMaskBits = 15,
    DiffuseColorMix = 16,
    RSPLightDiffuseMix = 17,
    DepthDecalBias = 18,
};

inline constexpr std::uint32_t materialAttributeBit(MaterialAttribute attribute) {
    return std::uint32_t(1) << static_cast<std::uint32_t>(attribute);
}

// Defaults are those of a "description" object without the key.
struct MaterialAttributeBlock {
    float rspLightDiffuseMix = 0.0f;
    float ignoreNormalFactor = 0.0f;
    float uvDetailScale = 0.0f;
    float reflectionFactor = 0.0f;
    float reflectionFresnelFactor = 0.0f;
    float roughnessFactor = 0.0f;
    float refractionFactor = 0.0f;
    float shadowCatcherFactor = 0.0f;
    Float3 specularColor{1.0f, 1.0f, 1.0f};
    float specularExponent = 1.0f;
    float solidAlphaMultiplier = 1.0f;
    float shadowAlphaMultiplier = 1.0f;
    float depthOrderBias = 0.0f;
    float depthDecalBias = 0.0f;
    float shadowRayBias = 0.0f;
    Float3 selfLight;
    std::uint32_t lightGroupMaskBits = 0;
    Float4 diffuseColorMix;
    std::uint32_t enabledAttributes = 0; // of materialAttributeBit
};

class PresetMaterial : public PresetBase {
public:
    // False, having read only "enabled", when `json` is not an object or has
    // no "description"; the other fields then keep their values.
    bool readJson(const nlohmann::json& json) override;
    bool writeJson(nlohmann::json& json) const override;

    MaterialAttributeBlock description;
    std::string lightPresetName; // of the state's lights presets; empty: none
    float lightPrimColorTint = 0.0f;
    float lightPrimAlphaAttenuation = 0.0f;
    float lightEnvColorTint = 0.0f;
    float lightEnvAlphaAttenuation = 0.0f;
    float lightScale = 1.0f;
    // Copied to every matched draw call, whatever enabledAttributes says.
    bool interpolationEnabled = true;
};

using PresetMaterialMap = std::map<std::string, PresetMaterial>;

} // namespace Plix
