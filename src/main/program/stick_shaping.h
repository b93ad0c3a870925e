#pragma once
// The response of a pad's left stick: radial deadzone, curve and
// sensitivity, as config.toml's [input] section sets them.

#include "button_maps.h"

#include <cstdint>

namespace cvrecomp::input {

struct StickShaping {
    float deadzone = 0.15f;
    float curve = 1.0f;
    float sensitivity = 1.0f;
};

// The console stick position of raw SDL axis values (-32768..32767, y
// growing downward). Travel inside the deadzone gives (0, 0); the result
// points the way the stick does, with y growing upward.
StickPosition shape_stick(std::int16_t raw_x, std::int16_t raw_y, const StickShaping& shaping);

// Clamps to [-1, 1]; NaN becomes 0, so the OS layer's scaling to whole
// stick units never sees it.
float clamp_unit(float value);

} // namespace cvrecomp::input
