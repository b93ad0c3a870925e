/*
 * Reads and writes the scene preset's ambient, eye-light, global-illumination and tonemap settings
 * as flat top-level JSON keys after the base preset's own. The reader and writer use the same key
 * names and must stay in step for a written preset to read back.
 */
#include "presets/preset_scene.h"

#include "preset_json_values.h"

namespace Plix {

using namespace preset_json;

// Every field is read even when the base read reports failure; that result is only passed on.
// ambientLightIntensity falls back to 0.03 and estimateAmbientLight to true. Every other field
// falls back to 0 or an empty vector.
bool PresetScene::readJson(const nlohmann::json& json) {
    const bool result = PresetBase::readJson(json);
    estimateAmbientLight = json.value("estimateAmbientLight", true);
    ambientLightIntensity = valueNumber(json, "ambientLightIntensity", 0.03f);
    ambientBaseColor = valueFloat3(json, "ambientBaseColor", {});
    ambientNoGIColor = valueFloat3(json, "ambientNoGIColor", {});
    eyeLightDiffuseColor = valueFloat3(json, "eyeLightDiffuseColor", {});
    eyeLightSpecularColor = valueFloat3(json, "eyeLightSpecularColor", {});
    giDiffuseStrength = valueNumber(json, "giDiffuseStrength", 0.0f);
    giBackgroundStrength = valueNumber(json, "giBackgroundStrength", 0.0f);
    tonemapExposure = valueNumber(json, "tonemapExposure", 0.0f);
    tonemapWhite = valueNumber(json, "tonemapWhite", 0.0f);
    tonemapBlack = valueNumber(json, "tonemapBlack", 0.0f);
    minLuminance = valueNumber(json, "minLuminance", 0.0f);
    luminanceRange = valueNumber(json, "luminanceRange", 0.0f);
    lumaUpdateTime = valueNumber(json, "lumaUpdateTime", 0.0f);
    return result;
}

// Writes each key the reader reads, with colours as arrays through floats(), and returns the base
// writer's result whatever the writes below do.
bool PresetScene::writeJson(nlohmann::json& json) const {
    const bool result = PresetBase::writeJson(json);
    json["estimateAmbientLight"] = estimateAmbientLight;
    json["ambientLightIntensity"] = ambientLightIntensity;
    json["ambientBaseColor"] = floats(ambientBaseColor);
    json["ambientNoGIColor"] = floats(ambientNoGIColor);
    json["eyeLightDiffuseColor"] = floats(eyeLightDiffuseColor);
    json["eyeLightSpecularColor"] = floats(eyeLightSpecularColor);
    json["giDiffuseStrength"] = giDiffuseStrength;
    json["giBackgroundStrength"] = giBackgroundStrength;
    json["tonemapExposure"] = tonemapExposure;
    json["tonemapWhite"] = tonemapWhite;
    json["tonemapBlack"] = tonemapBlack;
    json["minLuminance"] = minLuminance;
    json["luminanceRange"] = luminanceRange;
    json["lumaUpdateTime"] = lumaUpdateTime;
    return result;
}

} // namespace Plix
