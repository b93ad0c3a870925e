/*
 * Reads and writes a material preset as JSON on top of the base preset's own keys. readJson and
 * writeJson first hand the JSON to PresetBase, then handle a "description" object and the lighting
 * fields at top level. readBlock fills a MaterialAttributeBlock from the "description" object, and
 * blockJson writes one back under the same key names. The key strings in each reader and writer
 * pair must stay identical, or a written preset would read back with the fallback values in place
 * of its own.
 */
#include "presets/preset_material.h"

#include "preset_json_values.h"

namespace Plix {

using namespace preset_json;

namespace {

// Each field is read by its own key with the value given last as its fallback. That fallback is 1
// (white for the colour) for specularColor, specularExponent and the two alpha multipliers, and 0
// or an empty value for every other field.
MaterialAttributeBlock readBlock(const nlohmann::json& json) {
    MaterialAttributeBlock block;
    block.rspLightDiffuseMix = valueNumber(json, "rspLightDiffuseMix", 0.0f);
    block.ignoreNormalFactor = valueNumber(json, "ignoreNormalFactor", 0.0f);
    block.uvDetailScale = valueNumber(json, "uvDetailScale", 0.0f);
    block.reflectionFactor = valueNumber(json, "reflectionFactor", 0.0f);
    block.reflectionFresnelFactor = valueNumber(json, "reflectionFresnelFactor", 0.0f);
    block.roughnessFactor = valueNumber(json, "roughnessFactor", 0.0f);
    block.refractionFactor = valueNumber(json, "refractionFactor", 0.0f);
    block.shadowCatcherFactor = valueNumber(json, "shadowCatcherFactor", 0.0f);
    block.specularColor = valueFloat3(json, "specularColor", {1.0f, 1.0f, 1.0f});
    block.specularExponent = valueNumber(json, "specularExponent", 1.0f);
    block.solidAlphaMultiplier = valueNumber(json, "solidAlphaMultiplier", 1.0f);
    block.shadowAlphaMultiplier = valueNumber(json, "shadowAlphaMultiplier", 1.0f);
    block.depthOrderBias = valueNumber(json, "depthOrderBias", 0.0f);
    block.depthDecalBias = valueNumber(json, "depthDecalBias", 0.0f);
    block.shadowRayBias = valueNumber(json, "shadowRayBias", 0.0f);
    block.selfLight = valueFloat3(json, "selfLight", {});
    block.lightGroupMaskBits = valueInteger<std::uint32_t>(json, "lightGroupMaskBits", 0);
    block.diffuseColorMix = valueFloat4(json, "diffuseColorMix", {});
    block.enabledAttributes = valueInteger<std::uint32_t>(json, "enabledAttributes", 0);
    return block;
}

// Writes the same nineteen keys that readBlock reads, with colours and vectors turned into arrays
// through floats(). Keep both key lists in step when a field is added.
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

// The base fields are read before the checks below, so they change even when this returns false
// for a non-object or a missing description. The base read's result is not used. The contains
// check also keeps the const operator[] on the next line from looking up an absent key, which
// nlohmann leaves undefined.
bool PresetMaterial::readJson(const nlohmann::json& json) {
    PresetBase::readJson(json);
    if (!json.is_object() || !json.contains("description")) return false;
    description = readBlock(json["description"]);
    // nlohmann's value() returns the given fallback when the key is missing. An absent name
    // therefore reads as an empty string, and an absent interpolationEnabled reads as true.
    lightPresetName = json.value("lightPresetName", std::string());
    lightPrimColorTint = valueNumber(json, "lightPrimColorTint", 0.0f);
    lightPrimAlphaAttenuation = valueNumber(json, "lightPrimAlphaAttenuation", 0.0f);
    lightEnvColorTint = valueNumber(json, "lightEnvColorTint", 0.0f);
    lightEnvAlphaAttenuation = valueNumber(json, "lightEnvAlphaAttenuation", 0.0f);
    lightScale = valueNumber(json, "lightScale", 1.0f);
    interpolationEnabled = json.value("interpolationEnabled", true);
    return true;
}

// Every field is written whatever the base writer returns, and the base writer's result is passed
// through as this call's result.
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
