#include "presets/preset_material.h"

#include "preset_json_values.h"

namespace Plix {

using namespace preset_json;

namespace {

MaterialAttributeBlock readBlock(const nlohmann::json& json) {
    MaterialAttributeBlock block;
    block.rspLightDiffuseMix = json.value("rspLightDiffuseMix", 0.0f);
    block.ignoreNormalFactor = json.value("ignoreNormalFactor", 0.0f);
    block.uvDetailScale = json.value("uvDetailScale", 0.0f);
    block.reflectionFactor = json.value("reflectionFactor", 0.0f);
    block.reflectionFresnelFactor = json.value("reflectionFresnelFactor", 0.0f);
    block.roughnessFactor = json.value("roughnessFactor", 0.0f);
    block.refractionFactor = json.value("refractionFactor", 0.0f);
    block.shadowCatcherFactor = json.value("shadowCatcherFactor", 0.0f);
    block.specularColor = valueFloat3(json, "specularColor", {1.0f, 1.0f, 1.0f});
    block.specularExponent = json.value("specularExponent", 1.0f);
    block.solidAlphaMultiplier = json.value("solidAlphaMultiplier", 1.0f);
    block.shadowAlphaMultiplier = json.value("shadowAlphaMultiplier", 1.0f);
    block.depthOrderBias = json.value("depthOrderBias", 0.0f);
    block.depthDecalBias = json.value("depthDecalBias", 0.0f);
    block.shadowRayBias = json.value("shadowRayBias", 0.0f);
    block.selfLight = valueFloat3(json, "selfLight", {});
    block.lightGroupMaskBits = valueInteger<std::uint32_t>(json, "lightGroupMaskBits", 0);
    block.diffuseColorMix = valueFloat4(json, "diffuseColorMix", {});
    block.enabledAttributes = valueInteger<std::uint32_t>(json, "enabledAttributes", 0);
    return block;
}

nlohmann::json blockJson(const MaterialAttributeBlock& block) {
    nlohmann::json json;
    json["rspLightDiffuseMix"] = block.rspLightDiffuseMix;
    json["ignoreNormalFactor"] = block.ignoreNormalFactor;
    json["uvDetailScale"] = block.uvDetailScale;
    json["reflectionFactor"] = block.reflectionFactor;
    json["reflectionFresnelFactor"] = block.reflectionFresnelFactor;
    json["roughnessFactor"] = block.roughnessFactor;
    json["refractionFactor"] = block.refractionFactor;
    json["shadowCatcherFactor"] = block.shadowCatcherFactor;
    json["specularColor"] = floats(block.specularColor);
    json["specularExponent"] = block.specularExponent;
    json["solidAlphaMultiplier"] = block.solidAlphaMultiplier;
    json["shadowAlphaMultiplier"] = block.shadowAlphaMultiplier;
    json["depthOrderBias"] = block.depthOrderBias;
    json["depthDecalBias"] = block.depthDecalBias;
    json["shadowRayBias"] = block.shadowRayBias;
    json["selfLight"] = floats(block.selfLight);
    json["lightGroupMaskBits"] = block.lightGroupMaskBits;
    json["diffuseColorMix"] = floats(block.diffuseColorMix);
    json["enabledAttributes"] = block.enabledAttributes;
    return json;
}

} // namespace

bool PresetMaterial::readJson(const nlohmann::json& json) {
    PresetBase::readJson(json);
    if (!json.is_object() || !json.contains("description")) return false;
    description = readBlock(json["description"]);
    lightPresetName = json.value("lightPresetName", std::string());
    lightPrimColorTint = json.value("lightPrimColorTint", 0.0f);
    lightPrimAlphaAttenuation = json.value("lightPrimAlphaAttenuation", 0.0f);
    lightEnvColorTint = json.value("lightEnvColorTint", 0.0f);
    lightEnvAlphaAttenuation = json.value("lightEnvAlphaAttenuation", 0.0f);
    lightScale = json.value("lightScale", 1.0f);
    interpolationEnabled = json.value("interpolationEnabled", true);
    return true;
}

bool PresetMaterial::writeJson(nlohmann::json& json) const {
    const bool result = PresetBase::writeJson(json);
    json["description"] = blockJson(description);
    json["lightPresetName"] = lightPresetName;
    json["lightPrimColorTint"] = lightPrimColorTint;
    json["lightPrimAlphaAttenuation"] = lightPrimAlphaAttenuation;
    json["lightEnvColorTint"] = lightEnvColorTint;
    json["lightEnvAlphaAttenuation"] = lightEnvAlphaAttenuation;
    json["lightScale"] = lightScale;
    json["interpolationEnabled"] = interpolationEnabled;
    return result;
}

} // namespace Plix
