// From the parsed file to a GameConfig. A value the program cannot use (the
// wrong type, NaN, an infinity, a number out of reach) keeps the setting's
// default with a warning that names the key, the value read and the value
// used: a NaN stick sensitivity would otherwise turn every deflection into
// full tilt without a word. A hand-edited file often has 1 for true or 2 for
// 2.0, and those are taken silently.

#include "bounded_text.h"
#include "config_private.h"

#include "drummet/printable_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <variant>

namespace cvrecomp {

namespace {

// Tag types with no data: their keys are read by read_profile and read_mouse_mode, which know both
// the field and the accepted names.
struct ProfileName {};
struct MouseModeName {};
// Switch and Enhancement both point at a bool; they differ only in the struct the pointer is into
// (GameConfig or its enhancements member), which read_setting resolves.
struct Switch {
    bool GameConfig::*field;
};
struct Enhancement {
    bool EnhancementFlags::*field;
};
// With clamped false the value is checked by rcp_frame_ms_problem and refused whole instead of
// clamped, and low and high go unused (0 and 0 in the table).
struct Real {
    double GameConfig::*field;
    bool clamped;
    double low;
    double high;
};
// Only the upper bound is stored: clamp_config_int always uses 0 as the lower one.
struct Integer {
    std::int32_t GameConfig::*field;
    std::int32_t high;
};

// One row of the settings table: the table and key where the value sits, and the kind that picks
// how it is read and which field receives it.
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

// Its order sets the order of the "is not a table" warnings and of the unknown keys by table.
constexpr std::string_view tables[] = {"profile", "enhancements", "tuning", "input"};

bool is_known_table(std::string_view name) {
    for (std::string_view table : tables) {
        if (table == name) return true;
    }
    return false;
}

// A key is known only inside its own table: "input.widescreen" counts as unknown although
// "enhancements.widescreen" is known.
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

// What a warning shows of one value or bound.
constexpr std::size_t piece_size = 192;

// A string from the file in double quotes, bounded and with its control
// characters escaped: a NUL would otherwise end the line's text there.
std::string quoted_text(std::string_view text) { return "\"" + drummet::printable_text(text, shown_text_size) + "\""; }

// The value as the file wrote it, near enough for the user to find it.
std::string value_text(const toml::node& node) {
    // Strings are quoted and cut to shown_text_size, so a long or control-laden value keeps the
    // warning on one line.
    if (const auto* value = node.as_string()) return quoted_text(value->get());
    if (const auto* value = node.as_boolean()) return value->get() ? "true" : "false";
    if (const auto* value = node.as_integer()) return bounded_text(piece_size, "%lld", static_cast<long long>(value->get()));
    if (const auto* value = node.as_floating_point()) {
        // 1.0 stays apart from the integer 1, which a switch takes.
        std::string text = bounded_text(piece_size, "%g", value->get());
        // %g prints 2.0 as "2", so ".0" is added to give "2.0"; "1e+20", "inf" and "nan" hold
        // other characters and stay as printed, and -0.0 becomes "-0.0".
        if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
        return text;
    }
    // Arrays and tables are not spelled out, so the warning stays short whatever they contain.
    if (node.is_array()) return "[...]";
    if (node.is_table()) return "{...}";
    // Dates and times go through the library's stream output; a node matches at most one of the
    // three, and an unmatched kind gives an empty text.
    std::ostringstream text;
    if (const auto* value = node.as_date()) text << value->get();
    if (const auto* value = node.as_time()) text << value->get();
    if (const auto* value = node.as_date_time()) text << value->get();
    return text.str();
}

std::string setting_name(const Setting& setting) {
    return std::string(setting.table) + "." + std::string(setting.key);
}

// "<table>.<key> = <value> <problem>; using <what>"
void warn_unused(const Setting& setting, const toml::node& node, std::string_view problem, std::string_view used) {
    // For example "input.mouse_aim = "yes" is not true or false; using the default true".
    print_config_warning(setting_name(setting) + " = " + value_text(node) + " " + std::string(problem) + "; using " +
                         std::string(used));
}

// The overload is picked by the field's type: a bool field reads "the default true", a double "the
// default 0.15", an int32_t "the default 0".
std::string default_text(bool value) { return std::string("the default ") + (value ? "true" : "false"); }
std::string default_text(double value) { return bounded_text(piece_size, "the default %g", value); }
std::string default_text(std::int32_t value) { return bounded_text(piece_size, "the default %d", value); }

// Booleans, and the integers 0 and 1 as a hand-edited file writes them.
std::optional<bool> switch_value(const toml::node& node) {
    // 1 gives true and 0 gives false; 2, -1 or 1.0 give no value and so a warning.
    if (const auto* value = node.as_boolean()) return value->get();
    if (const auto* value = node.as_integer()) {
        if (value->get() == 0 || value->get() == 1) return value->get() != 0;
    }
    return std::nullopt;
}

void read_switch(const Setting& setting, const toml::node& node, bool& field) {
    if (const auto value = switch_value(node)) {
        field = *value;
        return;
    }
    // The field is left untouched, so the text names the value that stays: the default when the
    // config arrived holding the defaults.
    warn_unused(setting, node, "is not true or false", default_text(field));
}

void read_real(const Setting& setting, const Real& real, const toml::node& node, GameConfig& config) {
    double& field = config.*real.field;
    // rcp_frame_ms's default, 0, stands for the built-in timing.
    const std::string used = default_text(field) + (real.clamped ? "" : " (the built-in timing)");
    double number = 0.0;
    if (const auto* value = node.as_floating_point()) {
        number = value->get();
    } else if (const auto* integer = node.as_integer()) {
        // Every integer within ±2^53 converts exactly; 2^53 + 1 (9007199254740993) would round, so
        // it is refused rather than changed.
        if (integer->get() < -exact_double_limit || integer->get() > exact_double_limit) {
            warn_unused(setting, node, "cannot be held exactly", used);
            return;
        }
        number = static_cast<double>(integer->get());
    } else {
        warn_unused(setting, node, "is not a number", used);
        return;
    }

    // A finite value is clamped with clamp_config_double's own warning, e.g. stick_deadzone = 1.5
    // becomes 0.9; only a float inf or nan from the file reaches the other branch, since integers
    // here are always finite.
    if (real.clamped) {
        if (std::isfinite(number)) {
            field = clamp_config_double(setting.key, number, real.low, real.high);
        } else {
            warn_unused(setting, node, bounded_text(piece_size, "is out of range [%g, %g]", real.low, real.high), used);
        }
        return;
    }
    // Only rcp_frame_ms takes this path: e.g. 2000 is refused and the field keeps 0, while 1000 is
    // stored as 1000.
    if (const std::string problem = rcp_frame_ms_problem(number); !problem.empty()) {
        warn_unused(setting, node, problem, used);
    } else {
        field = number;
    }
}

// Booleans count as 1 and 0; a float counts only when whole, e.g. 3.0 gives 3 while 2.5, inf or
// 1e19 give no value.
std::optional<std::int64_t> integer_value(const toml::node& node) {
    if (const auto* value = node.as_integer()) return value->get();
    if (const auto* value = node.as_boolean()) return value->get() ? 1 : 0;
    if (const auto* value = node.as_floating_point()) {
        const double number = value->get();
        // The range test comes first: converting a double outside the
        // int64_t range is undefined.
        if (std::isfinite(number) && number >= -int64_end && number < int64_end) {
            const auto whole = static_cast<std::int64_t>(number);
            // The round trip refuses any fractional part, since the cast truncates 2.5 to 2 and
            // 2.0 differs from 2.5.
            if (static_cast<double>(whole) == number) return whole;
        }
    }
    return std::nullopt;
}

void read_profile(const toml::node& node, GameConfig& config) {
    const auto* text = node.as_string();
    // Each early return leaves config.profile as it was, the Enhanced default when the config
    // arrived holding the defaults.
    if (text == nullptr) {
        print_config_warning("profile.active is not a string; using the default (enhanced)");
        return;
    }
    if (const auto profile = profile_from_name(text->get())) {
        config.profile = *profile;
        return;
    }
    print_config_warning("profile.active = " + quoted_text(text->get()) +
                         " is not one of vanilla|enhanced|custom; using the default (enhanced)");
}

void read_mouse_mode(const toml::node& node, GameConfig& config) {
    const auto* text = node.as_string();
    if (text == nullptr) {
        print_config_warning("input.mouse_mode is not a string; using positional");
        return;
    }
    // The comparison is exact and case-sensitive: "Velocity" or " velocity" is refused and
    // positional kept.
    if (text->get() == "positional") {
        config.mouse_mode = MouseMode::Positional;
    } else if (text->get() == "velocity") {
        config.mouse_mode = MouseMode::Velocity;
    } else {
        print_config_warning("input.mouse_mode = " + quoted_text(text->get()) +
                             " is not one of positional|velocity; using positional");
    }
}

// Exactly one branch runs for each variant alternative; an alternative added to Setting::kind
// without a branch here is read as nothing at all, with no warning.
void read_setting(const Setting& setting, const toml::node& node, GameConfig& config) {
    if (std::holds_alternative<ProfileName>(setting.kind)) {
        read_profile(node, config);
    } else if (std::holds_alternative<MouseModeName>(setting.kind)) {
        read_mouse_mode(node, config);
    } else if (const auto* flag = std::get_if<Switch>(&setting.kind)) {
        read_switch(setting, node, config.*flag->field);
    } else if (const auto* enhancement = std::get_if<Enhancement>(&setting.kind)) {
        read_switch(setting, node, config.enhancements.*enhancement->field);
    } else if (const auto* real = std::get_if<Real>(&setting.kind)) {
        read_real(setting, *real, node, config);
    } else if (const auto* integer = std::get_if<Integer>(&setting.kind)) {
        std::int32_t& field = config.*integer->field;
        if (const auto value = integer_value(node)) {
            // Out-of-range values are clamped with a warning, e.g. ports = 7 becomes 4 and
            // pad_start_port = -2 becomes 0.
            field = clamp_config_int(setting.key, *value, integer->high);
        } else {
            warn_unused(setting, node, "is not a whole number", default_text(field));
        }
    }
}

} // namespace

// Three passes: a warning for each known table name holding something other than a table, then
// each known key read in settings order, then the unknown keys collected.
std::vector<std::string> read_config_table(const toml::table& root, GameConfig& config) {
    for (std::string_view table : tables) {
        const toml::node* node = root.get(table);
        // An absent table is normal and silent; a present non-table is warned about once here, and
        // its settings are then skipped by the next loop because as_table gives null.
        if (node != nullptr && !node->is_table()) {
            print_config_warning(std::string(table) + " = " + value_text(*node) +
                                 " is not a table; its settings keep their defaults");
        }
    }
    for (const Setting& setting : settings) {
        // Indexing a missing key gives an empty view, whose as_table is null, so a missing table
        // is skipped like a non-table one.
        const toml::table* table = root[setting.table].as_table();
        if (table == nullptr) continue;
        if (const toml::node* node = table->get(setting.key)) read_setting(setting, *node, config);
    }

    std::vector<std::string> unknown;
    for (const auto& [key, value] : root) {
        // Any root key that is not a known table name is unknown, scalars included; a known table
        // name with a non-table value is not listed, as the first pass has already warned about
        // it.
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

// A negative budget is a typing slip rather than a wish for the built-in
// timing, and one past the bound a slip of the unit.
std::string rcp_frame_ms_problem(double milliseconds) {
    // The finiteness test must come first: NaN compares false with both bounds below, so it would
    // otherwise pass as usable.
    if (!std::isfinite(milliseconds)) return "is not a finite number";
    if (milliseconds < 0) return "is negative";
    // The bound itself is accepted: 1000 passes and 1000.5 is refused.
    if (milliseconds > largest_rcp_frame_ms) {
        return bounded_text(piece_size, "is above the largest budget, %g", largest_rcp_frame_ms);
    }
    return {};
}

// Values inside [low, high] return without a warning; for stick_curve, 0.1 gives
// "input.stick_curve = 0.1 is out of range [0.25, 4]; clamping to 0.25".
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
    // The key is printed with %.*s because a string_view need not end in a NUL; snprintf cuts a
    // message longer than the buffer instead of overrunning it.
    std::snprintf(text, sizeof text, "input.%.*s = %g is out of range [%g, %g]; clamping to %g",
                  static_cast<int>(key.size()), key.data(), value, low, high, result);
    print_config_warning(text);
    return result;
}

std::int32_t clamp_config_int(std::string_view key, std::int64_t value, std::int32_t high) {
    // For ports (high 4), 0 to 4 return unchanged; the int64_t range is wider, so only values
    // already known to fit are narrowed.
    if (value >= 0 && value <= high) return static_cast<std::int32_t>(value);
    // The result is 0 or high, both int32_t, so any int64_t from the file narrows to a value in
    // range; e.g. pad_start_port = 9 gives 3.
    const std::int32_t result = value < 0 ? 0 : high;
    char text[192];
    std::snprintf(text, sizeof text, "input.%.*s = %lld is out of range [%d, %d]; clamping to %d",
                  static_cast<int>(key.size()), key.data(), static_cast<long long>(value), 0, high, result);
    print_config_warning(text);
    return result;
}

} // namespace cvrecomp
