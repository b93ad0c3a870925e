// What main hands out before the runtime starts: the profile's switches as
// graphics settings, renderer-binding switches and input settings, and the
// microcode chosen for each signal-processor task.

#include "config.h"
#include "renderer_binding.h"
#include "rsp_microcode.h"
#include "startup_settings.h"

#include "sorvath/events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

namespace {

using cvrecomp::EnhancementFlags;

// Rows name the switches that are on, in the config file's words.
EnhancementFlags flags_from(const std::string& on) {
    // Matches by substring, so order and separators in the row text do not matter, and an empty
    // string turns every switch off.
    EnhancementFlags flags;
    flags.input_latching = on.find("input_latching") != std::string::npos;
    flags.high_resolution = on.find("high_resolution") != std::string::npos;
    flags.widescreen = on.find("widescreen") != std::string::npos;
    flags.full_height = on.find("full_height") != std::string::npos;
    flags.hud_relocation = on.find("hud_relocation") != std::string::npos;
    flags.extended_aim = on.find("extended_aim") != std::string::npos;
    flags.high_framerate = on.find("high_framerate") != std::string::npos;
    return flags;
}

// The graphics settings a user expects from each switch: a window-sized
// resolution multiple (2), the wider picture (aspect 1 = expand), the HUD
// pushed out with it (extended aspect 2 = expand, only with both), and the
// display's refresh rate (1).
struct GraphicsRow {
    const char* on;
    std::int32_t resolution, aspect, extended_aspect, refresh_rate;
};
// The "hud_relocation" row alone yields extended aspect 0, so the HUD option needs widescreen as
// well. The input_latching/full_height/extended_aim row shows switches that leave all four
// graphics options at 0.
constexpr GraphicsRow graphics_rows[] = {
    {"", 0, 0, 0, 0},
    {"high_resolution", 2, 0, 0, 0},
    {"widescreen", 0, 1, 0, 0},
    {"hud_relocation", 0, 0, 0, 0},
    {"widescreen hud_relocation", 0, 1, 2, 0},
    {"high_framerate", 0, 0, 0, 1},
    {"input_latching full_height extended_aim", 0, 0, 0, 0},
    {"input_latching high_resolution widescreen full_height hud_relocation extended_aim high_framerate", 2, 1, 2, 1},
};

// For each row, the expected config is a default GraphicsConfig with only the four options set
// from the row and the downsample multiplier forced to 1.
TEST(program_mapping, switches_to_graphics_config) {
    for (const GraphicsRow& row : graphics_rows) {
        sorvath::GraphicsConfig expected;
        expected.resolution_option = row.resolution;
        expected.aspect_option = row.aspect;
        expected.extended_aspect_option = row.extended_aspect;
        expected.refresh_rate_option = row.refresh_rate;
        // The result must carry downsample multiplier 1 whatever switches are on; the whole-struct
        // comparison below enforces it.
        expected.downsample_multiplier = 1;
        const sorvath::GraphicsConfig got = cvrecomp::graphics_config(flags_from(row.on), 0);
        // Field-by-field checks come first so that a failure names the option that differs;
        // operator== then covers every other field.
        EXPECT_EQ(got.resolution_option, row.resolution) << "on: " << row.on;
        EXPECT_EQ(got.aspect_option, row.aspect) << "on: " << row.on;
        EXPECT_EQ(got.extended_aspect_option, row.extended_aspect) << "on: " << row.on;
        EXPECT_EQ(got.refresh_rate_option, row.refresh_rate) << "on: " << row.on;
        // Developer mode, window mode, API, MSAA, colour format and the
        // refresh target stay at their defaults.
        EXPECT_TRUE(got == expected) << "on: " << row.on;
    }
}

// The profiles end to end: enhanced turns on everything but the frame rate.
TEST(program_mapping, profiles_to_graphics_config) {
    cvrecomp::GameConfig config;
    // Only the Custom profile follows these switches, giving aspect 1 and refresh 1. Vanilla
    // yields all zeros and Enhanced yields 2, 1, 2, 0 in spite of them.
    config.enhancements = flags_from("high_framerate widescreen");
    struct Row {
        cvrecomp::ConfigProfile profile;
        std::int32_t resolution, aspect, extended_aspect, refresh_rate;
    };
    const Row rows[] = {
        {cvrecomp::ConfigProfile::Vanilla, 0, 0, 0, 0},
        {cvrecomp::ConfigProfile::Enhanced, 2, 1, 2, 0},
        {cvrecomp::ConfigProfile::Custom, 0, 1, 0, 1},
    };
    for (const Row& row : rows) {
        config.profile = row.profile;
        const sorvath::GraphicsConfig got = cvrecomp::graphics_config(cvrecomp::resolve_profile(config), 0);
        // Both arrays hold the same four options in the same order, so std::equal compares them
        // pairwise and fails on any one mismatch.
        const std::int32_t fields[] = {got.resolution_option, got.aspect_option, got.extended_aspect_option,
                                       got.refresh_rate_option};
        const std::int32_t wanted[] = {row.resolution, row.aspect, row.extended_aspect, row.refresh_rate};
        EXPECT_TRUE(std::equal(std::begin(fields), std::end(fields), std::begin(wanted)))
            << "profile " << static_cast<int>(row.profile);
    }
}

// Wider aim needs the wide picture with the HUD out of the way; taller aim
// needs the full-height picture.
struct BindingRow {
    const char* on;
    bool full_height, hud_relocation, horizontal_aim, vertical_aim;
};
// full_height and hud_relocation pass through as they are. Horizontal aim needs extended_aim,
// widescreen and hud_relocation together, and vertical aim needs extended_aim and full_height; the
// full_height row without extended_aim gets neither.
constexpr BindingRow binding_rows[] = {
    {"", false, false, false, false},
    {"extended_aim", false, false, false, false},
    {"extended_aim widescreen", false, false, false, false},
    {"extended_aim hud_relocation", false, true, false, false},
    {"extended_aim widescreen hud_relocation", false, true, true, false},
    {"widescreen hud_relocation full_height", true, true, false, false},
    {"extended_aim full_height", true, false, false, true},
    {"extended_aim widescreen hud_relocation full_height", true, true, true, true},
};

TEST(program_mapping, switches_to_renderer_binding) {
    cvrecomp::GameConfig config;
    // A value that is not a default, copied straight into the binding settings, so the exact
    // double comparison below holds.
    config.rcp_frame_ms = 16.5;
    for (const BindingRow& row : binding_rows) {
        const cvrecomp::RendererBindingSettings got = cvrecomp::renderer_binding_settings(config, flags_from(row.on));
        EXPECT_EQ(got.rcp_frame_ms, 16.5) << "on: " << row.on;
        EXPECT_EQ(got.full_height, row.full_height) << "on: " << row.on;
        EXPECT_EQ(got.hud_relocation, row.hud_relocation) << "on: " << row.on;
        // hud_full_height is expected to equal full_height in every row.
        EXPECT_EQ(got.hud_full_height, row.full_height) << "on: " << row.on;
        EXPECT_EQ(got.horizontal_aim, row.horizontal_aim) << "on: " << row.on;
        EXPECT_EQ(got.vertical_aim, row.vertical_aim) << "on: " << row.on;
    }
}

// Handed to the binding, the switches show in its aim rails: a 16:9 window
// widens the horizontal rail to floor(16/9 / (4/3) x 128) = 170.
TEST(program_mapping, binding_receives_the_aim_switches) {
    // Window aspect is renderer state that outlasts this call: 16/9 ÷ 4/3 = 4/3, and 4/3 × 128 =
    // 170.67, floored to 170.
    cvrecomp::renderer::set_window_aspect_ratio(16.0 / 9.0);
    cvrecomp::GameConfig config;
    cvrecomp::apply_renderer_binding_settings(
        cvrecomp::renderer_binding_settings(config, flags_from("extended_aim widescreen hud_relocation full_height")));
    EXPECT_EQ(cvrecomp::renderer::get_aim_rails().horizontal, 170);
    EXPECT_EQ(cvrecomp::renderer::get_aim_rails().vertical, 100);

    // The window stays 16:9, yet with every switch off the rails go back to 128 and 84: the
    // switches, not the window shape, decide the widening.
    cvrecomp::apply_renderer_binding_settings(cvrecomp::renderer_binding_settings(config, flags_from("")));
    EXPECT_EQ(cvrecomp::renderer::get_aim_rails().horizontal, 128);
    EXPECT_EQ(cvrecomp::renderer::get_aim_rails().vertical, 84);
}

TEST(program_mapping, input_section_to_input_settings) {
    cvrecomp::GameConfig config;
    config.stick_deadzone = 0.25;
    config.stick_curve = 2.0;
    config.stick_sensitivity = 1.5;
    config.mouse_aim = false;
    config.mouse_sensitivity = 7.0;
    config.mouse_mode = cvrecomp::MouseMode::Velocity;
    config.mouse_invert_y = true;
    config.pad_start_port = 2;
    config.ports = 3;

    // The third argument becomes forced_port_count unchanged (4 here, 0 below); input_latching
    // comes from the switch, not from the config.
    const cvrecomp::input::InputSettings got = cvrecomp::input_settings(config, flags_from("input_latching"), 4);
    EXPECT_FLOAT_EQ(got.stick_deadzone, 0.25f);
    EXPECT_FLOAT_EQ(got.stick_curve, 2.0f);
    EXPECT_FLOAT_EQ(got.stick_sensitivity, 1.5f);
    EXPECT_FALSE(got.mouse_aim);
    EXPECT_FLOAT_EQ(got.mouse_sensitivity, 7.0f);
    // positional is derived from mouse_mode: Velocity gives false here, Positional gives true
    // below.
    EXPECT_FALSE(got.positional);
    EXPECT_TRUE(got.mouse_invert_y);
    EXPECT_TRUE(got.input_latching);
    EXPECT_EQ(got.pad_start_port, 2);
    EXPECT_EQ(got.ports, 3);
    EXPECT_EQ(got.forced_port_count, 4);

    // Only mouse_mode changes; the rest of the config carries over from the first call.
    config.mouse_mode = cvrecomp::MouseMode::Positional;
    const cvrecomp::input::InputSettings positional = cvrecomp::input_settings(config, flags_from(""), 0);
    EXPECT_TRUE(positional.positional);
    EXPECT_FALSE(positional.input_latching);
    EXPECT_EQ(positional.forced_port_count, 0);
}

// --- Signal-processor microcode ---------------------------------------------

constexpr std::int32_t audio_ran = 0x41;
// Returns a value distinct from 1, the exit reason of the microcode chosen when a type is skipped,
// so a row can tell which function the lookup handed out.
std::int32_t audio_microcode(std::uint8_t*, std::uint32_t) { return audio_ran; }

std::string report_for(std::uint32_t type) {
    // The exact standard-error text expected on the first request for a skipped type, trailing
    // newline included.
    return "No RSP microcode registered for task type " + std::to_string(type) + "; skipping these tasks\n";
}

struct MicrocodeRow {
    std::uint32_t type;
    bool audio_translated;
    std::int32_t exit_reason; // of the microcode chosen
    bool reported;            // on the first request only
};
// Type 2 gets the audio microcode only when one was given; otherwise it behaves like the other
// reported types. Types 8 and 0xFFFFFFFF get the skip microcode silently.
constexpr MicrocodeRow microcode_rows[] = {
    {2, true, audio_ran, false},  {2, false, 1, true}, // no audio microcode: the task completes at once, said once
    {0, true, 1, true},           {1, true, 1, true},  {3, true, 1, true},
    {7, false, 1, true},          {8, true, 1, false}, // beyond the reported types
    {0xFFFFFFFF, true, 1, false},
};

TEST(program_mapping, task_types_to_microcode) {
    for (const MicrocodeRow& row : microcode_rows) {
        // A new lookup per row, so request 0 is always the first request for that row's type.
        cvrecomp::RspMicrocodeLookup lookup(row.audio_translated ? audio_microcode : nullptr);
        OSTask task{};
        task.type = row.type;
        // Three requests per type show that the report comes once while the same microcode keeps
        // being returned.
        for (int request = 0; request < 3; ++request) {
            ::testing::internal::CaptureStderr();
            sorvath::RspUcodeFunc* microcode = lookup.lookup(&task);
            const std::string said = ::testing::internal::GetCapturedStderr();
            // The lookup is expected to return a function for every type, even unknown ones, so
            // calling it below is always valid.
            ASSERT_NE(microcode, nullptr) << "type " << row.type;
            EXPECT_EQ(microcode(nullptr, 0), row.exit_reason) << "type " << row.type;
            EXPECT_EQ(said, row.reported && request == 0 ? report_for(row.type) : "")
                << "type " << row.type << ", request " << request;
        }
    }
}

// One report per type, whichever types come between.
TEST(program_mapping, each_skipped_type_is_reported_once) {
    // One lookup serves the whole sequence: 3, 5 and 6 are reported once each, in order of first
    // appearance. Type 2 is not reported because audio microcode was given.
    cvrecomp::RspMicrocodeLookup lookup(audio_microcode);
    std::string said;
    for (std::uint32_t type : {3u, 5u, 3u, 2u, 5u, 6u, 3u}) {
        OSTask task{};
        task.type = type;
        ::testing::internal::CaptureStderr();
        lookup.lookup(&task);
        said += ::testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(said, report_for(3) + report_for(5) + report_for(6));
}

} // namespace
