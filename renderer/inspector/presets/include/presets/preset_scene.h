#pragma once
// A scene preset: how the renderer lights and tone-maps a frame. A
// default-constructed one is the renderer's working default, which every
// match state holds; a key absent from a file reads as 0 (false, black)
// instead, except the ambient light's estimation switch and intensity.

#include <map>
#include <string>

#include "interpret/render_math.h"
#include "presets/preset_base.h"

namespace Plix {

class PresetScene : public PresetBase {
public:
    bool readJson(const nlohmann::json& json) override;
    bool writeJson(nlohmann::json& json) const override;

    bool estimateAmbientLight = true;
    float ambientLightIntensity = 0.03f;
    Float3 ambientBaseColor{0.03f, 0.03f, 0.03f};
    Float3 ambientNoGIColor{0.03f, 0.03f, 0.03f};
    Float3 eyeLightDiffuseColor{0.008f, 0.008f, 0.008f};
    Float3 eyeLightSpecularColor{0.004f, 0.004f, 0.004f};
    float giDiffuseStrength = 1.5f;
    float giBackgroundStrength = 0.5f;
    float tonemapExposure = 0.35f;
    float tonemapWhite = 1.05f;
    float tonemapBlack = 0.0f;
    float minLuminance = 0.3f;
    float luminanceRange = 0.0f;
    float lumaUpdateTime = 1.1f;
};

using PresetSceneMap = std::map<std::string, PresetScene>;

} // namespace Plix
