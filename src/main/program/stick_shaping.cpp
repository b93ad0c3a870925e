/*
 * Maps raw SDL stick axes to a console stick position with a radial deadzone, a power curve and
 * sensitivity scaling, keeping the stick's direction.
 */
#include "stick_shaping.h"

#include <algorithm>
#include <cmath>

namespace cvrecomp::input {

float clamp_unit(float value) {
    if (std::isnan(value)) return 0.0f;
    return std::clamp(value, -1.0f, 1.0f);
}

StickPosition shape_stick(std::int16_t raw_x, std::int16_t raw_y, const StickShaping& shaping) {
    // -32768 / 32767 falls just below -1, so clamping keeps both ends at exactly ±1.
    const float x = std::clamp(static_cast<float>(raw_x) / 32767.0f, -1.0f, 1.0f);
    const float y = std::clamp(static_cast<float>(raw_y) / 32767.0f, -1.0f, 1.0f);
    const float magnitude = std::sqrt(x * x + y * y);
    // The negated tests make a NaN deadzone give (0, 0), and the second test keeps the division by
    // magnitude below away from zero.
    if (!(magnitude > shaping.deadzone) || !(magnitude * magnitude > 0.0f)) return {};

    float travel = std::min(1.0f, (magnitude - shaping.deadzone) / (1.0f - shaping.deadzone));
    if (shaping.curve != 1.0f) travel = std::pow(travel, shaping.curve);
    // With deadzone 0.15 and a full push, travel is 1; sensitivity 2 is capped at 1, then dividing
    // by the magnitude turns it into a scale for x and y.
    const float scale = std::min(1.0f, travel * shaping.sensitivity) / magnitude;
    return {x * scale, -y * scale};
}

} // namespace cvrecomp::input
