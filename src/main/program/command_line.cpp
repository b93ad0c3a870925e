/*
 * Reads the arguments into a CommandLine without ever failing: each problem becomes a warning
 * string, and value options fill their field through a member pointer kept in one shared table. An
 * unknown option gets a suggestion chosen by edit distance. option_value and help_requested parse
 * the whole argument list again on every call and print nothing. The rest interprets environment
 * variables, printing a warning and falling back when a value is not understood.
 */
#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <utility>

#include "sorvath/renderer_context.h"

namespace cvrecomp {

namespace {

constexpr const char* command_line_tag = "[command line] warning: ";

// The member pointer lets one parse step fill any option's field; value_form is what the
// missing-value warning shows.
struct ValueOption {
    std::string_view name;
    std::string CommandLine::*field;
    std::string_view value_form;
};

// An option added here is parsed, offered as a suggestion and reachable through option_value.
const ValueOption value_options[] = {
    {"--rom", &CommandLine::rom, "<path>"},
    {"--config", &CommandLine::config, "<path>"},
    {"--profile", &CommandLine::profile, "vanilla|enhanced|custom"},
};

constexpr std::string_view help_names[] = {"--help", "-h"};

bool is_help(std::string_view argument) {
    return std::find(std::begin(help_names), std::end(help_names), argument) != std::end(help_names);
}

// A value may begin with anything but '-': "--rom --config x" is a --rom
// without its value, not a ROM named "--config".
bool looks_like_option(std::string_view argument) { return argument.size() > 1 && argument[0] == '-'; }

// Exact, case-sensitive match, so "--ROM" is unknown and only gets a suggestion.
const ValueOption* find_value_option(std::string_view name) {
    for (const ValueOption& option : value_options) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

std::string lower_case(std::string_view text) {
    std::string lower(text);
    // tolower gets each char through unsigned char, since a negative value other than EOF is
    // undefined for it.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Edits (insert, delete, replace) between two short strings.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // One row of the Levenshtein table; diagonal keeps the previous row's entry at j - 1. "--rmo"
    // and "--rom" differ by 2 replacements.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The known option a slip of the keyboard or of the case most likely meant;
// empty when none is near.
std::string_view nearest_option(std::string_view name) {
    constexpr std::size_t near_enough = 2;
    const std::string lower = lower_case(name);
    std::string_view best;
    // Starting one past the limit accepts only distances up to 2; the strict comparison keeps the
    // first of equal candidates, table order before --help.
    std::size_t best_distance = near_enough + 1;
    const auto consider = [&](std::string_view known) {
        const std::size_t distance = edit_distance(lower, known);
        if (distance < best_distance) {
            best = known;
            best_distance = distance;
        }
    };
    for (const ValueOption& option : value_options)
        consider(option.name);
    // Only --help is offered, never -h.
    consider(help_names[0]);
    return best;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

} // namespace

// Warnings keep argument order; open_unknown holds an index into them.
CommandLine parse_command_line(int argc, const char* const* argv) {
    CommandLine result;
    // The warning of an unknown option just read: a plain argument right
    // after it is most likely its value and is named in the same line.
    std::size_t open_unknown = std::string::npos;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Taking and resetting it for every argument lets only the argument right after an unknown
        // option join that option's warning.
        const std::size_t after_unknown = std::exchange(open_unknown, std::string::npos);
        // Help is taken anywhere, even right after an unknown option, whose warning then gets
        // nothing appended.
        if (is_help(argument)) {
            result.help = true;
            continue;
        }
        // A lone "-" counts as a plain argument here. Example: --rmo x.z64 gives one line, unknown
        // option "--rmo" (did you mean --rom?); ignoring it and "x.z64".
        if (!looks_like_option(argument)) {
            if (after_unknown != std::string::npos) {
                result.warnings[after_unknown] += " and " + quoted(argument);
            } else {
                result.warnings.push_back("unexpected argument " + quoted(argument) +
                                          "; ignoring it (a ROM is given as --rom <path>)");
            }
            continue;
        }
        // The name ends at the first '=', so --rom=a=b gives the value a=b.
        const std::size_t equals = argument.find('=');
        const std::string_view name = argument.substr(0, equals);
        const ValueOption* option = find_value_option(name);
        if (option == nullptr) {
            // --help=x lands here, since its name is a help name but not a value option.
            if (is_help(name)) {
                result.warnings.push_back(std::string(name) + " takes no value; ignoring " + quoted(argument));
                continue;
            }
            std::string text = "unknown option " + quoted(name);
            if (const std::string_view meant = nearest_option(name); !meant.empty()) {
                text += " (did you mean " + std::string(meant) + "?)";
            }
            // Only a bare unknown name can have its value in the next argument; one with '='
            // already holds it.
            if (equals == std::string_view::npos) {
                result.warnings.push_back(text + "; ignoring it");
                open_unknown = result.warnings.size() - 1;
            } else {
                result.warnings.push_back(text + "; ignoring " + quoted(argument));
            }
            continue;
        }
        std::string_view value;
        if (equals != std::string_view::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < argc && !looks_like_option(argv[i + 1])) {
            // Advancing i here keeps the loop from reading the value again as an argument.
            value = argv[++i];
        }
        // Covers both --rom= and a --rom with nothing usable after it.
        if (value.empty()) {
            const std::string named(name);
            const std::string form(option->value_form);
            result.warnings.push_back(named + " needs a value: " + named + " " + form + " or " + named + "=" + form +
                                      "; ignoring it");
            continue;
        }
        // A repeated option keeps its last value.
        result.*option->field = value;
    }
    return result;
}

// Each warning goes to standard error on its own line, after the tag.
void print_command_line_warnings(const CommandLine& command_line) {
    for (const std::string& warning : command_line.warnings)
        std::fprintf(stderr, "%s%s\n", command_line_tag, warning.c_str());
}

std::string option_value(int argc, const char* const* argv, const std::string& option) {
    const ValueOption* known = find_value_option(option);
    // A name not in the table, or an option never given, yields an empty string.
    if (known == nullptr) return {};
    return parse_command_line(argc, argv).*known->field;
}

bool help_requested(int argc, const char* const* argv) { return parse_command_line(argc, argv).help; }

// The text sits in a static raw literal, so the view stays valid for the whole run.
std::string_view help_text() {
    return R"(Usage: CorvaneRecompiled [options]

Options (a value also goes after '=': --rom=PATH):
  --rom PATH        check the ROM image at PATH and keep a copy of it in the
                    data folder; later starts need no --rom
  --config PATH     read the settings from PATH instead of config.toml in the
                    data folder
  --profile vanilla|enhanced|custom
                    use this profile instead of the one in the settings
  --help, -h        print this text and exit
An option the program does not know, or one without its value, is ignored
with a warning.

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
                    overlay on F1 (the "Game editor" window); 0: off
  CV_RCP_FRAME_MS   milliseconds, 0 to 1000: the time budget of one graphics
                    task, in place of config.toml's tuning.rcp_frame_ms and
                    the built-in 36.5; 0 switches the pacing off; any other
                    value is ignored with a warning, as the key's would be
  CV_AUDIO_DUMP     a file that also receives the sound, as raw 16-bit
                    little-endian stereo PCM, with or without a sound device
  CV_DL_DUMP        a file the game's display lists are appended to as text,
                    a developer's aid
  CV_DL_DUMP_FRAMES the number of lists CV_DL_DUMP takes before it stops;
                    0 or unset: no limit
  CV_DL_DUMP_AFTER_S
                    seconds from the game's first list before CV_DL_DUMP
                    begins; 0 or unset: at once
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
    // Digits stop adding once the value reaches 1,000,000, so a long run cannot overflow: it stays
    // below 10,000,000 and is read to its end. " 2x" gives 2, and "+" alone gives false.
    while (*text == ' ' || *text == '\t')
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        if (value < 1'000'000) value = value * 10 + (*text - '0');
    }
    if (negative) value = -value;
    return true;
}

} // namespace

// Returns the forced count, or 0 when nothing is forced, and prints one line saying where the port
// count comes from.
int forced_port_count(const char* cv_force_ports, int ports, int pad_start_port) {
    if (cv_force_ports != nullptr && cv_force_ports[0] != '\0') {
        long value = 0;
        // Only 1 to 4 force a count; "-3" and "9" fall through to the warning.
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
    // The configured ports only shape this message: the result is 0 whenever the variable forces
    // nothing.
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

std::int32_t graphics_api_choice(const char* cv_graphics_api) {
    // Unset or empty is silently automatic; other names must match exactly and in lower case, or a
    // warning falls back to automatic.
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
    if (cv_developer_mode == nullptr) return false;
    const std::string_view value = cv_developer_mode;
    // Only exactly "1" turns it on; an empty value is off without a warning, and any other value
    // but "0" is off with one.
    if (value == "1") return true;
    if (!value.empty() && value != "0") {
        std::fprintf(stderr, "[graphics] CV_DEVELOPER_MODE=\"%s\" is not 0 or 1; developer mode stays off\n",
                     cv_developer_mode);
    }
    return false;
}

} // namespace cvrecomp
