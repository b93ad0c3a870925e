#pragma once
// Presets are named parameter sets the developer makes for the renderer: how
// a frame is lit and tone-mapped, how matched draw calls are shaded, which
// extra lights a scene gets and which draw calls a material applies to. Each
// kind reads itself from, and writes itself into, a JSON object.
//
// Preset files come from other people: the readers raise the JSON library's
// exceptions (type error, out of range) on values of the wrong kind and
// catch none of them, so whoever reads a file catches them and drops the
// preset. A preset read in part keeps what it read before the error.

#include <nlohmann/json.hpp>

namespace Plix {

class PresetBase {
public:
    PresetBase() = default;
    virtual ~PresetBase() = default;

    // Reads "enabled" (absent, or a value that is not an object: false).
    // Always true; each kind then reads its own keys and returns its verdict.
    virtual bool readJson(const nlohmann::json& json);
    // Writes "enabled" into `json`, which becomes an object. Always true.
    virtual bool writeJson(nlohmann::json& json) const;

    bool enabled = true;

protected:
    // Kept by value in the state's maps; copied only as a whole kind.
    PresetBase(const PresetBase&) = default;
    PresetBase(PresetBase&&) = default;
    PresetBase& operator=(const PresetBase&) = default;
    PresetBase& operator=(PresetBase&&) = default;
};

} // namespace Plix
