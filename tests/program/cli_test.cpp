// The command line, CV_FORCE_PORTS and the other environment switches; the
// program itself run once with a command line it must warn about.

#include "command_line.h"

#include "child_process.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Builds the label for failure messages by putting a space after each argument, so {"prog",
// "--rom"} gives "prog --rom " with its trailing space.
std::string joined(const std::vector<const char*>& args) {
    std::string text;
    for (const char* arg : args)
        text += std::string(arg) + " ";
    return text;
}

// Passes the vector's size as argc and its storage as argv; the vector has no null pointer after
// its last element, so the count alone bounds the arguments.
cvrecomp::CommandLine parsed(const std::vector<const char*>& args) {
    return cvrecomp::parse_command_line(static_cast<int>(args.size()), args.data());
}

// Command lines the program takes whole, with no warning.
struct OptionCase {
    // The first element stands for the program name, as argv[0] does.
    std::vector<const char*> args;
    // The ROM the line should yield; "" where no --rom is given.
    const char* rom;
};
// Together these cover both spellings, the last --rom winning even across spellings, a path with a
// space kept whole, and the other known options giving no warning.
const OptionCase option_cases[] = {
    {{"prog"}, ""},
    {{"prog", "--rom", "a.z64"}, "a.z64"},
    {{"prog", "--rom=a.z64"}, "a.z64"},
    {{"prog", "--rom=a=b.z64"}, "a=b.z64"}, // only the first '=' ends the name
    {{"prog", "--rom", "a.z64", "--rom", "b.z64"}, "b.z64"},
    {{"prog", "--rom", "a.z64", "--rom=b.z64"}, "b.z64"},
    {{"prog", "--rom", "my game.z64", "--profile=custom", "--config", "c.toml"}, "my game.z64"},
};

TEST(cli, rom_option_scanning) {
    for (const OptionCase& c : option_cases) {
        const cvrecomp::CommandLine line = parsed(c.args);
        EXPECT_EQ(line.rom, c.rom) << joined(c.args);
        // option_value reads the same arguments on its own and must agree with the full parse in
        // every case, including last-wins.
        EXPECT_EQ(cvrecomp::option_value(static_cast<int>(c.args.size()), c.args.data(), "--rom"), c.rom)
            << joined(c.args);
        EXPECT_EQ(line.warnings, std::vector<std::string>{}) << joined(c.args);
    }
}

// Each line has one argument the program cannot use: it says so in one line
// and takes the rest.
struct WarningCase {
    std::vector<const char*> args;
    // The exact warning text without the "[command line] warning: " prefix; each case expects this
    // one warning and no other.
    const char* warning;
    // rom, config and profile hold what is still taken from the rest of the line, "" where nothing
    // is.
    const char* rom;
    const char* config;
    const char* profile;
};
// An unknown option followed by a plain word drops that word too ("ignoring it and \"vanilla\""),
// but one followed by another option drops only itself; a missing value leaves the next option
// free, so "--rom --profile custom" still sets the profile, and a bare word is never taken as the
// ROM.
const WarningCase warning_cases[] = {
    {{"prog", "--profle", "vanilla"},
     "unknown option \"--profle\" (did you mean --profile?); ignoring it and \"vanilla\"", "", "", ""},
    {{"prog", "--ROM", "a.z64"}, "unknown option \"--ROM\" (did you mean --rom?); ignoring it and \"a.z64\"", "", "",
     ""},
    {{"prog", "-rom", "a.z64", "--profile", "custom"},
     "unknown option \"-rom\" (did you mean --rom?); ignoring it and \"a.z64\"", "", "", "custom"},
    {{"prog", "--verbose", "--rom", "a.z64"}, "unknown option \"--verbose\"; ignoring it", "a.z64", "", ""},
    {{"prog", "--fullscreen=1", "--rom", "a.z64"}, "unknown option \"--fullscreen\"; ignoring \"--fullscreen=1\"",
     "a.z64", "", ""},
    {{"prog", "--help=yes"}, "--help takes no value; ignoring \"--help=yes\"", "", "", ""},
    {{"prog", "--rom"}, "--rom needs a value: --rom <path> or --rom=<path>; ignoring it", "", "", ""},
    {{"prog", "--rom="}, "--rom needs a value: --rom <path> or --rom=<path>; ignoring it", "", "", ""},
    {{"prog", "--rom", "--profile", "custom"}, "--rom needs a value: --rom <path> or --rom=<path>; ignoring it", "",
     "", "custom"},
    {{"prog", "--rom", "a.z64", "--config"}, "--config needs a value: --config <path> or --config=<path>; ignoring it",
     "a.z64", "", ""},
    {{"prog", "--profile", "vanilla", "--profile"},
     "--profile needs a value: --profile vanilla|enhanced|custom or --profile=vanilla|enhanced|custom; ignoring it",
     "", "", "vanilla"},
    {{"prog", "game.z64"}, "unexpected argument \"game.z64\"; ignoring it (a ROM is given as --rom <path>)", "", "",
     ""},
    {{"prog", "--config", "c.toml", "extra"},
     "unexpected argument \"extra\"; ignoring it (a ROM is given as --rom <path>)", "", "c.toml", ""},
};

TEST(cli_warnings, one_line_for_each_argument_the_program_cannot_use) {
    for (const WarningCase& c : warning_cases) {
        // SCOPED_TRACE labels every failure below with the command line, covering both the parse
        // and the printing checks.
        SCOPED_TRACE(joined(c.args));
        const cvrecomp::CommandLine line = parsed(c.args);
        EXPECT_EQ(line.warnings, std::vector<std::string>{c.warning});
        EXPECT_EQ(line.rom, c.rom);
        EXPECT_EQ(line.config, c.config);
        EXPECT_EQ(line.profile, c.profile);
        // No case here asks for help, not even "--help=yes", which yields a warning instead.
        EXPECT_FALSE(line.help);

        ::testing::internal::CaptureStderr();
        cvrecomp::print_command_line_warnings(line);
        // Printing adds the prefix and a newline to each warning and writes nothing else to
        // stderr.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string("[command line] warning: ") + c.warning + "\n");
    }
}

// The shipped program keeps developer mode off: only "1" turns it on, and a
// value that is neither 0 nor 1 says it was not taken.
TEST(cli_warnings, developer_mode_switch) {
    const struct {
        // nullptr stands for an unset variable, distinct from the empty string.
        const char* env;
        bool on;
        const char* line;
    } cases[] = {
        {nullptr, false, ""},
        {"", false, ""},
        {"0", false, ""},
        {"1", true, ""},
        {"true", false, "[graphics] CV_DEVELOPER_MODE=\"true\" is not 0 or 1; developer mode stays off\n"},
        {"yes", false, "[graphics] CV_DEVELOPER_MODE=\"yes\" is not 0 or 1; developer mode stays off\n"},
        {"1 ", false, "[graphics] CV_DEVELOPER_MODE=\"1 \" is not 0 or 1; developer mode stays off\n"},
    };
    // "1 " with a trailing space is rejected, so the value is compared whole and not trimmed;
    // unset, empty and "0" say nothing.
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(cvrecomp::developer_mode_requested(c.env), c.on) << (c.env ? c.env : "(unset)");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << (c.env ? c.env : "(unset)");
    }
}

// The program run for real, without a display: each warning comes once,
// however many parts of the program read the command line, and a ROM given
// as --rom=<path> is the one it checks.
TEST(cli_warnings, the_program_warns_once_and_takes_rom_with_equals) {
    const test_files::TempFolder root("cv_cli_warnings");
    ASSERT_FALSE(root.path().empty());
    // missing.z64 is never created, so ROM validation fails and the program ends with status 1.
    const fs::path missing = root.path() / "missing.z64";
    std::vector<std::string> env;
    // Copies the test's environment, leaving out the display variables and every SDL_ or CV_
    // variable, so settings of the test's own shell cannot change what the program prints; the
    // name is the text before the first '='.
    for (std::string& variable : x_test::current_environment()) {
        const std::string name = variable.substr(0, variable.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name.starts_with("SDL_") || name.starts_with("CV_")) {
            continue;
        }
        env.push_back(std::move(variable));
    }
    // Dummy video and audio drivers let it run without a display; CV_DEVELOPER_MODE=true is there
    // to draw the graphics warning.
    env.insert(env.end(), {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                           "CV_DATA_DIR=" + (root.path() / "data").string(), "CV_DEVELOPER_MODE=true"});
    // One unknown option with a value, the ROM in its --rom= spelling and a trailing --config with
    // no value: two command-line warnings, then the fatal error for the ROM.
    x_test::Process program({CORVANE_PROGRAM, "--profle", "vanilla", "--rom=" + missing.string(), "--config"}, env);
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait_exit(x_test::Clock::now() + std::chrono::seconds(60)), 1) << program.output();

    // The fatal line names the missing path, which shows that the --rom=<path> spelling was the
    // ROM checked.
    const std::string expected[] = {
        "[command line] warning: unknown option \"--profle\" (did you mean --profile?); ignoring it and "
        "\"vanilla\"\n",
        "[command line] warning: --config needs a value: --config <path> or --config=<path>; ignoring it\n",
        "[graphics] CV_DEVELOPER_MODE=\"true\" is not 0 or 1; developer mode stays off\n",
        "[Corvane Recompiled - Fatal Error] ROM validation failed (error 1): " + missing.string() +
            " is missing, cannot be read or is empty\n",
    };
    const std::string& output = program.output();
    for (const std::string& line : expected) {
        const std::size_t first = output.find(line);
        EXPECT_NE(first, std::string::npos) << line << "in:\n" << output;
        if (first != std::string::npos) {
            // Searching again from just past the first match finds nothing only if the line
            // appears exactly once.
            EXPECT_EQ(output.find(line, first + 1), std::string::npos) << "twice: " << line;
        }
    }
}

struct HelpCase {
    std::vector<const char*> args;
    bool help;
};
// -h counts even as --rom's value, and matching is exact: case, a single dash, an attached value
// or a bare word all fail.
const HelpCase help_cases[] = {
    {{"prog"}, false},
    {{"prog", "--help"}, true},
    {{"prog", "-h"}, true},
    {{"prog", "--rom", "a.z64", "--help"}, true}, // anywhere, also last
    {{"prog", "--rom", "-h"}, true},              // even where it would be a value
    {{"prog", "--HELP"}, false},
    {{"prog", "-help"}, false},
    {{"prog", "--help=yes"}, false},
    {{"prog", "help"}, false},
};

// help_requested reads the raw arguments on its own, apart from parse_command_line.
TEST(cli, help_anywhere_on_the_command_line) {
    for (const HelpCase& c : help_cases) {
        EXPECT_EQ(cvrecomp::help_requested(static_cast<int>(c.args.size()), c.args.data()), c.help) << joined(c.args);
    }
}

struct PortsCase {
    // nullptr means unset; "" is set but empty, and stays silent.
    const char* env; // null: unset
    // The configured input.ports value passed in; 0 means none, and the ports then follow the auto
    // rule.
    int ports;
    // The expected return: the forced count, or 0 when nothing is forced, even where input.ports
    // decides the ports reported.
    int forced;
    const char* line;
};
// Leading spaces and trailing junk are accepted ("  4", "3abc"), but 0, 5 and "x" are refused with
// a line of their own before the fallback line; every call passes 1 as the third argument, and
// every line ends "pads from port 1".
const PortsCase ports_cases[] = {
    {"3", 0, 3,
     "[input] ports: CV_FORCE_PORTS=3 -- reporting ports 0..2 as connected (a port with no pad assigned reads "
     "neutral); pads from port 1\n"},
    {"3abc", 0, 3,
     "[input] ports: CV_FORCE_PORTS=3 -- reporting ports 0..2 as connected (a port with no pad assigned reads "
     "neutral); pads from port 1\n"},
    {"  4", 0, 4,
     "[input] ports: CV_FORCE_PORTS=4 -- reporting ports 0..3 as connected (a port with no pad assigned reads "
     "neutral); pads from port 1\n"},
    {"0", 0, 0,
     "[input] CV_FORCE_PORTS=\"0\" is not a number in 1..4; ignoring\n"
     "[input] ports: auto -- port 0 always (keyboard/mouse), ports 1-3 follow connected pads; pads from port 1\n"},
    {"5", 2, 0,
     "[input] CV_FORCE_PORTS=\"5\" is not a number in 1..4; ignoring\n"
     "[input] ports: input.ports=2 -- reporting ports 0..1 as connected (a port with no pad assigned reads "
     "neutral); pads from port 1\n"},
    {"x", 0, 0,
     "[input] CV_FORCE_PORTS=\"x\" is not a number in 1..4; ignoring\n"
     "[input] ports: auto -- port 0 always (keyboard/mouse), ports 1-3 follow connected pads; pads from port 1\n"},
    {"", 0, 0,
     "[input] ports: auto -- port 0 always (keyboard/mouse), ports 1-3 follow connected pads; pads from port 1\n"},
    {nullptr, 3, 0,
     "[input] ports: input.ports=3 -- reporting ports 0..2 as connected (a port with no pad assigned reads "
     "neutral); pads from port 1\n"},
};

TEST(cli, force_ports_values) {
    for (const PortsCase& c : ports_cases) {
        ::testing::internal::CaptureStderr();
        const int forced = cvrecomp::forced_port_count(c.env, c.ports, 1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << (c.env ? c.env : "(unset)");
        EXPECT_EQ(forced, c.forced) << (c.env ? c.env : "(unset)");
    }
}

// CV_GRAPHICS_API in the OS layer's numbering (0 Auto, 1 D3D12, 2 Vulkan);
// names are exact, and anything else is ignored with one line.
struct GraphicsApiCase {
    const char* env;
    std::int32_t api;
    const char* line;
};

// Only the three lower-case names are taken; a different case, another API or a trailing space
// falls back to 0 with one line.
const GraphicsApiCase graphics_api_cases[] = {
    {nullptr, 0, ""},
    {"", 0, ""},
    {"auto", 0, ""},
    {"d3d12", 1, ""},
    {"vulkan", 2, ""},
    {"D3D12", 0, "[graphics] CV_GRAPHICS_API=\"D3D12\" is not one of auto|vulkan|d3d12; ignoring\n"},
    {"metal", 0, "[graphics] CV_GRAPHICS_API=\"metal\" is not one of auto|vulkan|d3d12; ignoring\n"},
    {"vulkan ", 0, "[graphics] CV_GRAPHICS_API=\"vulkan \" is not one of auto|vulkan|d3d12; ignoring\n"},
};

TEST(cli, graphics_api_values) {
    for (const GraphicsApiCase& c : graphics_api_cases) {
        ::testing::internal::CaptureStderr();
        const std::int32_t api = cvrecomp::graphics_api_choice(c.env);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << (c.env ? c.env : "(unset)");
        EXPECT_EQ(api, c.api) << (c.env ? c.env : "(unset)");
    }
}

// Every variable the program's sources read, named in --help as an entry of
// its own.
TEST(cli, help_names_every_variable_the_program_reads) {
    // Matches literal getenv("NAME") calls with upper-case names only; a variable read any other
    // way is not collected.
    const std::regex read(R"re(getenv\("([A-Z0-9_]+)"\))re");
    std::set<std::string> names;
    // Only .cpp files under PROGRAM_SOURCES are searched; headers are skipped.
    for (const auto& entry : fs::recursive_directory_iterator(PROGRAM_SOURCES)) {
        if (entry.path().extension() != ".cpp") continue;
        std::ifstream file(entry.path());
        const std::string text{std::istreambuf_iterator<char>(file), {}};
        for (auto match = std::sregex_iterator(text.begin(), text.end(), read); match != std::sregex_iterator();
             ++match)
            names.insert((*match)[1]);
    }
    // Without this check a missing source folder would leave the set empty and the loop below
    // would pass having tested nothing.
    ASSERT_TRUE(names.contains("CV_DATA_DIR")) << "the sources were not found at " << PROGRAM_SOURCES;
    const std::string help(cvrecomp::help_text());
    for (const std::string& name : names) {
        // The name must start a line indented by two spaces and be followed by a space or newline,
        // so a name that is only the start of a longer one, such as CV_DATA inside CV_DATA_DIR,
        // does not count.
        EXPECT_TRUE(std::regex_search(help, std::regex("\n  " + name + "( |\n)"))) << name << " is not in --help";
    }
}

} // namespace
