// Preset files as someone else may have written them: a byte naming the kind
// (scene, material, lights, draw call, or a whole set: {"materials": {name:
// material}, "drawCalls": {name: draw-call preset}, "keys": [key]}) and the
// JSON text. Any bytes must read without a sanitizer finding; the library's
// exceptions are the only errors, caught here as a loader would. A preset
// that reads is written, and reads back to what it wrote unless it holds a
// number a float cannot keep (written as null). A set's matches name only
// materials the library copied, and the same ones when asked again.

#include "presets/preset_draw_call.h"
#include "presets/preset_draw_call_library.h"
#include "presets/preset_lights.h"
#include "presets/preset_material.h"
#include "presets/preset_scene.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

void check(bool condition) {
    if (!condition) std::abort();
}

template <typename Preset> void roundTrip(const json& input) {
    Preset preset;
    try {
        preset.readJson(input);
    } catch (const json::exception&) {
        return;
    }
    json written;
    check(preset.writeJson(written));
    const std::string text = written.dump();
    Preset read;
    try {
        read.readJson(written);
    } catch (const json::exception&) {
        check(text.find("null") != std::string::npos);
        return;
    }
    json again;
    check(read.writeJson(again));
    check(again == written);
}

void matchSet(const json& input) {
    if (!input.is_object()) return;
    Plix::PresetMaterialMap materials;
    Plix::PresetDrawCallLibrary library;
    std::vector<Plix::DrawCallKey> keys(1);
    try {
        const json materialList = input.value("materials", json::object());
        for (const auto& [name, value] : materialList.items()) {
            Plix::PresetMaterial material;
            if (material.readJson(value)) materials[name] = material;
        }
        const json drawCallList = input.value("drawCalls", json::object());
        for (const auto& [name, value] : drawCallList.items())
            library.presets[name].readJson(value);
        const json keyList = input.value("keys", json::array());
        for (const json& key : keyList)
            keys.push_back(Plix::readDrawCallKeyJson(key));
    } catch (const json::exception&) {
        // What was read before the error stays, as in the state's maps.
    }
    for (const Plix::DrawCallKey& key : keys) {
        const std::span<const std::uint32_t> first = library.findMatches(key, materials);
        const std::vector<std::uint32_t> copy(first.begin(), first.end());
        check(copy.size() <= library.presets.size());
        for (const std::uint32_t index : copy)
            check(index < library.materials.size());
        const std::span<const std::uint32_t> second = library.findMatches(key, materials);
        check(std::vector<std::uint32_t>(second.begin(), second.end()) == copy);
    }
    check(library.materials.size() <= materials.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const json input = json::parse(data + 1, data + size, nullptr, false);
    if (input.is_discarded()) return 0;
    switch (data[0] % 5) {
    case 0:
        roundTrip<Plix::PresetScene>(input);
        break;
    case 1:
        roundTrip<Plix::PresetMaterial>(input);
        break;
    case 2:
        roundTrip<Plix::PresetLights>(input);
        break;
    case 3:
        roundTrip<Plix::PresetDrawCall>(input);
        break;
    default:
        matchSet(input);
        break;
    }
    return 0;
}
