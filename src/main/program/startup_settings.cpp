#include "startup_settings.h"

#include "bounded_text.h"
#include "renderer_binding.h"

#include "drummet/printable_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace cvrecomp {

namespace {

// What a warning shows of the variable's value.
constexpr std::size_t shown_value_size = 64;

// Why `text` is no budget, as config_table words it; empty when `budget`
// holds one. The whole text is one number, as TOML writes a float or an
// integer, with an optional leading '+'.
std::string budget_problem(std::string_view text, double& budget) {
    std::string_view digits = text;
    if (text.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || (text.starts_with('+') && digits.starts_with('-'))) return "is not a number";
    // A long double reaches past the double's range, so 1e999 is told as
    // too large rather than as no number.
    long double number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (end != digits.data() + digits.size() || error == std::errc::invalid_argument) return "is not a number";
    if (error != std::errc{}) return "is beyond the numbers the program can hold";
    constexpr double largest = std::numeric_limits<double>::max();
    const bool past_double = std::isfinite(number) && std::fabs(number) > largest;
    budget = past_double ? (number < 0 ? -largest : largest) : static_cast<double>(number);
    return rcp_frame_ms_problem(budget);
}

} // namespace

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

std::optional<double> rcp_frame_ms_variable(const char* text, double configured) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    double budget = 0.0;
    const std::string problem = budget_problem(text, budget);
    if (problem.empty()) return budget;
    const std::string used =
        configured > 0 ? "tuning.rcp_frame_ms, " + bounded_text(32, "%g", configured) : "the built-in timing";
    print_config_warning("CV_RCP_FRAME_MS = \"" + drummet::printable_text(text, shown_value_size) + "\" " + problem +
                         "; using " + used);
    return std::nullopt;
}

void apply_renderer_binding_settings(const RendererBindingSettings& settings) {
    renderer::set_rcp_frame_ms(settings.rcp_frame_ms);
    renderer::set_rcp_frame_ms_override(settings.rcp_frame_ms_variable);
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
