#pragma once
// The draw-call presets by name, and which material presets apply to a draw
// call. A key is matched against every preset only the first time its hash
// is seen; the result, and a copy of each material it names, is kept for the
// life of the library. Whoever changes the presets or the material presets
// afterwards calls clearMatches().
//
// Used by the thread that records frames only; no lock.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "presets/preset_draw_call.h"
#include "presets/preset_material.h"

namespace Plix {

class PresetDrawCallLibrary {
public:
    // Indices into `materials` of the material presets that the enabled
    // presets matching `key` name, in ascending preset name (so the last one
    // wins where two set one attribute); a preset whose material is not in
    // `materialPresets` adds none, and two naming one material add its
    // index twice. The span stays valid until clearMatches().
    std::span<const std::uint32_t> findMatches(const DrawCallKey& key, const PresetMaterialMap& materialPresets);

    // Forgets every key's result and the material copies.
    void clearMatches();

    std::map<std::string, PresetDrawCall> presets;
    // Copies of the material presets matched so far, each taken the first
    // time its name matched.
    std::vector<PresetMaterial> materials;
    std::unordered_map<std::string, std::uint32_t> materialIndexByName;
    // Per key hash ever asked for, its matches in order; a hash with no
    // matches keeps an empty list, so it is not matched again.
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> matchesByKeyHash;
};

} // namespace Plix
