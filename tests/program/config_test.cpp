// config.toml: reading with type checks, clamping and warnings, the profiles,
// the summary line, the "--config" and "--profile" options and the default
// file. The default file is checked against Python's own TOML reader
// (fixtures/config/check_defaults.py).

#include "config.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cvrecomp::ConfigProfile;
using cvrecomp::EnhancementFlags;
using cvrecomp::GameConfig;
using cvrecomp::MouseMode;

// Tests load_config, resolve_profile and describe_config by writing config files into a fresh
// temporary folder per test and loading them as main does. Each case runs load_config through the
// fixture's load, which captures everything printed on stderr as the warnings text. The result is
// then compared field by field with promised_defaults after the case's own changes are applied.
// Expected warnings may hold a "{path}" hole, replaced before comparison, and a "{description}"
// hole matched loosely. The option tests change the current folder, and two fork-based tests stop
// a first start part way through writing config.toml and inspect what is left on disk.
const fs::path fixtures = CONFIG_FIXTURES;

// The summary with every setting at its default, as users are told to expect.
const std::string default_summary = "profile: enhanced (input_latching=on, high_resolution=on, widescreen=on, "
                                    "full_height=on, hud_relocation=on, extended_aim=on)";

// The defaults users are promised, written out field by field rather than
// taken from GameConfig's initialisers.
GameConfig promised_defaults() {
    GameConfig c;
    c.profile = ConfigProfile::Enhanced;
    // The seven switches are stored false, in the order input_latching, high_resolution,
    // widescreen, full_height, hud_relocation, extended_aim, high_framerate. The enhanced profile
    // turns the first six on when resolved, so the stored flags stay false whenever no
    // [enhancements] table is read.
    c.enhancements = {false, false, false, false, false, false, false};
    // Zero is what the rejected-rcp_frame_ms warnings call "the built-in timing".
    c.rcp_frame_ms = 0.0;
    c.stick_deadzone = 0.15;
    c.stick_curve = 1.0;
    c.stick_sensitivity = 1.0;
    c.mouse_aim = true;
    c.mouse_sensitivity = 1.0;
    c.mouse_mode = MouseMode::Positional;
    c.mouse_invert_y = false;
    c.pad_start_port = 0;
    // Zero ports is the value the whole-number warnings report as "using the default 0".
    c.ports = 0;
    return c;
}

// "" when equal (NaN equals NaN here), else one line per differing field.
std::string differences(const GameConfig& actual, const GameConfig& expected) {
    std::ostringstream out;
    // A generic lambda, instantiated per argument type, so bools, int32s, doubles and enums cast
    // to int all share one comparison and one message format.
    const auto check = [&](const char* name, auto a, auto e) {
        // Only floating-point fields take this branch, so a field read as NaN and expected as NaN
        // counts as equal instead of always differing.
        if constexpr (std::is_floating_point_v<decltype(a)>) {
            if (a == e || (std::isnan(a) && std::isnan(e))) return;
        } else {
            if (a == e) return;
        }
        // Unary plus promotes bool to int, so a mismatch prints as, for example, "mouse_aim: got
        // 0, expected 1" rather than as raw characters.
        out << name << ": got " << +a << ", expected " << +e << "\n";
    };
    // Enums have no stream operator, so both enum fields are compared and printed as their integer
    // values.
    check("profile", static_cast<int>(actual.profile), static_cast<int>(expected.profile));
    check("input_latching", actual.enhancements.input_latching, expected.enhancements.input_latching);
    check("high_resolution", actual.enhancements.high_resolution, expected.enhancements.high_resolution);
    check("widescreen", actual.enhancements.widescreen, expected.enhancements.widescreen);
    check("full_height", actual.enhancements.full_height, expected.enhancements.full_height);
    check("hud_relocation", actual.enhancements.hud_relocation, expected.enhancements.hud_relocation);
    check("extended_aim", actual.enhancements.extended_aim, expected.enhancements.extended_aim);
    check("high_framerate", actual.enhancements.high_framerate, expected.enhancements.high_framerate);
    check("rcp_frame_ms", actual.rcp_frame_ms, expected.rcp_frame_ms);
    check("stick_deadzone", actual.stick_deadzone, expected.stick_deadzone);
    check("stick_curve", actual.stick_curve, expected.stick_curve);
    check("stick_sensitivity", actual.stick_sensitivity, expected.stick_sensitivity);
    check("mouse_aim", actual.mouse_aim, expected.mouse_aim);
    check("mouse_sensitivity", actual.mouse_sensitivity, expected.mouse_sensitivity);
    check("mouse_mode", static_cast<int>(actual.mouse_mode), static_cast<int>(expected.mouse_mode));
    check("mouse_invert_y", actual.mouse_invert_y, expected.mouse_invert_y);
    check("pad_start_port", actual.pad_start_port, expected.pad_start_port);
    check("ports", actual.ports, expected.ports);
    // Empty only when every field matched, which is what every caller compares against.
    return out.str();
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes just past the inserted text, so a replacement that itself contains `from`
    // is not expanded again. For example, "{path}" in "in {path}:" with "/t/x" gives "in /t/x:"
    // after a single pass.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Exact comparison, except that "{description}" stands for the TOML parser's
// own text: anything non-empty on one line.
bool warnings_match(const std::string& expected, const std::string& actual) {
    const std::string hole = "{description}";
    const std::size_t at = expected.find(hole);
    // Only the first hole is honoured; an expected text with no hole must match the actual text
    // exactly.
    if (at == std::string::npos) return expected == actual;
    const std::string before = expected.substr(0, at);
    const std::string after = expected.substr(at + hole.size());
    // The actual text must be strictly longer than the fixed parts, so the description has at
    // least one character. With before "x: " and after " -- y", the eight-character text "x:  --
    // y" is rejected.
    if (actual.size() <= before.size() + after.size()) return false;
    if (actual.compare(0, before.size(), before) != 0) return false;
    if (actual.compare(actual.size() - after.size(), after.size(), after) != 0) return false;
    const std::string middle = actual.substr(before.size(), actual.size() - before.size() - after.size());
    // The description may not span lines, so a second warning cannot hide inside the hole.
    return middle.find('\n') == std::string::npos;
}

std::string read_file(const fs::path& path) {
    // Binary mode keeps bytes as stored, so the line-ending check sees any '\r'. A missing or
    // unreadable path gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Binary mode writes the text byte for byte and truncates any existing file first.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// One load_config result together with the stderr text printed while it ran.
struct Loaded {
    GameConfig config;
    std::string warnings;
};

// One config.toml case: the file's text, the arguments after the program name, a function that
// turns promised_defaults into the expected config, the exact expected stderr, and an optional
// summary line.
struct FileCase {
    const char* name;
    const char* file;
    std::vector<std::string> args;
    void (*expect)(GameConfig&); // changes from the promised defaults
    const char* warnings;        // "{path}": the file's path
    const char* summary;         // null: not checked
};

// Fixture giving each test its own temporary folder. `data` inside it is the folder load_config
// reads config.toml from and writes the default file into.
class config : public ::testing::Test {
protected:
    // An empty folder path would make `data` the relative path "data" under the current folder, so
    // each test stops before touching anything.
    void SetUp() override { ASSERT_FALSE(dir.empty()); }

    // load_config as main calls it, with `args` after the program name.
    Loaded load(const std::vector<std::string>& args) const {
        // The first element stands for the program name, as main receives it; the options follow
        // it.
        std::vector<const char*> argv{"CorvaneRecompiled"};
        for (const std::string& arg : args) {
            // These pointers point into `args`, which outlives the load_config call below.
            argv.push_back(arg.c_str());
        }
        // Everything load_config prints on stderr during the call becomes the warnings text
        // compared by the tests.
        testing::internal::CaptureStderr();
        GameConfig config = cvrecomp::load_config(static_cast<int>(argv.size()), argv.data(), data);
        return {config, testing::internal::GetCapturedStderr()};
    }

    // Each case's file as data/config.toml, loaded with its arguments.
    template <std::size_t N> void expect_file_cases(const FileCase (&cases)[N]) const;

    // Members are initialised in declaration order, so `folder` must come first: `dir` reads
    // `folder`, and `data` reads `dir`.
    const test_files::TempFolder folder{"config_test"};
    const fs::path dir = folder.path();
    const fs::path data = dir / "data";
};

template <std::size_t N> void config::expect_file_cases(const FileCase (&cases)[N]) const {
    // The data folder must exist before the case's file can be written into it.
    fs::create_directories(data);
    const fs::path path = data / "config.toml";
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case overwrites the same path, so each case sees only its own text.
        write_file(path, c.file);
        const Loaded loaded = load(c.args);

        // Expectations start from the promised defaults, so each case lists only the fields it
        // changes.
        GameConfig expected = promised_defaults();
        c.expect(expected);
        EXPECT_EQ(differences(loaded.config, expected), "");
        // The file's path is known only at run time, so it is put into the expected warnings here.
        const std::string warnings = replace_all(c.warnings, "{path}", path.string());
        EXPECT_TRUE(warnings_match(warnings, loaded.warnings)) << "expected:\n"
                                                               << warnings << "got:\n"
                                                               << loaded.warnings;
        // A null summary means the case checks only the fields and the warnings.
        if (c.summary != nullptr) {
            EXPECT_EQ(cvrecomp::describe_config(loaded.config), c.summary);
        }
    }
}

TEST_F(config, config_file_cases) {
    // Each case gives its full expected stderr, so any extra, missing or reordered warning fails
    // the case.
    const FileCase cases[] = {
        {"empty file", "", {}, [](GameConfig&) {}, "", default_summary.c_str()},
        {"every key set, custom profile",
         "[profile]\nactive = \"custom\"\n"
         "[enhancements]\ninput_latching = true\nhigh_resolution = true\nwidescreen = true\nfull_height = true\n"
         "hud_relocation = true\nextended_aim = true\nhigh_framerate = true\n"
         "[tuning]\nrcp_frame_ms = 12.5\n"
         "[input]\nstick_deadzone = 0.2\nstick_curve = 2.0\nstick_sensitivity = 1.5\nmouse_aim = false\n"
         "mouse_sensitivity = 0.5\nmouse_mode = \"velocity\"\nmouse_invert_y = true\npad_start_port = 1\nports = 4\n",
         {},
         [](GameConfig& c) {
             // Every key is present with a valid, in-range value, so no warning is printed, and
             // the custom summary lists every switch plus each value that differs from its
             // default.
             c.profile = ConfigProfile::Custom;
             c.enhancements = {true, true, true, true, true, true, true};
             c.rcp_frame_ms = 12.5;
             c.stick_deadzone = 0.2;
             c.stick_curve = 2.0;
             c.stick_sensitivity = 1.5;
             c.mouse_aim = false;
             c.mouse_sensitivity = 0.5;
             c.mouse_mode = MouseMode::Velocity;
             c.mouse_invert_y = true;
             c.pad_start_port = 1;
             c.ports = 4;
         },
         "",
         "profile: custom (input_latching=on, high_resolution=on, widescreen=on, full_height=on, hud_relocation=on, "
         "extended_aim=on, high_framerate=on, rcp_frame_ms=12.5, "
         "stick_deadzone=0.20, stick_curve=2.00, "
         "stick_sensitivity=1.50, mouse_aim=off, mouse_sensitivity=0.50, mouse_mode=velocity, mouse_invert_y=on, "
         "pad_start_port=1, ports=4)"},
        {"custom lists only the switches that are on",
         "[profile]\nactive = \"custom\"\n[enhancements]\nwidescreen = true\nhigh_framerate = 1\n",
         {},
         [](GameConfig& c) {
             c.profile = ConfigProfile::Custom;
             // high_framerate = 1 is taken as true, because the integers 1 and 0 count as switch
             // values.
             c.enhancements.widescreen = c.enhancements.high_framerate = true;
         },
         "",
         "profile: custom (widescreen=on, high_framerate=on)"},
        {"vanilla stores the switches but lists none",
         "[profile]\nactive = \"vanilla\"\n[enhancements]\nwidescreen = true\n",
         {},
         [](GameConfig& c) {
             // Vanilla still stores the file's widescreen switch; only the summary and profile
             // resolution ignore it.
             c.profile = ConfigProfile::Vanilla;
             c.enhancements.widescreen = true;
         },
         "",
         "profile: vanilla"},
        {"switch types: the integers 1 and 0 count",
         "[enhancements]\nhigh_framerate = 1\nfull_height = 0\n[input]\nmouse_aim = 0\n",
         {},
         [](GameConfig& c) {
             // full_height = 0 matches the stored default of false, so only these two fields
             // differ.
             c.enhancements.high_framerate = true;
             c.mouse_aim = false;
         },
         "",
         nullptr},
        {"integer deadzone accepted and clamped",
         "[input]\nstick_deadzone = 2\n",
         {},
         [](GameConfig& c) { c.stick_deadzone = 0.9; },
         "[config] warning: input.stick_deadzone = 2 is out of range [0, 0.9]; clamping to 0.9\n",
         "profile: enhanced (input_latching=on, high_resolution=on, widescreen=on, full_height=on, hud_relocation=on, "
         "extended_aim=on, stick_deadzone=0.90)"},
        {"reals clamped at both ends, bounds themselves kept",
         "[input]\nstick_deadzone = 0.9\nstick_curve = 0.25\nstick_sensitivity = 0.05\nmouse_sensitivity = 20.5\n",
         {},
         [](GameConfig& c) {
             // 0.9 and 0.25 lie exactly on their bounds and are kept with no warning. 0.05 and
             // 20.5 lie outside [0.1, 3] and [0.05, 20], so they clamp to 0.1 and 20.
             c.stick_deadzone = 0.9;
             c.stick_curve = 0.25;
             c.stick_sensitivity = 0.1;
             c.mouse_sensitivity = 20.0;
         },
         "[config] warning: input.stick_sensitivity = 0.05 is out of range [0.1, 3]; clamping to 0.1\n"
         "[config] warning: input.mouse_sensitivity = 20.5 is out of range [0.05, 20]; clamping to 20\n",
         nullptr},
        {"real types: integers up to 2^53 taken, rcp_frame_ms's bound itself kept",
         "[tuning]\nrcp_frame_ms = 1000\n[input]\nstick_deadzone = -9007199254740992\n",
         {},
         [](GameConfig& c) {
             // -2^53 is the largest magnitude at which a double still holds every integer exactly,
             // so it is read and then clamped to 0. 1000 equals rcp_frame_ms's upper bound and is
             // kept.
             c.rcp_frame_ms = 1000.0;
             c.stick_deadzone = 0.0;
         },
         "[config] warning: input.stick_deadzone = -9.0072e+15 is out of range [0, 0.9]; clamping to 0\n",
         "profile: enhanced (input_latching=on, high_resolution=on, widescreen=on, full_height=on, hud_relocation=on, "
         "extended_aim=on, rcp_frame_ms=1000.0, stick_deadzone=0.00)"},
        {"negative ports clamped",
         "[input]\nports = -1\n",
         {},
         [](GameConfig&) {},
         "[config] warning: input.ports = -1 is out of range [0, 4]; clamping to 0\n",
         nullptr},
        {"ports as a whole float",
         "[input]\nports = 2.0\n",
         {},
         [](GameConfig& c) { c.ports = 2; },
         "",
         "profile: enhanced (input_latching=on, high_resolution=on, widescreen=on, full_height=on, hud_relocation=on, "
         "extended_aim=on, ports=2)"},
        {"ports as a boolean", "[input]\nports = true\n", {}, [](GameConfig& c) { c.ports = 1; }, "", nullptr},
        {"integers beyond 32 bits clamp with their full value",
         "[input]\npad_start_port = 9223372036854775807\nports = -9.223372036854775808e18\n",
         {},
         [](GameConfig& c) { c.pad_start_port = 3; },
         "[config] warning: input.pad_start_port = 9223372036854775807 is out of range [0, 3]; clamping to 3\n"
         "[config] warning: input.ports = -9223372036854775808 is out of range [0, 4]; clamping to 0\n",
         nullptr},
        {"profile name is case-sensitive",
         "[profile]\nactive = \"Vanilla\"\n",
         {},
         [](GameConfig&) {},
         "[config] warning: profile.active = \"Vanilla\" is not one of vanilla|enhanced|custom; using the default "
         "(enhanced)\n",
         default_summary.c_str()},
        {"profile that is not a string",
         "[profile]\nactive = 3\n",
         {},
         [](GameConfig&) {},
         "[config] warning: profile.active is not a string; using the default (enhanced)\n",
         nullptr},
        {"mouse mode name is case-sensitive",
         "[input]\nmouse_mode = \"Velocity\"\n",
         {},
         [](GameConfig&) {},
         "[config] warning: input.mouse_mode = \"Velocity\" is not one of positional|velocity; using positional\n",
         nullptr},
        {"mouse mode that is not a string",
         "[input]\nmouse_mode = 1\n",
         {},
         [](GameConfig&) {},
         "[config] warning: input.mouse_mode is not a string; using positional\n",
         nullptr},
        {"unknown keys reported once",
         "foo = 1\n[profile]\nx = 2\n[input]\nzz = 3\n",
         {},
         [](GameConfig&) {},
         "[config] warning: unknown key(s) in {path}: foo, profile.x, input.zz (ignored)\n",
         nullptr},
        {"unknown keys: tables in order, keys in byte order, nested tables by name",
         "zeta = 1\nAlpha = 2\n"
         "[input]\nb = 1\nB = 2\na = 3\nports = 2\n[input.extra]\nk = 1\n"
         "[tuning]\nspeed = 1\n[enhancements]\nfast = true\n[profile]\nactive = \"vanilla\"\nname = \"x\"\n[other]\n",
         {},
         [](GameConfig& c) {
             // The unknown-key warning lists top-level keys first, sorted by byte ("Alpha" before
             // "other" before "zeta"). Then come each known table's unknown keys in the order
             // profile, enhancements, tuning, input. A nested table such as input.extra counts as
             // a single unknown key.
             c.profile = ConfigProfile::Vanilla;
             c.ports = 2;
         },
         "[config] warning: unknown key(s) in {path}: Alpha, other, zeta, profile.name, enhancements.fast, "
         "tuning.speed, input.B, input.a, input.b, input.extra (ignored)\n",
         nullptr},
        {"warnings in reading order, unknown keys and --profile last",
         "oops = 1\n[input]\nports = 9\nmouse_mode = \"x\"\nstick_deadzone = -1\n[tuning]\nrcp_frame_ms = \"slow\"\n"
         "[profile]\nactive = \"x\"\n",
         {"--profile", "fast"},
         [](GameConfig& c) {
             // ports = 9 clamps to 4 and stick_deadzone = -1 clamps to 0, while the other bad
             // values keep their defaults. Within [input] the warnings follow a fixed key order,
             // not the file's order.
             c.ports = 4;
             c.stick_deadzone = 0.0;
         },
         "[config] warning: profile.active = \"x\" is not one of vanilla|enhanced|custom; using the default "
         "(enhanced)\n"
         "[config] warning: tuning.rcp_frame_ms = \"slow\" is not a number; using the default 0 (the built-in "
         "timing)\n"
         "[config] warning: input.stick_deadzone = -1 is out of range [0, 0.9]; clamping to 0\n"
         "[config] warning: input.mouse_mode = \"x\" is not one of positional|velocity; using positional\n"
         "[config] warning: input.ports = 9 is out of range [0, 4]; clamping to 4\n"
         "[config] warning: unknown key(s) in {path}: oops (ignored)\n"
         "[config] warning: --profile 'fast' is not one of vanilla|enhanced|custom; ignoring\n",
         nullptr},
        {"syntax error resets everything",
         "[input]\nstick_curve = 2.0\nports = \n",
         {},
         [](GameConfig&) {},
         "[config] warning: failed to parse {path}: {description} -- using built-in defaults (enhanced)\n",
         default_summary.c_str()},
        {"a key given twice is a parse error; --profile still applies",
         "[input]\nports = 1\nports = 2\n",
         {"--profile", "custom"},
         [](GameConfig& c) { c.profile = ConfigProfile::Custom; },
         "[config] warning: failed to parse {path}: {description} -- using built-in defaults (enhanced)\n",
         "profile: custom"},
        {"--profile overrides the file",
         "[profile]\nactive = \"enhanced\"\n",
         {"--profile", "vanilla"},
         [](GameConfig& c) { c.profile = ConfigProfile::Vanilla; },
         "",
         "profile: vanilla"},
        {"an invalid --profile is shown with its control characters and stray bytes escaped",
         "",
         {"--profile", "fa\x1b[2Jst\n\xc2\x9b\xff\xc3\xa9"},
         [](GameConfig&) {},
         "[config] warning: --profile 'fa\\x1B[2Jst\\n\\u009B\\xFF\xc3\xa9' is not one of vanilla|enhanced|custom; "
         "ignoring\n",
         nullptr},
        {"an invalid --profile keeps the file's profile",
         "[profile]\nactive = \"custom\"\n",
         {"--profile", "fast"},
         [](GameConfig& c) { c.profile = ConfigProfile::Custom; },
         "[config] warning: --profile 'fast' is not one of vanilla|enhanced|custom; ignoring\n",
         "profile: custom"},
    };

    // Each failing case is reported under its name through the trace set inside expect_file_cases.
    expect_file_cases(cases);
}

// Values the program cannot use keep the default, and the warning says which
// key, what was read and what is used instead: silently, a NaN sensitivity
// pins every stick at full tilt and a NaN deadzone kills the stick.
TEST_F(config, config_nan_infinities_and_wrong_types_warn_and_use_the_default) {
    // These cases show that the "not a table" warnings for known names also follow the fixed order
    // profile, enhancements, tuning, input, whatever order the file uses.
    const FileCase cases[] = {
        {"NaN and infinities in clamped reals",
         "[input]\nstick_deadzone = nan\nstick_curve = inf\nstick_sensitivity = nan\nmouse_sensitivity = -inf\n",
         {},
         [](GameConfig&) {},
         "[config] warning: input.stick_deadzone = nan is out of range [0, 0.9]; using the default 0.15\n"
         "[config] warning: input.stick_curve = inf is out of range [0.25, 4]; using the default 1\n"
         "[config] warning: input.stick_sensitivity = nan is out of range [0.1, 3]; using the default 1\n"
         "[config] warning: input.mouse_sensitivity = -inf is out of range [0.05, 20]; using the default 1\n",
         default_summary.c_str()},
        {"rcp_frame_ms NaN", "[tuning]\nrcp_frame_ms = nan\n", {}, [](GameConfig&) {},
         "[config] warning: tuning.rcp_frame_ms = nan is not a finite number; using the default 0 (the built-in "
         "timing)\n",
         default_summary.c_str()},
        {"rcp_frame_ms +infinity", "[tuning]\nrcp_frame_ms = +inf\n", {}, [](GameConfig&) {},
         "[config] warning: tuning.rcp_frame_ms = inf is not a finite number; using the default 0 (the built-in "
         "timing)\n",
         nullptr},
        {"rcp_frame_ms -infinity", "[tuning]\nrcp_frame_ms = -inf\n", {}, [](GameConfig&) {},
         "[config] warning: tuning.rcp_frame_ms = -inf is not a finite number; using the default 0 (the built-in "
         "timing)\n",
         nullptr},
        {"negative rcp_frame_ms", "[tuning]\nrcp_frame_ms = -5.0\n", {}, [](GameConfig&) {},
         "[config] warning: tuning.rcp_frame_ms = -5.0 is negative; using the default 0 (the built-in timing)\n",
         default_summary.c_str()},
        // One frame a second at most: beyond it the game looks stopped, and
        // 1e308 would be summed up in 300 digits.
        {"rcp_frame_ms just above its bound", "[tuning]\nrcp_frame_ms = 1000.5\n", {}, [](GameConfig&) {},
         "[config] warning: tuning.rcp_frame_ms = 1000.5 is above the largest budget, 1000; using the default 0 (the "
         "built-in timing)\n",
         default_summary.c_str()},
        {"rcp_frame_ms a hundred seconds", "[tuning]\nrcp_frame_ms = 100000\n", {}, [](GameConfig&) {},
         "[config] warning: tuning.rcp_frame_ms = 100000 is above the largest budget, 1000; using the default 0 (the "
         "built-in timing)\n",
         default_summary.c_str()},
        {"rcp_frame_ms near the largest double", "[tuning]\nrcp_frame_ms = 1e308\n", {}, [](GameConfig&) {},
         "[config] warning: tuning.rcp_frame_ms = 1e+308 is above the largest budget, 1000; using the default 0 (the "
         "built-in timing)\n",
         default_summary.c_str()},
        {"switches of the wrong type",
         "[enhancements]\ninput_latching = \"yes\"\nfull_height = 3\nwidescreen = 1.0\nhud_relocation = [true]\n"
         "[input]\nmouse_aim = \"off\"\nmouse_invert_y = 1979-05-27\n",
         {},
         [](GameConfig&) {},
         "[config] warning: enhancements.input_latching = \"yes\" is not true or false; using the default false\n"
         "[config] warning: enhancements.widescreen = 1.0 is not true or false; using the default false\n"
         "[config] warning: enhancements.full_height = 3 is not true or false; using the default false\n"
         "[config] warning: enhancements.hud_relocation = [...] is not true or false; using the default false\n"
         "[config] warning: input.mouse_aim = \"off\" is not true or false; using the default true\n"
         "[config] warning: input.mouse_invert_y = 1979-05-27 is not true or false; using the default false\n",
         nullptr},
        {"reals of the wrong type, and integers a double cannot hold",
         "[tuning]\nrcp_frame_ms = \"slow\"\n"
         "[input]\nstick_curve = 9007199254740993\nstick_sensitivity = \"2\"\nmouse_sensitivity = true\n",
         {},
         [](GameConfig&) {},
         "[config] warning: tuning.rcp_frame_ms = \"slow\" is not a number; using the default 0 (the built-in "
         "timing)\n"
         "[config] warning: input.stick_curve = 9007199254740993 cannot be held exactly; using the default 1\n"
         "[config] warning: input.stick_sensitivity = \"2\" is not a number; using the default 1\n"
         "[config] warning: input.mouse_sensitivity = true is not a number; using the default 1\n",
         default_summary.c_str()},
        {"whole numbers of the wrong type or not whole",
         "[input]\npad_start_port = 9.3e18\nports = 2.5\n", {}, [](GameConfig&) {},
         "[config] warning: input.pad_start_port = 9.3e+18 is not a whole number; using the default 0\n"
         "[config] warning: input.ports = 2.5 is not a whole number; using the default 0\n",
         nullptr},
        {"whole numbers NaN and strings", "[input]\npad_start_port = \"1\"\nports = nan\n", {}, [](GameConfig&) {},
         "[config] warning: input.pad_start_port = \"1\" is not a whole number; using the default 0\n"
         "[config] warning: input.ports = nan is not a whole number; using the default 0\n",
         nullptr},
        {"known names that are not tables",
         "profile = \"custom\"\ninput = 3\ntuning = [1]\nenhancements = true\n",
         {},
         [](GameConfig&) {},
         "[config] warning: profile = \"custom\" is not a table; its settings keep their defaults\n"
         "[config] warning: enhancements = true is not a table; its settings keep their defaults\n"
         "[config] warning: tuning = [...] is not a table; its settings keep their defaults\n"
         "[config] warning: input = 3 is not a table; its settings keep their defaults\n",
         default_summary.c_str()},
        {"a bad value beside good ones spoils only itself",
         "[profile]\nactive = \"custom\"\n[enhancements]\nwidescreen = true\nfull_height = \"yes\"\n"
         "[input]\nstick_deadzone = 0.3\nstick_sensitivity = nan\n",
         {},
         [](GameConfig& c) {
             // The bad full_height and the NaN sensitivity fall back on their own, while their
             // valid neighbours in the same tables are still applied.
             c.profile = ConfigProfile::Custom;
             c.enhancements.widescreen = true;
             c.stick_deadzone = 0.3;
         },
         "[config] warning: enhancements.full_height = \"yes\" is not true or false; using the default false\n"
         "[config] warning: input.stick_sensitivity = nan is out of range [0.1, 3]; using the default 1\n",
         "profile: custom (widescreen=on, stick_deadzone=0.30)"},
    };
    // Runs these cases through the same loop and checks as the previous test.
    expect_file_cases(cases);
}

TEST_F(config, config_profiles_resolve_to_their_switches) {
    struct ProfileCase {
        const char* name;
        ConfigProfile profile;
        bool file_switches; // every [enhancements] switch as stored
        EnhancementFlags expected;
        const char* summary;
    };
    const ProfileCase cases[] = {
        {"enhanced ignores the file's switches",
         ConfigProfile::Enhanced,
         false,
         {true, true, true, true, true, true, false},
         default_summary.c_str()},
        {"enhanced never turns on high_framerate",
         ConfigProfile::Enhanced,
         true,
         {true, true, true, true, true, true, false},
         default_summary.c_str()},
        {"vanilla turns everything off", ConfigProfile::Vanilla, true, {}, "profile: vanilla"},
        {"custom takes the file's switches",
         ConfigProfile::Custom,
         true,
         {true, true, true, true, true, true, true},
         "profile: custom (input_latching=on, high_resolution=on, widescreen=on, full_height=on, hud_relocation=on, "
         "extended_aim=on, high_framerate=on)"},
        {"custom with nothing on", ConfigProfile::Custom, false, {}, "profile: custom"},
        {"an unknown value is vanilla", static_cast<ConfigProfile>(7), true, {}, "profile: vanilla"},
    };
    // Turns the seven switches into a seven-character string such as "1111110", so a failure shows
    // which switch differs.
    const auto bits = [](const EnhancementFlags& f) {
        return std::string{f.input_latching ? '1' : '0', f.high_resolution ? '1' : '0', f.widescreen ? '1' : '0',
                           f.full_height ? '1' : '0',    f.hud_relocation ? '1' : '0',  f.extended_aim ? '1' : '0',
                           f.high_framerate ? '1' : '0'};
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The config is built directly, not read from a file, so only resolve_profile and
        // describe_config are exercised here.
        GameConfig config = promised_defaults();
        config.profile = c.profile;
        const bool on = c.file_switches;
        // All stored switches get the same value, so each case shows whether resolution ignores,
        // clears or keeps them.
        config.enhancements = {on, on, on, on, on, on, on};
        EXPECT_EQ(bits(cvrecomp::resolve_profile(config)), bits(c.expected));
        // The summary reflects the resolved switches: enhanced lists its six, never
        // high_framerate, and vanilla lists none.
        EXPECT_EQ(cvrecomp::describe_config(config), c.summary);
    }
}

TEST_F(config, config_and_profile_options_scanning) {
    struct OptionCase {
        std::vector<std::string> args; // "{dir}": the test's folder
        std::int32_t ports;            // tells which file was read
        ConfigProfile profile;
        const char* warnings;
    };
    // These cases check that a later option wins over an earlier one and that --config with no
    // value or an empty value keeps the earlier choice. They also cover the "--config=" and
    // "--profile=" forms, that option names are case-sensitive, and that unrelated arguments are
    // skipped.
    const OptionCase cases[] = {
        {{}, 3, ConfigProfile::Custom, ""},
        {{"--config", "a.toml"}, 1, ConfigProfile::Enhanced, ""},
        {{"--config", "{dir}/b.toml"}, 2, ConfigProfile::Enhanced, ""},
        {{"--config", "a.toml", "--config", "b.toml"}, 2, ConfigProfile::Enhanced, ""},
        {{"--config"}, 3, ConfigProfile::Custom, ""},
        {{"--config", "a.toml", "--config"}, 1, ConfigProfile::Enhanced, ""},
        {{"--config", "a.toml", "--config", ""}, 1, ConfigProfile::Enhanced, ""}, // an empty value is none
        {{"--config=a.toml"}, 1, ConfigProfile::Enhanced, ""},
        {{"--config=a.toml", "--profile=vanilla"}, 1, ConfigProfile::Vanilla, ""},
        {{"--CONFIG", "a.toml"}, 3, ConfigProfile::Custom, ""},
        {{"--profile", "vanilla"}, 3, ConfigProfile::Vanilla, ""},
        {{"--profile", "vanilla", "--profile", "enhanced"}, 3, ConfigProfile::Enhanced, ""},
        {{"--rom", "x.z64", "--profile", "vanilla", "tail"}, 3, ConfigProfile::Vanilla, ""},
        {{"x", "--profile"}, 3, ConfigProfile::Custom, ""},
        {{"--profile", ""}, 3, ConfigProfile::Custom, ""},
        {{"--profile", "a.toml", "--config", "a.toml"},
         1,
         ConfigProfile::Enhanced,
         "[config] warning: --profile 'a.toml' is not one of vanilla|enhanced|custom; ignoring\n"},
        // A value never begins with '-': "--config" after "--profile" is an
        // option in its own right, and --profile has no value (which the
        // command line's own warning says).
        {{"--profile", "--config", "b.toml"}, 2, ConfigProfile::Enhanced, ""},
    };

    fs::create_directories(data);
    // Each file sets its own ports value (3 in the data folder, 1 in a.toml, 2 in b.toml), so the
    // loaded ports tell which file was read.
    write_file(data / "config.toml", "[profile]\nactive = \"custom\"\n[input]\nports = 3\n");
    write_file(dir / "a.toml", "[input]\nports = 1\n");
    write_file(dir / "b.toml", "[input]\nports = 2\n");
    // Relative "--config" paths are relative to the current folder.
    const fs::path previous = fs::current_path();
    // Relative paths such as "a.toml" are resolved from the current folder, so the test moves into
    // its own folder first.
    fs::current_path(dir);
    for (const OptionCase& c : cases) {
        std::vector<std::string> args;
        std::string joined;
        for (const std::string& arg : c.args) {
            args.push_back(replace_all(arg, "{dir}", dir.string()));
            // The trace shows the arguments before "{dir}" is substituted, so the message names
            // the case and not a temporary path.
            joined += " '" + arg + "'";
        }
        SCOPED_TRACE("args:" + joined);
        const Loaded loaded = load(args);
        EXPECT_EQ(loaded.config.ports, c.ports);
        EXPECT_EQ(loaded.config.profile, c.profile);
        // Warnings are compared exactly because no case here expects a parser description.
        EXPECT_EQ(loaded.warnings, c.warnings);
    }
    // The loop uses only EXPECT checks, so this restore is reached even when a case fails.
    fs::current_path(previous);
}

TEST_F(config, config_missing_file_is_written_with_the_defaults) {
    // The fixture's folder is fresh, so this start must create the data folder as well as the
    // file.
    ASSERT_FALSE(fs::exists(data));
    const fs::path path = data / "config.toml";

    const Loaded first = load({});
    EXPECT_EQ(first.warnings, "");
    EXPECT_EQ(differences(first.config, promised_defaults()), "");
    EXPECT_EQ(cvrecomp::describe_config(first.config), default_summary);
    // The first start writes the default file as well as returning the defaults.
    ASSERT_TRUE(fs::is_regular_file(path));
    const std::string written = read_file(path);
    // The written file is checked for '\r', so a carriage return anywhere in it fails the test.
    EXPECT_EQ(written.find('\r'), std::string::npos) << "line ends are LF only";
    // The header comment line identifies the file as the program's own template.
    EXPECT_NE(written.find("# Corvane Recompiled configuration."), std::string::npos);

    // The second start reads the file just written instead of creating it.
    const Loaded second = load({});
    EXPECT_EQ(second.warnings, "") << "the written file reads back without a warning or an unknown key";
    EXPECT_EQ(differences(second.config, promised_defaults()), "");
    EXPECT_EQ(read_file(path), written) << "an existing file is never rewritten";

    // "--profile" applies to a file just written, and folders on the way to a
    // "--config" path are made.
    const fs::path nested = dir / "a" / "b" / "mine.toml";
    // A --config path whose folders do not yet exist: the start creates them, writes the same
    // template there, and then applies --profile on top.
    const Loaded created = load({"--config", nested.string(), "--profile", "vanilla"});
    EXPECT_EQ(created.warnings, "");
    EXPECT_EQ(created.config.profile, ConfigProfile::Vanilla);
    EXPECT_EQ(read_file(nested), written);
}

TEST_F(config, config_file_that_cannot_be_made_or_read_gives_defaults_and_a_warning) {
    // Folder permissions do not stop root, under which CI runs: a regular file
    // on the way, or a folder in the file's place, fails for every user.
    fs::create_directories(data);
    // A regular file named "plain" makes any path beneath it impossible to create, whatever the
    // user's permissions.
    write_file(dir / "plain", "not a folder");
    const fs::path blocked = dir / "plain" / "config.toml";
    const Loaded uncreatable = load({"--config", blocked.string(), "--profile", "custom"});
    // Only the creation warning is printed, and the loaded config is still the defaults with
    // --profile applied.
    EXPECT_EQ(uncreatable.warnings,
              "[config] warning: could not create default config file at " + blocked.string() + "\n");
    GameConfig expected = promised_defaults();
    expected.profile = ConfigProfile::Custom;
    EXPECT_EQ(differences(uncreatable.config, expected), "");

    const fs::path folder = dir / "folder.toml";
    fs::create_directories(folder);
    // This file in the default location holds ports = 2. Comparing with promised_defaults (ports
    // 0) proves the start did not fall back to it.
    write_file(data / "config.toml", "[input]\nports = 2\n"); // must not be read instead
    const Loaded unreadable = load({"--config", folder.string()});
    const std::string expected_warning = "[config] warning: failed to parse " + folder.string() +
                                         ": {description} -- using built-in defaults (enhanced)\n";
    // A folder cannot be read as a file, so the result is the same parse-failure warning a syntax
    // error gives.
    EXPECT_TRUE(warnings_match(expected_warning, unreadable.warnings)) << unreadable.warnings;
    EXPECT_EQ(differences(unreadable.config, promised_defaults()), "");
    // Nothing was written into the folder that stood in the file's place.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(config, config_default_file_read_by_python_gives_the_built_in_defaults) {
    const Loaded loaded = load({});
    // Later checks read the default file, so the start that writes it must succeed with no
    // warnings.
    ASSERT_EQ(loaded.warnings, "");
    const fs::path path = data / "config.toml";
    ASSERT_TRUE(fs::is_regular_file(path));

    // The script's stderr is merged into the pipe, so a Python error appears in the failure
    // message.
    const std::string command =
        "python3 '" + (fixtures / "check_defaults.py").string() + "' '" + path.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    // pclose returns the script's exit status; 0 means it ran and exited cleanly.
    ASSERT_EQ(pclose(pipe), 0) << output;

    std::map<std::string, std::string> parsed;
    std::istringstream lines(output);
    // Each output line is "key=value". The split is at the first '=', so the value keeps any later
    // '=' characters.
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        ASSERT_NE(equals, std::string::npos) << line;
        parsed[line.substr(0, equals)] = line.substr(equals + 1);
    }

    // These are the values from GameConfig's own initialisers, so the file is checked against what
    // the program actually uses by default.
    const GameConfig defaults;
    const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    const std::map<std::string, std::string> exact = {
        {"profile.active", "enhanced"},
        {"enhancements.input_latching", flag(defaults.enhancements.input_latching)},
        {"enhancements.high_resolution", flag(defaults.enhancements.high_resolution)},
        {"enhancements.widescreen", flag(defaults.enhancements.widescreen)},
        {"enhancements.full_height", flag(defaults.enhancements.full_height)},
        {"enhancements.hud_relocation", flag(defaults.enhancements.hud_relocation)},
        {"enhancements.extended_aim", flag(defaults.enhancements.extended_aim)},
        {"enhancements.high_framerate", flag(defaults.enhancements.high_framerate)},
        {"input.mouse_aim", flag(defaults.mouse_aim)},
        {"input.mouse_mode", "positional"},
        {"input.mouse_invert_y", flag(defaults.mouse_invert_y)},
        {"input.pad_start_port", std::to_string(defaults.pad_start_port)},
        {"input.ports", std::to_string(defaults.ports)},
    };
    // The exact map writes these two enums out as "enhanced" and "positional", so the test stops
    // if the built-in values differ.
    ASSERT_EQ(defaults.profile, ConfigProfile::Enhanced);
    ASSERT_EQ(defaults.mouse_mode, MouseMode::Positional);
    const std::map<std::string, double> reals = {
        {"tuning.rcp_frame_ms", defaults.rcp_frame_ms},
        {"input.stick_deadzone", defaults.stick_deadzone},
        {"input.stick_curve", defaults.stick_curve},
        {"input.stick_sensitivity", defaults.stick_sensitivity},
        {"input.mouse_sensitivity", defaults.mouse_sensitivity},
    };

    // The count check means the file holds no keys beyond the known ones, and none twice under
    // different spellings.
    EXPECT_EQ(parsed.size(), exact.size() + reals.size()) << "the file holds exactly the known keys:\n" << output;
    for (const auto& [key, value] : exact) {
        ASSERT_TRUE(parsed.count(key)) << key << " missing:\n" << output;
        EXPECT_EQ(parsed[key], value) << key;
    }
    for (const auto& [key, value] : reals) {
        ASSERT_TRUE(parsed.count(key)) << key << " missing:\n" << output;
        const std::string& text = parsed[key];
        // A '.' in the written text, as in "0.0" rather than "0", means Python reads each real
        // setting as a float and not an integer.
        EXPECT_NE(text.find('.'), std::string::npos) << key << " = " << text << " is written as a float";
        // strtod must give back the built-in double exactly, so the written text loses no
        // precision.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << key << " = " << text;
    }
}

// --- A first start that dies while it writes config.toml --------------------

// A first start on `folder`, as main makes it: load_config with no options.
GameConfig first_start(const fs::path& folder) {
    const char* argv[] = {"CorvaneRecompiled"};
    // With argc of 1 there are no options, so the file used is config.toml under `folder`.
    return cvrecomp::load_config(1, argv, folder);
}

// Forks a child of this (single-threaded) test process that runs `body` and
// ends without running anything of the parent's; it dies with the parent.
template <typename Body> pid_t run_in_child(Body body) {
    // Flushes every stdio stream first, so output still in a buffer is written once by the parent
    // and not copied into the child.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // If the test process dies, the kernel kills the child too, so a child looping over first
        // starts cannot outlive it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        body();
        // _exit skips atexit handlers, static destructors and stdio flushing, so the child never
        // runs the parent's cleanup or test reporting.
        _exit(0);
    }
    // The parent gets the child's pid, or -1 if fork failed, which callers check with ASSERT_GT.
    return pid;
}

// What a start left: "absent", "whole" (the template, byte for byte) or
// "cut at N bytes".
std::string left_behind(const fs::path& path, const std::string& whole) {
    if (!fs::exists(path)) return "absent";
    const std::string text = read_file(path);
    // Any text that differs from the template is reported as "cut", with its size to show how far
    // the write got.
    return text == whole ? "whole" : "cut at " + std::to_string(text.size()) + " bytes";
}

// Records, once per test, the template a successful first start writes, so later checks can tell a
// whole file from a cut one.
class config_written_whole : public config {
protected:
    void SetUp() override {
        config::SetUp();
        // A separate "reference" folder keeps this start's files out of the folders the tests
        // inspect.
        first_start(dir / "reference");
        whole = read_file(dir / "reference" / "config.toml");
        // A template over 1000 bytes gives the cut test many distinct bytes to stop at.
        ASSERT_GT(whole.size(), 1000u);
    }

    // The start after the one that died: the template in full, no warning,
    // and no side file left beside it.
    void expect_next_start_writes_the_template(const fs::path& folder) const {
        // The next start must print nothing: a leftover file must neither warn nor be taken for a
        // user's file.
        testing::internal::CaptureStderr();
        const GameConfig next = first_start(folder);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(differences(next, promised_defaults()), "");
        // The folder ends up holding the whole template, whether the start wrote it now or found
        // it whole already.
        EXPECT_EQ(left_behind(folder / "config.toml", whole), "whole");
        std::vector<std::string> entries;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            entries.push_back(entry.path().filename().string());
        }
        // The only entry allowed is config.toml, so any side file a killed start left behind must
        // be gone after the next start.
        EXPECT_EQ(entries, std::vector<std::string>{"config.toml"});
    }

    std::string whole;
};

// The process dies at a chosen byte of the write, deterministically: its
// file-size limit is set to that byte and SIGXFSZ is left at its default, so
// the write that reaches the limit ends the process on the spot, nothing
// cleaned up, as a kill at that moment would. Every such start leaves no
// config.toml or the whole template, never a cut file (an empty one parses),
// and the next start writes the template in full.
TEST_F(config_written_whole, config_written_whole_when_a_first_start_dies_at_any_byte_of_the_write) {
    // The cuts cover the first bytes, the middle and the last byte, plus one every 97 bytes from
    // byte 37. For a 3000-byte template that adds 31 more cut points.
    std::vector<std::size_t> cuts{0, 1, 2, whole.size() / 2, whole.size() - 1};
    for (std::size_t cut = 37; cut < whole.size(); cut += 97) cuts.push_back(cut);
    for (const std::size_t cut : cuts) {
        SCOPED_TRACE("died at byte " + std::to_string(cut) + " of " + std::to_string(whole.size()));
        const fs::path folder = dir / ("cut_" + std::to_string(cut));
        const pid_t child = run_in_child([&] {
            // SIGXFSZ's default action ends the process, so the write that reaches the limit kills
            // the child instead of returning an error.
            signal(SIGXFSZ, SIG_DFL);
            const rlimit no_core{0, 0};
            // A core limit of 0 keeps the dying child from dumping core files.
            setrlimit(RLIMIT_CORE, &no_core);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            // Only the soft limit moves to `cut`, so any write that would take a file past `cut`
            // bytes raises SIGXFSZ. A cut of 0 stops the very first byte.
            limit.rlim_cur = cut;
            // Exit code 3 marks a limit that could not be set. That is a normal exit, not a
            // signal, so the assert below fails instead of passing vacuously.
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
            first_start(folder);
        });
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The child must have died from SIGXFSZ. A child that ran to _exit(0) never reached the
        // limit and proves nothing.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
            << "the start did not die in its write (status " << status << ")";
        // rfind("cut", 0) is 0 only when the result begins with "cut", so this fails only for a
        // partial file and allows "absent" or "whole".
        EXPECT_NE(left_behind(folder / "config.toml", whole).rfind("cut", 0), 0u)
            << left_behind(folder / "config.toml", whole);
        // Recovery is checked in the same folder where the start died.
        expect_next_start_writes_the_template(folder);
    }
}

// SIGKILL at random moments: a child makes first starts one after another,
// each on a fresh folder, and is killed after a random delay; whatever step
// of a start (the folder, the side file, its sync, the rename) the kill
// meets, every folder holds no config.toml or the whole template. The
// delays only spread the kills: the verdict is the files alone.
TEST_F(config_written_whole, config_written_whole_when_a_first_start_is_killed_at_random_moments) {
    std::random_device seed_source;
    // The seed is printed in the trace so a failing run's delays can be replayed.
    const unsigned seed = seed_source();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Delays from 0 to 20 ms, so kills land at different steps of different starts.
    std::uniform_int_distribution<int> delay_us(0, 20000);
    for (int round = 0; round < 25; ++round) {
        const fs::path round_folder = dir / ("round_" + std::to_string(round));
        // The parent creates the round folder before forking, so listing it works even if the
        // child is killed before its first start.
        fs::create_directories(round_folder);
        const pid_t child = run_in_child([&] {
            // The child never ends on its own: each start gets a fresh numbered folder until the
            // kill arrives.
            for (int start = 0;; ++start) first_start(round_folder / std::to_string(start));
        });
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        // SIGKILL cannot be caught, so the start in progress gets no chance to clean up.
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The child must have died from the kill and not from an error of its own.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // Every start folder is checked, including those whose starts finished and the one the
        // kill interrupted, which may hold nothing yet.
        for (const fs::directory_entry& entry : fs::directory_iterator(round_folder)) {
            SCOPED_TRACE(entry.path().string());
            // As in the cut test, a config.toml must be absent or whole, never partial.
            EXPECT_NE(left_behind(entry.path() / "config.toml", whole).rfind("cut", 0), 0u)
                << left_behind(entry.path() / "config.toml", whole);
            // Finished folders already hold the template, so the next start must leave them as
            // they are. The interrupted folder must end up whole, with no side file left beside
            // it.
            expect_next_start_writes_the_template(entry.path());
        }
    }
}

} // namespace
