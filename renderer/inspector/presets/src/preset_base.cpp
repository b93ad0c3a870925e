/*
 * Reads and writes `enabled`, the field every preset shares; a non-boolean raises the library's
 * type error.
 */
#include "presets/preset_base.h"

namespace Plix {

bool PresetBase::readJson(const nlohmann::json& json) {
    const auto found = json.is_object() ? json.find("enabled") : json.end();
    enabled = found != json.end() && found->get<bool>();
    return true;
}

bool PresetBase::writeJson(nlohmann::json& json) const {
    json["enabled"] = enabled;
    return true;
}

} // namespace Plix
