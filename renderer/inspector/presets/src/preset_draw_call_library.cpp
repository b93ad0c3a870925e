/*
 * Caches, per key hash, which material presets the draw-call presets select, and copies each
 * material at the first key that selects it.
 */
#include "presets/preset_draw_call_library.h"

namespace Plix {

std::span<const std::uint32_t> PresetDrawCallLibrary::findMatches(const DrawCallKey& key,
                                                                  const PresetMaterialMap& materialPresets) {
    // On first sight try_emplace inserts an empty list. Unordered_map never moves its elements on
    // rehash, so returned spans stay valid.
    const auto [slot, firstSight] = matchesByKeyHash.try_emplace(drawCallKeyHash(key));
    std::vector<std::uint32_t>& matches = slot->second;
    if (!firstSight) return matches;
    for (const auto& [name, preset] : presets) {
        if (!preset.enabled || !preset.matches(key)) continue;
        const auto material = materialPresets.find(preset.materialPresetName);
        if (material == materialPresets.end()) continue;
        // The existing index is reused when a material was matched before, so `materials` holds
        // one copy per name.
        const auto [index, added] =
            materialIndexByName.try_emplace(material->first, static_cast<std::uint32_t>(materials.size()));
        if (added) materials.push_back(material->second);
        matches.push_back(index->second);
    }
    return matches;
}

void PresetDrawCallLibrary::clearMatches() {
    materials.clear();
    materialIndexByName.clear();
    matchesByKeyHash.clear();
}

} // namespace Plix
