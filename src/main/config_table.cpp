// From the parsed file to a GameConfig. Values of the wrong type are ignored
// silently for switches and numbers (a hand-edited file often has 1 for true
// or 2 for 2.0, and anything stranger keeps the default), while the two
// names that select a mode warn, since a misspelt name is the usual mistake.

#include "config_private.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <variant>

namespace cvrecomp {

namespace {

// Marker kinds: these two keys are names that read_profile and read_mouse_mode match and warn
// about, not values written through a member pointer.
struct ProfileName {};
struct MouseModeName {};
// A switch written through a member pointer into GameConfig; Enhancement below points into
// config.enhancements instead.
struct Switch {
    bool GameConfig::*field;
};
struct Enhancement {
    bool EnhancementFlags::*field;
};
// A number for a GameConfig member. When clamped is false, low and high are unused and the value
// is stored as read (tuning.rcp_frame_ms).
struct Real {
    double GameConfig::*field;
    bool clamped;
    double low;
    double high;
};
// An integer limited to 0..high; clamp_config_int supplies the lower bound of 0.
struct Integer {
    std::int32_t GameConfig::*field;
    std::int32_t high;
};

// One known key: its table, its key within that table and how its value is read.
struct Setting {
    std::string_view table;
    std::string_view key;
    std::variant<ProfileName, Switch, Enhancement, Real, Integer, MouseModeName> kind;
};

// The known keys, in the order they are read, which is also the order of
// their warnings.
constexpr Setting settings[] = {
    {"profile", "active", ProfileName{}},
    {"enhancements", "input_latching", Enhancement{&EnhancementFlags::input_latching}},
    {"enhancements", "high_resolution", Enhancement{&EnhancementFlags::high_resolution}},
    {"enhancements", "widescreen", Enhancement{&EnhancementFlags::widescreen}},
    {"enhancements", "full_height", Enhancement{&EnhancementFlags::full_height}},
    {"enhancements", "hud_relocation", Enhancement{&EnhancementFlags::hud_relocation}},
    {"enhancements", "extended_aim", Enhancement{&EnhancementFlags::extended_aim}},
    {"enhancements", "high_framerate", Enhancement{&EnhancementFlags::high_framerate}},
    {"tuning", "rcp_frame_ms", Real{&GameConfig::rcp_frame_ms, false, 0.0, 0.0}},
    {"input", "stick_deadzone", Real{&GameConfig::stick_deadzone, true, 0.0, 0.9}},
    {"input", "stick_curve", Real{&GameConfig::stick_curve, true, 0.25, 4.0}},
    {"input", "stick_sensitivity", Real{&GameConfig::stick_sensitivity, true, 0.1, 3.0}},
    {"input", "mouse_aim", Switch{&GameConfig::mouse_aim}},
    {"input", "mouse_sensitivity", Real{&GameConfig::mouse_sensitivity, true, 0.05, 20.0}},
    {"input", "mouse_mode", MouseModeName{}},
    {"input", "mouse_invert_y", Switch{&GameConfig::mouse_invert_y}},
    {"input", "pad_start_port", Integer{&GameConfig::pad_start_port, 3}},
    {"input", "ports", Integer{&GameConfig::ports, 4}},
};

// The only top-level names that are not reported as unknown; each setting's table is one of these.
constexpr std::string_view tables[] = {"profile", "enhancements", "tuning", "input"};

bool is_known_table(std::string_view name) {
    for (std::string_view table : tables) {
        if (table == name) return true;
    }
    return false;
}

bool is_known_key(std::string_view table, std::string_view key) {
    for (const Setting& setting : settings) {
        if (setting.table == table && setting.key == key) return true;
    }
    return false;
}

// Beyond 2^53 an integer would silently lose digits as a double.
constexpr std::int64_t exact_double_limit = std::int64_t{1} << 53;
// 2^63: the first double above the int64_t range.
constexpr double int64_end = 9223372036854775808.0;

// Takes a boolean, or an integer where any nonzero value means true (so 2 is on). A float or a
// string gives nothing, and the field keeps its value.
std::optional<bool> switch_value(const toml::node& node) {
    if (const auto* value = node.as_boolean()) return value->get();
    if (const auto* value = node.as_integer()) return value->get() != 0;
    return std::nullopt;
}

// A float is taken as it is. An integer is taken only within plus or minus 2^53, where every
// integer converts exactly, so 2 reads as 2.0 and 2^60 is ignored.
std::optional<double> real_value(const toml::node& node) {
    if (const auto* value = node.as_floating_point()) return value->get();
    if (const auto* value = node.as_integer()) {
        const std::int64_t number = value->get();
        if (number >= -exact_double_limit && number <= exact_double_limit) return static_cast<double>(number);
    }
    return std::nullopt;
}

// Booleans read as 1 or 0. A float counts only when it is a whole number within the int64_t range:
// 2.0 reads as 2, while 2.5, NaN and infinity give nothing.
std::optional<std::int64_t> integer_value(const toml::node& node) {
    if (const auto* value = node.as_integer()) return value->get();
    if (const auto* value = node.as_boolean()) return value->get() ? 1 : 0;
    if (const auto* value = node.as_floating_point()) {
        const double number = value->get();
        // The range test comes first: converting a double outside the
        // int64_t range is undefined.
        if (std::isfinite(number) && number >= -int64_end && number < int64_end) {
            const auto whole = static_cast<std::int64_t>(number);
            // The round trip rejects fractions: 2.5 converts to 2, which compares unequal to 2.5.
            if (static_cast<double>(whole) == number) return whole;
        }
    }
    return std::nullopt;
}

// A non-string or an unknown name only prints a warning; config.profile keeps what it held before.
// profile_from_name decides which names are known.
void read_profile(const toml::node& node, GameConfig& config) {
    const auto* text = node.as_string();
    if (text == nullptr) {
        print_config_warning("profile.active is not a string; using the default (enhanced)");
        return;
    }
    if (const auto profile = profile_from_name(text->get())) {
        config.profile = *profile;
        return;
    }
    print_config_warning("profile.active = \"" + text->get() +
                         "\" is not one of vanilla|enhanced|custom; using the default (enhanced)");
}

void read_mouse_mode(const toml::node& node, GameConfig& config) {
    const auto* text = node.as_string();
    if (text == nullptr) {
        print_config_warning("input.mouse_mode is not a string; using positional");
        return;
    }
    if (text->get() == "positional") {
        config.mouse_mode = MouseMode::Positional;
    } else if (text->get() == "velocity") {
        config.mouse_mode = MouseMode::Velocity;
    } else {
        print_config_warning("input.mouse_mode = \"" + text->get() +
                             "\" is not one of positional|velocity; using positional");
    }
}

// Dispatches on the setting's kind. A value of the wrong type leaves the field unchanged without a
// warning, while an out-of-range number is clamped with one.
void read_setting(const Setting& setting, const toml::node& node, GameConfig& config) {
    if (std::holds_alternative<ProfileName>(setting.kind)) {
        read_profile(node, config);
    } else if (std::holds_alternative<MouseModeName>(setting.kind)) {
        read_mouse_mode(node, config);
    } else if (const auto* flag = std::get_if<Switch>(&setting.kind)) {
        if (const auto value = switch_value(node)) config.*flag->field = *value;
    } else if (const auto* enhancement = std::get_if<Enhancement>(&setting.kind)) {
        if (const auto value = switch_value(node)) config.enhancements.*enhancement->field = *value;
    } else if (const auto* real = std::get_if<Real>(&setting.kind)) {
        if (const auto value = real_value(node)) {
            config.*real->field =
                real->clamped ? clamp_config_double(setting.key, *value, real->low, real->high) : *value;
        }
    } else if (const auto* integer = std::get_if<Integer>(&setting.kind)) {
        if (const auto value = integer_value(node)) {
            config.*integer->field = clamp_config_int(setting.key, *value, integer->high);
        }
    }
}

} // namespace

// Works in two passes. First each known setting is looked up and applied in list order; a missing
// table or key leaves that field as it was. Then every unrecognised name is collected for the
// caller, without a warning here. Example: with [input] foo = 1 and a table [extra], the result
// holds "extra" and "input.foo".
std::vector<std::string> read_config_table(const toml::table& root, GameConfig& config) {
    for (const Setting& setting : settings) {
        const toml::table* table = root[setting.table].as_table();
        // A known name bound to something other than a table is skipped here. Being a known table
        // name, it is not reported as unknown either.
        if (table == nullptr) continue;
        if (const toml::node* node = table->get(setting.key)) read_setting(setting, *node, config);
    }

    std::vector<std::string> unknown;
    for (const auto& [key, value] : root) {
        // Top-level names outside the four tables are reported by name only; their contents are
        // not listed.
        if (!is_known_table(key.str())) unknown.emplace_back(key.str());
    }
    for (std::string_view table_name : tables) {
        const toml::table* table = root[table_name].as_table();
        if (table == nullptr) continue;
        for (const auto& [key, value] : *table) {
            if (!is_known_key(table_name, key.str())) {
                unknown.push_back(std::string(table_name) + "." + std::string(key.str()));
            }
        }
    }
    return unknown;
}

// A value inside [low, high] returns without a warning; otherwise the nearer bound is used and a
// warning is printed. Example: stick_deadzone = 1.5 with range [0, 0.9] gives 0.9 and a warning.
double clamp_config_double(std::string_view key, double value, double low, double high) {
    double result = value;
    if (value < low) {
        result = low;
    } else if (value > high) {
        result = high;
    } else {
        return value;
    }
    char text[192];
    // The text always begins with "input.", and every clamped Real setting is in the input table.
    // snprintf cuts an overlong message at the buffer size.
    std::snprintf(text, sizeof text, "input.%.*s = %g is out of range [%g, %g]; clamping to %g",
                  static_cast<int>(key.size()), key.data(), value, low, high, result);
    print_config_warning(text);
    return result;
}

// The value arrives as 64 bits, so a large number from the file is compared before it is narrowed.
// Example: ports = 7 with high 4 gives 4, and -1 gives 0, each with a warning.
std::int32_t clamp_config_int(std::string_view key, std::int64_t value, std::int32_t high) {
    if (value >= 0 && value <= high) return static_cast<std::int32_t>(value);
    const std::int32_t result = value < 0 ? 0 : high;
    char text[192];
    std::snprintf(text, sizeof text, "input.%.*s = %lld is out of range [%d, %d]; clamping to %d",
                  static_cast<int>(key.size()), key.data(), static_cast<long long>(value), 0, high, result);
    print_config_warning(text);
    return result;
}

} // namespace cvrecomp
