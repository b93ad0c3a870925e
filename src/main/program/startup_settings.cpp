#include "startup_settings.h"

#include "renderer_binding.h"

namespace cvrecomp {

RendererBindingSettings renderer_binding_settings(const GameConfig& config, const EnhancementFlags& flags) {
    RendererBindingSettings settings;
    settings.rcp_frame_ms = config.rcp_frame_ms;
    settings.full_height = flags.full_height;
    settings.hud_relocation = flags.hud_relocation;
    settings.hud_full_height = flags.full_height;
    // Wider aim needs the wider picture and the HUD moved out of its way;
    // taller aim needs the full-height picture.
    settings.horizontal_aim = flags.extended_aim && flags.widescreen && flags.hud_relocation;
    settings.vertical_aim = flags.extended_aim && flags.full_height;
    return settings;
}

void apply_renderer_binding_settings(const RendererBindingSettings& settings) {
    renderer::set_rcp_frame_ms(settings.rcp_frame_ms);
    renderer::set_full_height(settings.full_height);
    renderer::set_hud_flags(settings.hud_relocation, settings.hud_full_height);
    renderer::set_extended_aim(settings.horizontal_aim, settings.vertical_aim);
}

sorvath::GraphicsConfig graphics_config(const EnhancementFlags& flags, std::int32_t graphics_api) {
    sorvath::GraphicsConfig graphics;
    graphics.graphics_api = graphics_api;
    graphics.resolution_option = flags.high_resolution ? 2 : 0; // a multiple taken from the window
    graphics.extended_aspect_option = flags.widescreen && flags.hud_relocation ? 2 : 0; // expand
    graphics.aspect_option = flags.widescreen ? 1 : 0;                                  // expand
    graphics.refresh_rate_option = flags.high_framerate ? 1 : 0;                        // follow the display
    graphics.downsample_multiplier = 1;
    return graphics;
}

input::InputSettings input_settings(const GameConfig& config, const EnhancementFlags& flags,
                                    std::int32_t forced_port_count) {
    input::InputSettings settings;
    settings.stick_deadzone = static_cast<float>(config.stick_deadzone);
    settings.stick_curve = static_cast<float>(config.stick_curve);
    settings.stick_sensitivity = static_cast<float>(config.stick_sensitivity);
    settings.mouse_aim = config.mouse_aim;
    settings.mouse_sensitivity = static_cast<float>(config.mouse_sensitivity);
    settings.positional = config.mouse_mode == MouseMode::Positional;
    settings.mouse_invert_y = config.mouse_invert_y;
    settings.input_latching = flags.input_latching;
    settings.pad_start_port = config.pad_start_port;
    settings.ports = config.ports;
    settings.forced_port_count = forced_port_count;
    return settings;
}

} // namespace cvrecomp
