#pragma once
// How the configuration and its resolved profile turn into the settings that
// main hands out before the runtime starts: the renderer binding's switches,
// the OS layer's GraphicsConfig and the input module's settings. Pure
// functions, so each mapping can be checked on its own.

#include "config.h"
#include "input.h"

#include "sorvath/renderer_context.h"

#include <optional>

namespace cvrecomp {

// What the renderer binding's setters receive, in their order.
struct RendererBindingSettings {
    double rcp_frame_ms = 0.0;                   // set_rcp_frame_ms
    std::optional<double> rcp_frame_ms_variable; // set_rcp_frame_ms_override: CV_RCP_FRAME_MS's budget
    bool full_height = false;                    // set_full_height
    bool hud_relocation = false;                 // set_hud_flags
    bool hud_full_height = false;
    bool horizontal_aim = false; // set_extended_aim
    bool vertical_aim = false;

    friend bool operator==(const RendererBindingSettings&, const RendererBindingSettings&) = default;
};

// Everything but rcp_frame_ms_variable, which comes from the environment.
RendererBindingSettings renderer_binding_settings(const GameConfig& config, const EnhancementFlags& flags);

// CV_RCP_FRAME_MS (`text`; null or empty: unset) as a budget in
// milliseconds: the whole text one number that tuning.rcp_frame_ms would
// take, from 0 to largest_rcp_frame_ms, 0 turning the pacing off. Any other
// value gives none and a "[config] warning: " line in the config key's form,
// naming the variable, its value and what is used instead: `configured`
// (tuning.rcp_frame_ms) or the built-in timing.
std::optional<double> rcp_frame_ms_variable(const char* text, double configured);

// Calls the binding's setters with the settings, in the order above.
void apply_renderer_binding_settings(const RendererBindingSettings& settings);

// The OS layer's graphics settings: every field 0 or false but the four that
// the switches decide, the graphics API asked for (OS layer numbering, 0 when
// nothing asks) and a downsample multiplier of 1.
sorvath::GraphicsConfig graphics_config(const EnhancementFlags& flags, std::int32_t graphics_api);

// The input module's settings: the [input] table, input latching from the
// profile, and the forced port count (0: not forced).
input::InputSettings input_settings(const GameConfig& config, const EnhancementFlags& flags,
                                    std::int32_t forced_port_count);

} // namespace cvrecomp
