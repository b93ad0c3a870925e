#pragma once
// The per-draw-call materials and scene lights a frame gets at its full sync
// from the presets the developer made.

#include <cstdint>
#include <vector>

#include "interpret/draw_call.h"
#include "interpret/inspector_state.h"
#include "interpret/preset_light.h"
#include "interpret/render_math.h"

namespace Plix {

// The material a draw call has before any preset: the defaults, changed by
// its depth mode (decals sit in front of what they decorate; draws that
// ignore depth are lit by themselves alone).
DrawCallMaterial defaultMaterial(const OtherModeWords& otherMode);

// Applies one matched material to the draw call: the attributes its mask
// enables, its interpolation switch, and the enabled lights of the lights
// preset it names, placed by `world` and tinted by the draw call's colours,
// appended to `lights`. An unknown lights preset adds nothing.
void applyMaterialPreset(const PresetMaterial& material, const PresetLightsMap& lightsPresets, const Matrix& world,
                         DrawCall& drawCall, std::vector<PresetLight>& lights);

} // namespace Plix
