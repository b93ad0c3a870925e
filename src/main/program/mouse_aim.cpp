/*
 * Turns the mouse motion taken at each port-0 read into stick deflection, either as a velocity or
 * by steering the game's own reticle towards a target that the mouse moves. take_time_step
 * measures the interval between reads, and velocity_deflection divides the motion by it.
 * positional_deflection moves the target, clamps it to the rails, and turns the gap between the
 * target and the reticle into a stick value through positional_stick_value. MouseAimState carries
 * the clock, the target and the freshness stamps from one read to the next.
 */
#include "mouse_aim.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace cvrecomp::input {

namespace {

// Indexed by whole units of reticle error, 0 to 19; a value is the stick value that closes that
// error.
constexpr std::array<int, 20> stick_for_error{0,  9,  12, 15, 18, 21, 24, 27, 30, 33,
                                              35, 38, 41, 44, 47, 50, 53, 56, 59, 62};
constexpr int stick_beyond_table = 80;

// Steering needs an aim update within 0.25 s and mouse motion within 1 s.
constexpr std::int64_t aim_update_fresh_ns = 250'000'000;
constexpr std::int64_t motion_fresh_ns = 1'000'000'000;

// The OS layer scales by 127 and truncates; the half keeps it on the value.
float deflection_for_error(float error) {
    // For an error of -5.6, table slot 5 gives 21, and the result is -(21.5/127) ≈ -0.169.
    const int value = positional_stick_value(error);
    if (value == 0) return 0.0f;
    return std::copysign((static_cast<float>(value) + 0.5f) / 127.0f, error);
}

} // namespace

float take_time_step(MouseAimState& state, std::int64_t now_ns) {
    float seconds = 1.0f / 15.0f;
    if (state.has_previous_read) {
        // Reads 16 ms apart give 0.016; a 2 s gap clamps to 0.25, and a clock that went backwards
        // clamps to 0.001.
        seconds =
            std::clamp(static_cast<float>(static_cast<double>(now_ns - state.previous_read_ns) / 1e9), 0.001f, 0.25f);
    }
    state.previous_read_ns = now_ns;
    state.has_previous_read = true;
    return seconds;
}

StickPosition velocity_deflection(float dx, float dy, float seconds, const MouseAimSettings& settings) {
    const float invert = settings.invert_y ? -1.0f : 1.0f;
    // 10 pixels in 0.02 s at sensitivity 1 is 500 px/s, a deflection of 1.0; nothing here clamps
    // it.
    return {settings.sensitivity * (dx / seconds) / 500.0f, settings.sensitivity * invert * (dy / seconds) / 500.0f};
}

int positional_stick_value(float error) {
    const float distance = std::fabs(error);
    // The negated test sends NaN to 0 along with errors below 1.
    if (!(distance >= 1.0f)) return 0;
    if (distance >= static_cast<float>(stick_for_error.size())) return stick_beyond_table;
    return stick_for_error[static_cast<std::size_t>(distance)];
}

StickPosition positional_deflection(MouseAimState& state, std::int64_t now_ns, float dx, float dy,
                                    const renderer::AimStateSnapshot& aim, const renderer::AimRails& rails,
                                    const MouseAimSettings& settings) {
    if (aim.aim_update != state.last_aim_update) {
        state.last_aim_update = aim.aim_update;
        state.aim_update_changed_ns = now_ns;
        state.aim_update_ever_changed = true;
    }
    if (dx != 0.0f || dy != 0.0f) { // NaN compares unequal, so it counts as motion
        state.last_motion_ns = now_ns;
        state.motion_seen = true;
    }

    const float aim_x = static_cast<float>(aim.aim_x);
    const float aim_y = static_cast<float>(aim.aim_y);
    // Unless all five conditions hold, the target follows the reticle, so that the next steering
    // starts from where the reticle is.
    const bool steering = state.motion_seen && aim.current_mode == aiming_mode_word && state.aim_update_ever_changed &&
                          now_ns - state.aim_update_changed_ns <= aim_update_fresh_ns &&
                          now_ns - state.last_motion_ns <= motion_fresh_ns;
    if (!steering) {
        state.target_x = aim_x;
        state.target_y = aim_y;
        return {};
    }

    const float height = settings.window_height > 0 ? static_cast<float>(settings.window_height) : 720.0f;
    // At sensitivity 1, a 720-pixel-high window gives 1/3 of a reticle unit per pixel, and a
    // 1080-pixel one gives about 0.222.
    const float scale = 240.0f / height * settings.sensitivity;
    const float invert = settings.invert_y ? -1.0f : 1.0f;
    const float horizontal = static_cast<float>(rails.horizontal);
    const float vertical = static_cast<float>(rails.vertical);
    // Clamped to the rails, so the target never goes past the reticle's travel.
    state.target_x = std::clamp(state.target_x + dx * scale, -horizontal, horizontal);
    state.target_y = std::clamp(state.target_y + invert * dy * scale, -vertical, vertical);
    // A NaN would otherwise stay in the target until the next snap.
    if (std::isnan(state.target_x)) state.target_x = aim_x;
    if (std::isnan(state.target_y)) state.target_y = aim_y;
    return {deflection_for_error(state.target_x - aim_x), deflection_for_error(state.target_y - aim_y)};
}

} // namespace cvrecomp::input
