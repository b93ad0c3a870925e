#pragma once
// What the program takes from its command line and environment before the
// runtime starts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cvrecomp {

// What the command line asks for. --rom, --config and --profile take a
// value, as the next argument ("--rom x.z64") or after '=' ("--rom=x.z64");
// the next argument is no value when it begins with '-'. An option given
// twice keeps its last value. Every argument the program cannot use leaves
// one line in `warnings`, in the order of the arguments.
struct CommandLine {
    std::string rom;
    std::string config;
    std::string profile;
    bool help = false; // as help_requested
    std::vector<std::string> warnings;
};

CommandLine parse_command_line(int argc, const char* const* argv);

// Prints each of the command line's warnings on standard error, as
// "[command line] warning: <text>".
void print_command_line_warnings(const CommandLine& command_line);

// The value parse_command_line gives "--rom", "--config" or "--profile";
// empty for any other name or when the option is absent.
std::string option_value(int argc, const char* const* argv, const std::string& option);

// True when "--help" or "-h" is any of argv[1]..argv[argc - 1], even where
// another option would take it as its value: asking for help never starts
// the game.
bool help_requested(int argc, const char* const* argv);

// What --help prints: the options and the environment variables the program
// reads, ending in a line break.
std::string_view help_text();

// The forced port count from CV_FORCE_PORTS (null or empty: unset), with the
// "[input]" line that states the port mode in force on standard error.
// `ports` and `pad_start_port` are the configured values.
int forced_port_count(const char* cv_force_ports, int ports, int pad_start_port);

// The graphics API asked for by CV_GRAPHICS_API, in the OS layer's
// numbering: "auto" 0, "d3d12" 1, "vulkan" 2. Null, empty or another value
// (which prints one "[graphics]" line on standard error) is 0.
std::int32_t graphics_api_choice(const char* cv_graphics_api);

// Whether CV_DEVELOPER_MODE asks for the renderer's developer mode: exactly
// "1". Off in every other case, as the program ships; a value other than
// unset, empty, "0" or "1" says so in one "[graphics]" line on standard
// error.
bool developer_mode_requested(const char* cv_developer_mode);

} // namespace cvrecomp
