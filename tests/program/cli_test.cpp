// The command line and the CV_FORCE_PORTS setting.

#include "command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct OptionCase {
    std::vector<const char*> args;
    const char* rom;
};
const OptionCase option_cases[] = {
    {{"prog"}, ""},
    {{"prog", "--rom"}, ""}, // an option given last is ignored
    {{"prog", "--rom", "a.z64"}, "a.z64"},
    {{"prog", "--rom", "a.z64", "--rom", "b.z64"}, "b.z64"},
    {{"prog", "--rom", "--rom", "x.z64"}, "x.z64"},
    {{"prog", "--rom", "a.z64", "--rom"}, "a.z64"},
    {{"prog", "--ROM", "a.z64"}, ""},
    {{"prog", "--rom=a.z64"}, ""},
    {{"prog", "--verbose", "--rom", "c.z64", "extra"}, "c.z64"},
};

TEST(cli, rom_option_scanning) {
    for (const OptionCase& c : option_cases) {
        std::string joined;
        for (const char* arg : c.args) joined += std::string(arg) + " ";
        EXPECT_EQ(cvrecomp::option_value(static_cast<int>(c.args.size()), c.args.data(), "--rom"), c.rom) << joined;
    }
}

struct HelpCase {
    std::vector<const char*> args;
    bool help;
};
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

TEST(cli, help_anywhere_on_the_command_line) {
    for (const HelpCase& c : help_cases) {
        std::string joined;
        for (const char* arg : c.args) joined += std::string(arg) + " ";
        EXPECT_EQ(cvrecomp::help_requested(static_cast<int>(c.args.size()), c.args.data()), c.help) << joined;
    }
}

struct PortsCase {
    const char* env; // null: unset
    int ports;
    int forced;
    const char* line;
};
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

// The shipped program keeps developer mode off: only "1" turns it on.
TEST(cli, developer_mode_switch) {
    const struct {
        const char* env;
        bool on;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"yes", false}, {"1 ", false}, {"1", true}};
    for (const auto& c : cases)
        EXPECT_EQ(cvrecomp::developer_mode_requested(c.env), c.on) << (c.env ? c.env : "(unset)");
}

} // namespace
