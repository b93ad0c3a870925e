#pragma once
// The user's settings: config.toml in the data folder (or the file named with
// "--config"), read once at start-up. Nothing here ever stops the program:
// every problem is one "[config] warning: " line on standard error and the
// setting concerned keeps its built-in default. Called on the main thread
// before the runtime starts; no function keeps state between calls.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace cvrecomp {

enum class ConfigProfile : std::int32_t {
    Vanilla = 0,
    Enhanced = 1,
    Custom = 2,
};

enum class MouseMode : std::int32_t {
    Positional = 0,
    Velocity = 1,
};

// The seven enhancement switches: as the file gives them, or as a profile
// puts them in force.
struct EnhancementFlags {
    bool input_latching = false;
    bool high_resolution = false;
    bool widescreen = false;
    bool full_height = false;
    bool hud_relocation = false;
    bool extended_aim = false;
    bool high_framerate = false;
};

// The longest graphics-task budget, in milliseconds, from config.toml or
// CV_RCP_FRAME_MS: one frame a second, beyond which the game would look
// stopped rather than slowed.
inline constexpr double largest_rcp_frame_ms = 1000.0;

// The file's content after type checks and clamping; each member starts at
// its built-in default. The [enhancements] switches are stored whatever the
// profile: only resolve_profile decides whether they count.
struct GameConfig {
    ConfigProfile profile = ConfigProfile::Enhanced;
    EnhancementFlags enhancements;
    // 0 selects the built-in graphics-task timing; a value in the file that
    // is negative, not finite or above largest_rcp_frame_ms keeps this
    // default.
    double rcp_frame_ms = 0.0;
    double stick_deadzone = 0.15;
    double stick_curve = 1.0;
    double stick_sensitivity = 1.0;
    bool mouse_aim = true;
    double mouse_sensitivity = 1.0;
    MouseMode mouse_mode = MouseMode::Positional;
    bool mouse_invert_y = false;
    std::int32_t pad_start_port = 0;
    // 0: automatic; 1 to 4: exactly that many ports reported as connected.
    std::int32_t ports = 0;
};

// Reads the configuration for this start. Options in argv[1]..argv[argc-1]:
// "--config <path>" replaces data_folder/config.toml (relative to the current
// folder), "--profile vanilla|enhanced|custom" overrides the file's profile;
// each takes its value as parse_command_line does (command_line.h).
// A missing file is created with the commented defaults (and its folders);
// a file that cannot be read or parsed gives the built-in defaults. The
// "--profile" override applies in every case. Never fails.
GameConfig load_config(int argc, const char* const* argv, const std::filesystem::path& data_folder);

// Custom: the [enhancements] switches as read; Enhanced: all but
// high_framerate; Vanilla (and any other value): none.
EnhancementFlags resolve_profile(const GameConfig& config);

// The one summary line of the start-up output, without a line end: the
// profile's name and, in parentheses, the switches it turns on and every
// setting that differs from its default.
std::string describe_config(const GameConfig& config);

// Prints "[config] warning: <text>" and a line end on standard error, with
// the text's control characters escaped (drummet/printable_text.h) so that the
// warning is one whole line.
void print_config_warning(std::string_view text);

// Why a graphics-task budget in milliseconds cannot be used, as the end of a
// sentence about it ("is negative"); empty when it can: a number from 0 to
// largest_rcp_frame_ms. tuning.rcp_frame_ms and CV_RCP_FRAME_MS are held to
// this one check.
std::string rcp_frame_ms_problem(double milliseconds);

// `value` limited to [low, high], with a warning naming "input.<key>" when it
// changes; NaN passes unchanged and silently (the file's reader refuses NaN
// and infinities before they come here).
double clamp_config_double(std::string_view key, double value, double low, double high);

// `value` limited to [0, high], with a warning naming "input.<key>" when it
// changes.
std::int32_t clamp_config_int(std::string_view key, std::int64_t value, std::int32_t high);

} // namespace cvrecomp
