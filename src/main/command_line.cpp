/*
 * Reads the command line and the CV_ environment variables into plain values. option_value and
 * help_requested scan argv, and help_text holds the usage text. forced_port_count,
 * graphics_api_choice and developer_mode_requested each turn one variable's text into a setting,
 * printing on standard error what they chose or ignored. None of them keeps state, so they can be
 * called in any order.
 */
#include "command_line.h"

#include <cctype>
#include <cstdio>
#include <string_view>

#include "sorvath/renderer_context.h"

namespace cvrecomp {

// Scans every argument after the program name, so when an option is given twice the last one wins.
// An option in the final place has no value after it and is skipped, which leaves the result
// empty, as for an absent option.
std::string option_value(int argc, const char* const* argv, const std::string& option) {
    std::string value;
    for (int i = 1; i + 1 < argc; ++i) {
        if (option == argv[i]) value = argv[i + 1];
    }
    return value;
}

// Any argument equal to --help or -h counts, even one in the value place of another option, as in
// --rom -h.
bool help_requested(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") return true;
    }
    return false;
}

std::string_view help_text() {
    return R"(Usage: CorvaneRecompiled [options]

Options:
  --rom PATH        check the ROM image at PATH and keep a copy of it in the
                    data folder; later starts need no --rom
  --config PATH     read the settings from PATH instead of config.toml in the
                    data folder
  --profile vanilla|enhanced|custom
                    use this profile instead of the one in the settings
  --help, -h        print this text and exit

Environment:
  CV_DATA_DIR       the data folder (settings, stored ROM, saves, mods);
                    when unset: CorvaneRecompiled in $LOCALAPPDATA, else in
                    $XDG_DATA_HOME, else in ~/.local/share
  CV_FORCE_PORTS    1 to 4: report that many controller ports as connected,
                    whatever is plugged in
  CV_GRAPHICS_API   auto, vulkan or d3d12: the graphics API the renderer is
                    asked for; d3d12 still draws with Vulkan here, as the
                    renderer's shaders exist only as SPIR-V
  CV_DEVELOPER_MODE 1: the renderer's developer mode, with the inspector
                    overlay on F1 (the "Game editor" window)
  CV_AUDIO_DUMP     a file that also receives the sound, as raw 16-bit
                    little-endian stereo PCM
  CV_PERF           when set (even empty), print the video-interrupt and frame
                    rates on standard error once a second
  SDL_VIDEODRIVER   "dummy" or "offscreen" runs without a window, where no
                    display is needed; without it the program needs an X
                    display (DISPLAY)
)";
}

namespace {

// A base-10 number after optional blanks; trailing text is ignored. False
// when no digit was read.
bool leading_number(const char* text, long& value) {
    while (*text == ' ' || *text == '\t')
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        // Digits after value reaches 1,000,000 are read but not added, so a long run of digits
        // cannot overflow long: "12345678" stops at 1234567, far outside any range the callers
        // accept.
        if (value < 1'000'000) value = value * 10 + (*text - '0');
    }
    if (negative) value = -value;
    return true;
}

} // namespace

// Returns the forced port count, or 0 when the ports follow the settings; either way it prints on
// standard error how ports will be reported.
int forced_port_count(const char* cv_force_ports, int ports, int pad_start_port) {
    // An empty value counts as unset and gets no warning.
    if (cv_force_ports != nullptr && cv_force_ports[0] != '\0') {
        long value = 0;
        // Text after the number is ignored, so "2x" forces 2 ports; "0", "5" or "x" get a warning
        // and fall through to input.ports.
        if (leading_number(cv_force_ports, value) && value >= 1 && value <= 4) {
            const int forced = static_cast<int>(value);
            std::fprintf(stderr,
                         "[input] ports: CV_FORCE_PORTS=%d -- reporting ports 0..%d as connected (a port with no pad "
                         "assigned reads neutral); pads from port %d\n",
                         forced, forced - 1, pad_start_port);
            return forced;
        }
        std::fprintf(stderr, "[input] CV_FORCE_PORTS=\"%s\" is not a number in 1..4; ignoring\n", cv_force_ports);
    }
    if (ports >= 1) {
        std::fprintf(stderr,
                     "[input] ports: input.ports=%d -- reporting ports 0..%d as connected (a port with no pad assigned "
                     "reads neutral); pads from port %d\n",
                     ports, ports - 1, pad_start_port);
    } else {
        std::fprintf(
            stderr,
            "[input] ports: auto -- port 0 always (keyboard/mouse), ports 1-3 follow connected pads; pads from "
            "port %d\n",
            pad_start_port);
    }
    return 0;
}

// Names must match exactly: "Vulkan" gets a warning and is treated as auto.
std::int32_t graphics_api_choice(const char* cv_graphics_api) {
    if (cv_graphics_api == nullptr || cv_graphics_api[0] == '\0') return sorvath::graphics_api::automatic;
    const std::string_view name = cv_graphics_api;
    if (name == "auto") return sorvath::graphics_api::automatic;
    if (name == "d3d12") return sorvath::graphics_api::d3d12;
    if (name == "vulkan") return sorvath::graphics_api::vulkan;
    std::fprintf(stderr, "[graphics] CV_GRAPHICS_API=\"%s\" is not one of auto|vulkan|d3d12; ignoring\n",
                 cv_graphics_api);
    return sorvath::graphics_api::automatic;
}

bool developer_mode_requested(const char* cv_developer_mode) {
    // Only the exact text "1" turns it on; "true" or "01" leave it off.
    return cv_developer_mode != nullptr && std::string_view(cv_developer_mode) == "1";
}

} // namespace cvrecomp
