#pragma once
// What the developer inspector keeps in the recording state: the presets it
// edits and applies, and the draw-call picker whose selection and free camera
// each published frame carries. Only the parts the frame code reads are here;
// the inspector's own panels come with the inspector.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/debugger_selection.h"
#include "interpret/debugger_camera.h"
#include "interpret/draw_call.h"
#include "interpret/preset_light.h"
#include "interpret/preset_scene.h"

namespace Plix {

struct PresetLights {
    struct Light {
        std::uint8_t enabled = 0;
        PresetLight light;
    };

    std::uint8_t enabled = 0;
    std::vector<Light> lights;
};

// The shading a material preset gives the draw calls it matches: the
// attributes its mask enables, and the lights preset it brings along, placed
// at the draw call's world position and tinted by its colours.
struct PresetMaterial {
    DrawCallMaterial attributes;
    std::uint32_t enabledAttributes = 0; // one bit per attribute, MaterialAttribute
    std::string lightPresetName;
    float lightPrimColorTint = 0.0f;
    float lightPrimAlphaAttenuation = 0.0f;
    float lightEnvColorTint = 0.0f;
    float lightEnvAlphaAttenuation = 0.0f;
    float lightScale = 1.0f;
    std::uint8_t interpolationEnabled = 1;
};

// What a draw call is recognised by when presets are matched; its fields come
// with the presets' editor.
struct DrawCallKey {};

// The draw-call keys the material presets are matched by, with the materials
// they name. Until the editor exists it holds none and matches nothing.
struct PresetDrawCallLibrary {
    std::vector<PresetMaterial> materials;

    // The material presets of `materialPresets` that the key's draw-call
    // presets name, in the order they apply.
    std::vector<const PresetMaterial*> findMatches(const DrawCallKey& key,
                                                   const std::map<std::string, PresetMaterial>& materialPresets) const;
};

// Presets by name.
using PresetLightsMap = std::map<std::string, PresetLights>;
using PresetMaterialMap = std::map<std::string, PresetMaterial>;
using PresetSceneMap = std::map<std::string, PresetScene>;

struct DrawCallPicker {
    // The game is held at its current frame, which is drawn again and again.
    std::uint8_t paused = 0;
    DebuggerSelection selection{0, -1, 0, -1, 1.0f};
    DebuggerCamera camera;
    // The framebuffer chosen to be viewed, and its index in the inspector's
    // list; -1 for none.
    std::uint32_t framebufferAddress = 0;
    std::int32_t framebufferIndex = -1;
};

} // namespace Plix
