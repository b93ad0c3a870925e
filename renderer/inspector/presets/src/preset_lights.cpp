/*
 * Converts light presets to and from JSON. readLightJson and lightJson map each field of a light
 * record to a key of the same name. PresetLights reads a list of named entries through
 * readLightJson and writes them back through lightJson. Writing always produces an array ordered
 * by name, which reading accepts in turn.
 */
#include "presets/preset_lights.h"

#include "preset_json_values.h"

namespace Plix {

using namespace preset_json;

PresetLights::Light readLightJson(const nlohmann::json& json) {
    PresetLights::Light light;
    light.position = valueFloat3(json, "position", {});
    // With no "direction" key the light points straight down, along negative Y.
    light.direction = valueFloat3(json, "direction", {0.0f, -10.0f, 0.0f});
    light.diffuseColor = valueFloat3(json, "diffuseColor", {1.0f, 1.0f, 1.0f});
    light.attenuationRadius = valueNumber(json, "attenuationRadius", 500.0f);
    light.pointRadius = valueNumber(json, "pointRadius", 5.0f);
    light.spotFalloffCosine = valueNumber(json, "spotFalloffCosine", 1.0f);
    light.spotMaxCosine = valueNumber(json, "spotMaxCosine", 1.0f);
    light.specularColor = valueFloat3(json, "specularColor", {0.5f, 0.5f, 0.5f});
    light.shadowOffset = valueNumber(json, "shadowOffset", 5.0f);
    light.attenuationExponent = valueNumber(json, "attenuationExponent", 1.0f);
    light.flickerIntensity = valueNumber(json, "flickerIntensity", 0.0f);
    // groupBits is range-checked as an unsigned 32-bit value, so -1 or 2^32 is refused rather than
    // wrapped.
    light.groupBits = valueInteger<std::uint32_t>(json, "groupBits", 1);
    return light;
}

nlohmann::json lightJson(const PresetLights::Light& light) {
    nlohmann::json json;
    json["position"] = floats(light.position);
    json["direction"] = floats(light.direction);
    json["diffuseColor"] = floats(light.diffuseColor);
    json["attenuationRadius"] = light.attenuationRadius;
    json["pointRadius"] = light.pointRadius;
    json["spotFalloffCosine"] = light.spotFalloffCosine;
    json["spotMaxCosine"] = light.spotMaxCosine;
    json["specularColor"] = floats(light.specularColor);
    json["shadowOffset"] = light.shadowOffset;
    json["attenuationExponent"] = light.attenuationExponent;
    json["flickerIntensity"] = light.flickerIntensity;
    json["groupBits"] = light.groupBits;
    return json;
}

bool PresetLights::readJson(const nlohmann::json& json) {
    PresetBase::readJson(json);
    // `enabled` has already been read at this point, even when this check then returns false.
    if (!json.is_object() || !json.contains("lights")) return false;
    // Iterating an object visits its values and ignores the member names, which is why each
    // element must carry its own "name". A null "lights" produces no elements, reads as an empty
    // list and returns true.
    for (const nlohmann::json& element : json["lights"]) {
        const std::string name = element.at("name").get<std::string>();
        if (name.empty()) continue;
        Entry entry;
        entry.description = readLightJson(element.at("description"));
        entry.enabled = element.at("enabled").get<bool>();
        // Entries already in `lights` are not cleared: they stay unless an element with the same
        // name replaces them.
        lights[name] = entry;
    }
    return true;
}

bool PresetLights::writeJson(nlohmann::json& json) const {
    const bool result = PresetBase::writeJson(json);
    // Replaces whatever "lights" held with a fresh array; the entries go in ascending name order,
    // as the std::map yields them.
    nlohmann::json& list = json["lights"] = nlohmann::json::array();
    for (const auto& [name, entry] : lights) {
        list.push_back({{"name", name}, {"description", lightJson(entry.description)}, {"enabled", entry.enabled}});
    }
    return result;
}

} // namespace Plix
