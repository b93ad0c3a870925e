#pragma once
// Mouse motion as stick deflection on port 0: by velocity, or by steering
// the game's own reticle towards a target that the mouse moves.

#include "button_maps.h"
#include "renderer_binding.h"

#include <cstdint>

namespace cvrecomp::input {

// The game's current-mode word while it steers its reticle.
inline constexpr std::int32_t aiming_mode_word = static_cast<std::int32_t>(0x8019CF84u);

// Belongs to the thread that reads port 0; all zero at start.
struct MouseAimState {
    std::int64_t previous_read_ns = 0;
    bool has_previous_read = false;
    float target_x = 0.0f; // reticle units
    float target_y = 0.0f;
    std::int32_t last_aim_update = 0;
    std::int64_t aim_update_changed_ns = 0;
    bool aim_update_ever_changed = false;
    std::int64_t last_motion_ns = 0;
    bool motion_seen = false;
};

struct MouseAimSettings {
    float sensitivity = 1.0f;
    bool invert_y = false;
    std::int32_t window_height = 720; // pixels; not above 0 counts as 720
};

// Seconds since the previous port-0 read, within [0.001, 0.25]; 1/15 for the
// first read. Remembers `now_ns` as the previous read.
float take_time_step(MouseAimState& state, std::int64_t now_ns);

// 500 window pixels per second give full deflection at sensitivity 1.
StickPosition velocity_deflection(float dx, float dy, float seconds, const MouseAimSettings& settings);

// The stick value that closes a reticle error of `error` units: the table
// for 1 to 19 whole units, 80 from 20 on, 0 below 1 (and for NaN).
int positional_stick_value(float error);

// One port-0 read in positional mode, with the mouse motion taken since the
// previous read. Without recent aiming by the game or recent motion, the
// target snaps to the reticle and the mouse adds nothing.
StickPosition positional_deflection(MouseAimState& state, std::int64_t now_ns, float dx, float dy,
                                    const renderer::AimStateSnapshot& aim, const renderer::AimRails& rails,
                                    const MouseAimSettings& settings);

} // namespace cvrecomp::input
