#pragma once
// A lights preset: named extra lights. Enabled presets add their enabled
// lights to every frame as they are; a material preset that names one adds
// them once more per matched draw call, placed at the draw call.

#include <map>
#include <string>

#include "interpret/preset_light.h"
#include "presets/preset_base.h"

namespace Plix {

class PresetLights : public PresetBase {
public:
    // The frame's light record, 80 bytes as the shaders read it.
    using Light = PresetLight;

    struct Entry {
        Light description;
        bool enabled = false;
    };

    // False when `json` is not an object or has no "lights". Every element
    // of "lights" (of an array, or the members of an object) must be an
    // object with a string "name", an object "description" and a boolean
    // "enabled", or the library's error is raised; an element with an empty
    // name is skipped unread, and a later element replaces an earlier one
    // of the same name.
    bool readJson(const nlohmann::json& json) override;
    bool writeJson(nlohmann::json& json) const override;

    std::map<std::string, Entry> lights;
};

// A light from its JSON object; an absent key takes the light's usual value
// (a white light 500 units wide, pointing down, in light group 1).
PresetLights::Light readLightJson(const nlohmann::json& json);
nlohmann::json lightJson(const PresetLights::Light& light);

using PresetLightsMap = std::map<std::string, PresetLights>;

} // namespace Plix
