// What a profile turns on, and the start-up line that tells the user which
// settings are in force.

#include "bounded_text.h"
#include "config.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace cvrecomp {

// Decides which enhancement switches are in force; the [enhancements] values stored in the config
// reach the game only under Custom.
EnhancementFlags resolve_profile(const GameConfig& config) {
    switch (config.profile) {
    case ConfigProfile::Custom:
        return config.enhancements;
    case ConfigProfile::Enhanced:
        // high_framerate still shows artefacts, so it stays opt-in.
        return {true, true, true, true, true, true, false};
    case ConfigProfile::Vanilla:
        break;
    }
    // Reached by Vanilla and by any int32_t held in the profile outside the three enumerators; a
    // value-initialised EnhancementFlags has every switch false.
    return {};
}

namespace {

// Each item is bounded like the rest of the line's pieces.
constexpr std::size_t item_size = 64;

// Any value outside the enumerators is named "vanilla", the same fallback resolve_profile uses, so
// the summary never names a profile other than the one whose switches it lists.
const char* profile_name(ConfigProfile profile) {
    switch (profile) {
    case ConfigProfile::Custom:
        return "custom";
    case ConfigProfile::Enhanced:
        return "enhanced";
    case ConfigProfile::Vanilla:
        break;
    }
    return "vanilla";
}


// A NaN is listed: it is not the default, and the user should see it.
bool differs(double value, double default_value) { return !(value == default_value); }

} // namespace

// Items are gathered first so that the parentheses and ", " separators appear only when there is
// at least one; with the Enhanced profile and defaults elsewhere the line is "profile: enhanced
// (input_latching=on, high_resolution=on, widescreen=on, full_height=on, hud_relocation=on,
// extended_aim=on)".
std::string describe_config(const GameConfig& config) {
    std::vector<std::string> items;
    // Vanilla is skipped because resolve_profile gives it no switches, so its switch list would
    // always be empty.
    if (config.profile == ConfigProfile::Custom || config.profile == ConfigProfile::Enhanced) {
        const EnhancementFlags flags = resolve_profile(config);
        const std::pair<bool, const char*> switches[] = {
            {flags.input_latching, "input_latching=on"}, {flags.high_resolution, "high_resolution=on"},
            {flags.widescreen, "widescreen=on"},         {flags.full_height, "full_height=on"},
            {flags.hud_relocation, "hud_relocation=on"}, {flags.extended_aim, "extended_aim=on"},
            {flags.high_framerate, "high_framerate=on"},
        };
        for (const auto& [on, text] : switches) {
            if (on) items.emplace_back(text);
        }
    }

    // A default-constructed GameConfig supplies the values to compare against, so changing a
    // default in GameConfig changes what is listed here without touching this function.
    const GameConfig defaults;
    // Tested against 0 rather than the default, since 0 stands for the built-in timing; 16.66 is
    // shown as "rcp_frame_ms=16.7".
    if (config.rcp_frame_ms > 0) items.push_back(bounded_text(item_size, "rcp_frame_ms=%.1f", config.rcp_frame_ms));
    if (differs(config.stick_deadzone, defaults.stick_deadzone)) {
        items.push_back(bounded_text(item_size, "stick_deadzone=%.2f", config.stick_deadzone));
    }
    if (differs(config.stick_curve, defaults.stick_curve)) {
        items.push_back(bounded_text(item_size, "stick_curve=%.2f", config.stick_curve));
    }
    if (differs(config.stick_sensitivity, defaults.stick_sensitivity)) {
        items.push_back(bounded_text(item_size, "stick_sensitivity=%.2f", config.stick_sensitivity));
    }
    if (!config.mouse_aim) items.emplace_back("mouse_aim=off");
    if (differs(config.mouse_sensitivity, defaults.mouse_sensitivity)) {
        items.push_back(bounded_text(item_size, "mouse_sensitivity=%.2f", config.mouse_sensitivity));
    }
    if (config.mouse_mode != MouseMode::Positional) items.emplace_back("mouse_mode=velocity");
    if (config.mouse_invert_y) items.emplace_back("mouse_invert_y=on");
    if (config.pad_start_port != 0) items.push_back(bounded_text(item_size, "pad_start_port=%d", config.pad_start_port));
    if (config.ports != 0) items.push_back(bounded_text(item_size, "ports=%d", config.ports));

    std::string line = "profile: ";
    line += profile_name(config.profile);
    // With nothing listed the line is just the name, e.g. "profile: vanilla".
    if (items.empty()) return line;
    line += " (";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) line += ", ";
        line += items[i];
    }
    line += ")";
    return line;
}

} // namespace cvrecomp
