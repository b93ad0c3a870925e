// The renderer context's settings rules without a device: both numberings of
// the graphics API, the user-configuration fields each GraphicsConfig option
// decides, the steps of a settings change and their order, and the scale the
// context reports.

#include "plix_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace cvrecomp::renderer;
using API = Plix::UserConfiguration::GraphicsAPI;
using User = Plix::UserConfiguration;

// Each row checks both directions: an OS-side number to the renderer's enum, and that enum back to
// the same number.
TEST(plix_context_api_maps, os_to_renderer_and_back) {
    struct Row {
        std::int32_t os;
        API renderer;
    };
    // Automatic, Direct3D 12, Vulkan, Metal.
    const Row rows[] = {{0, API::Automatic}, {1, API::D3D12}, {2, API::Vulkan}, {3, API::Metal}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.os);
        EXPECT_EQ(renderer_graphics_api(row.os), row.renderer);
        EXPECT_EQ(os_graphics_api(row.renderer), row.os);
    }
    // The two numberings differ: OS number 1 is D3D12, whose renderer value is 0.
    EXPECT_EQ(static_cast<std::uint32_t>(renderer_graphics_api(1)), 0u);
    // Renderer value 3 maps back to OS number 0, the number that row 0 pairs with Automatic.
    EXPECT_EQ(os_graphics_api(static_cast<API>(3)), 0);
    // OS numbers outside 0 to 3, on either side, fall back to Automatic.
    EXPECT_EQ(renderer_graphics_api(-1), API::Automatic);
    EXPECT_EQ(renderer_graphics_api(4), API::Automatic);
    // A renderer value outside the four maps to -1 rather than to a fallback, so the two
    // directions are not mirror images on bad input.
    EXPECT_EQ(os_graphics_api(static_cast<API>(4)), -1);
}

// A user configuration whose every field differs from what any option
// writes, so a field written by mistake, or left unwritten, shows.
User marked_user() {
    User user;
    user.graphicsAPI = API::D3D12;
    user.resolution = User::Resolution::Original;
    user.displayBuffering = 5;
    user.antialiasing = User::Antialiasing::MSAA8X;
    // 7.5 is a multiplier no option produces, so the cases that keep the multiplier (resolution 2
    // and -1) can show it survived.
    user.resolutionMultiplier = 7.5;
    user.downsampleMultiplier = 9;
    user.aspectRatio = User::AspectRatio::Manual;
    user.aspectTarget = 1.25;
    user.extAspectRatio = User::AspectRatio::Manual;
    user.extAspectTarget = 2.5;
    user.refreshRate = User::RefreshRate::Manual;
    user.refreshRateTarget = 77;
    user.internalColorFormat = User::InternalColorFormat::Standard;
    user.developerMode = true;
    return user;
}

// What an all-zero GraphicsConfig writes over marked_user.
User zero_config_result() {
    // Starting from the marked values keeps the marks on graphicsAPI, aspectTarget,
    // extAspectTarget and developerMode, the fields an all-zero record leaves alone.
    User user = marked_user();
    user.resolution = User::Resolution::Manual;
    // Downsample 0 ends as multiplier 1.0 and downsample 1, the same as an explicit downsample of
    // 1 (see that case below).
    user.resolutionMultiplier = 1.0;
    user.downsampleMultiplier = 1;
    user.extAspectRatio = User::AspectRatio::Original;
    user.aspectRatio = User::AspectRatio::Original;
    user.antialiasing = User::Antialiasing::None;
    user.refreshRate = User::RefreshRate::Original;
    user.refreshRateTarget = 0;
    user.internalColorFormat = User::InternalColorFormat::Automatic;
    user.displayBuffering = 1;
    return user;
}

// option edits a zero GraphicsConfig; expected edits zero_config_result only in the fields where
// that option's outcome differs from the all-zero one.
struct ApplyCase {
    const char* name;
    std::function<void(sorvath::GraphicsConfig&)> option;
    std::function<void(User&)> expected;
};

TEST(plix_context_apply_config, each_option_writes_its_fields) {
    using R = User::Resolution;
    using A = User::AspectRatio;
    using AA = User::Antialiasing;
    using F = User::RefreshRate;
    using C = User::InternalColorFormat;
    // Option values 3 (and 4 or -1 for antialiasing) fall outside the known choices and give the
    // all-zero result for that field.
    const ApplyCase cases[] = {
        {"all zero", [](auto&) {}, [](User&) {}},
        {"resolution 0, downsample 3", [](auto& c) { c.downsample_multiplier = 3; },
         [](User& u) {
             // Resolution 0 makes the multiplier equal to the downsample: downsample 3 gives 3.0.
             u.resolutionMultiplier = 3.0;
             u.downsampleMultiplier = 3;
         }},
        {"resolution 0, downsample 1", [](auto& c) { c.downsample_multiplier = 1; }, [](User&) {}},
        {"resolution 1, downsample 1",
         [](auto& c) {
             c.resolution_option = 1;
             c.downsample_multiplier = 1;
         },
         [](User& u) { u.resolutionMultiplier = 2.0; }},
        {"resolution 1, downsample 2",
         [](auto& c) {
             c.resolution_option = 1;
             c.downsample_multiplier = 2;
         },
         [](User& u) {
             // Resolution 1 doubles the downsample: 2 gives 4.0, and 1 gives 2.0 in the case
             // above.
             u.resolutionMultiplier = 4.0;
             u.downsampleMultiplier = 2;
         }},
        {"resolution 2 keeps the multiplier",
         [](auto& c) {
             c.resolution_option = 2;
             c.downsample_multiplier = 4;
         },
         [](User& u) {
             // Window-scaled mode leaves the multiplier at its marked 7.5 and writes downsample 1
             // even though 4 was asked.
             u.resolution = R::WindowIntegerScale;
             u.resolutionMultiplier = 7.5;
             u.downsampleMultiplier = 1;
         }},
        {"resolution -1", [](auto& c) { c.resolution_option = -1; },
         [](User& u) {
             // -1 lands on WindowIntegerScale as well, just as 2 does.
             u.resolution = R::WindowIntegerScale;
             u.resolutionMultiplier = 7.5;
         }},
        {"extended aspect 1", [](auto& c) { c.extended_aspect_option = 1; },
         [](User& u) {
             u.extAspectRatio = A::Manual;
             // 1.7777777777777777 is 16/9 as a double, so the test compares it exactly.
             u.extAspectTarget = 1.7777777777777777;
         }},
        {"extended aspect 2", [](auto& c) { c.extended_aspect_option = 2; },
         [](User& u) { u.extAspectRatio = A::Expand; }},
        {"extended aspect 3", [](auto& c) { c.extended_aspect_option = 3; }, [](User&) {}},
        {"aspect 1", [](auto& c) { c.aspect_option = 1; }, [](User& u) { u.aspectRatio = A::Expand; }},
        {"aspect 2", [](auto& c) { c.aspect_option = 2; }, [](User& u) { u.aspectRatio = A::Manual; }},
        {"aspect 3", [](auto& c) { c.aspect_option = 3; }, [](User&) {}},
        {"antialiasing 1", [](auto& c) { c.msaa_option = 1; }, [](User& u) { u.antialiasing = AA::MSAA2X; }},
        {"antialiasing 2", [](auto& c) { c.msaa_option = 2; }, [](User& u) { u.antialiasing = AA::MSAA4X; }},
        {"antialiasing 3", [](auto& c) { c.msaa_option = 3; }, [](User& u) { u.antialiasing = AA::MSAA8X; }},
        {"antialiasing 4", [](auto& c) { c.msaa_option = 4; }, [](User&) {}},
        {"antialiasing -1", [](auto& c) { c.msaa_option = -1; }, [](User&) {}},
        {"refresh rate 1", [](auto& c) { c.refresh_rate_option = 1; }, [](User& u) { u.refreshRate = F::Display; }},
        {"refresh rate 2", [](auto& c) { c.refresh_rate_option = 2; }, [](User& u) { u.refreshRate = F::Manual; }},
        {"refresh rate 3", [](auto& c) { c.refresh_rate_option = 3; }, [](User&) {}},
        {"refresh rate target", [](auto& c) { c.refresh_rate_target = 144; },
         [](User& u) { u.refreshRateTarget = 144; }},
        {"colour format 1", [](auto& c) { c.color_format_option = 1; },
         [](User& u) { u.internalColorFormat = C::High; }},
        {"colour format 2", [](auto& c) { c.color_format_option = 2; },
         [](User& u) { u.internalColorFormat = C::Standard; }},
        {"colour format 3", [](auto& c) { c.color_format_option = 3; }, [](User&) {}},
        // The constructor's alone: none of them touches the configuration.
        {"developer byte, window mode, API",
         [](auto& c) {
             c.developer_mode = false;
             c.window_mode = 1;
             c.graphics_api = 2;
         },
         [](User&) {}},
    };
    // Each row gets a fresh zero config and a fresh marked user, so no option leaks into the next
    // row.
    for (const ApplyCase& row : cases) {
        SCOPED_TRACE(row.name);
        sorvath::GraphicsConfig config;
        row.option(config);
        User user = marked_user();
        apply_graphics_config_to_user_config(user, config);
        User expected = zero_config_result();
        row.expected(expected);
        EXPECT_EQ(user, expected);
        // The two doubles are also compared on their own, so a mismatch makes gtest print the
        // field's values.
        EXPECT_EQ(user.resolutionMultiplier, expected.resolutionMultiplier);
        EXPECT_EQ(user.extAspectTarget, expected.extAspectTarget);
    }
}

// Writes down each call with what the configuration held at that moment.
class RecordingTarget final : public ConfigTarget {
public:
    void set_full_screen(bool full_screen) override {
        calls.push_back(std::string("full screen ") + (full_screen ? "on" : "off"));
    }
    // Each hand-out is logged, so the recorded order shows whether the configuration is taken
    // before or after the other calls.
    User& user_config() override {
        calls.push_back("configuration");
        return user;
    }
    void update_user_config(bool discard_targets) override {
        calls.push_back(std::string("publish") + (discard_targets ? ", discarding targets" : ""));
    }
    void update_multisampling() override {
        // The count is read from the user configuration at call time: msaa_option 2 gives MSAA4X
        // and "multisampling 4", which proves the antialiasing field was written before this call.
        calls.push_back("multisampling " + std::to_string(Plix::msaaSampleCount(user)));
    }

    // Starts as marked_user so it can be compared with marked_user after
    // apply_graphics_config_to_user_config.
    User user = marked_user();
    std::vector<std::string> calls;
};

struct UpdateCase {
    const char* name;
    std::function<void(sorvath::GraphicsConfig&)> change;
    std::vector<std::string> calls;
};

TEST(plix_context_update_config, returns_whether_anything_changed_and_calls_in_order) {
    // Every change makes these two calls: it takes the configuration, then publishes it with
    // targets discarded.
    const std::vector<std::string> apply{"configuration", "publish, discarding targets"};
    // Joins before, middle and after into one expected call list.
    auto with = [](std::vector<std::string> before, const std::vector<std::string>& middle,
                   std::vector<std::string> after) {
        before.insert(before.end(), middle.begin(), middle.end());
        before.insert(before.end(), after.begin(), after.end());
        return before;
    };
    // A full-screen call always comes before the apply pair and multisampling after it; window
    // mode 1 turns full screen on, and any other new value such as 2 turns it off.
    const UpdateCase cases[] = {
        {"identical", [](auto&) {}, {}},
        {"developer byte only", [](auto& c) { c.developer_mode = true; }, apply},
        {"graphics API only", [](auto& c) { c.graphics_api = 2; }, apply},
        {"resolution only", [](auto& c) { c.resolution_option = 2; }, apply},
        {"window mode to full screen", [](auto& c) { c.window_mode = 1; }, with({"full screen on"}, apply, {})},
        {"window mode to another value", [](auto& c) { c.window_mode = 2; }, with({"full screen off"}, apply, {})},
        {"antialiasing", [](auto& c) { c.msaa_option = 2; }, with({}, apply, {"multisampling 4"})},
        {"window mode and antialiasing",
         [](auto& c) {
             c.window_mode = 1;
             c.msaa_option = 3;
         },
         with({"full screen on"}, apply, {"multisampling 8"})},
    };
    // The baseline is non-zero (resolution 1, downsample 2), so each row differs from it only in
    // the fields its change sets.
    sorvath::GraphicsConfig applied;
    applied.resolution_option = 1;
    applied.downsample_multiplier = 2;
    for (const UpdateCase& row : cases) {
        SCOPED_TRACE(row.name);
        sorvath::GraphicsConfig next = applied;
        row.change(next);
        RecordingTarget target;
        // The result is true exactly when some call was made, so an identical record reports no
        // change and makes no calls.
        EXPECT_EQ(update_graphics_config(target, applied, next), !row.calls.empty());
        EXPECT_EQ(target.calls, row.calls);
        User expected = marked_user();
        // Every field the record decides is applied again, changed or not.
        if (!row.calls.empty()) apply_graphics_config_to_user_config(expected, next);
        // With no change the user stays marked, so nothing was written behind the recorded calls.
        EXPECT_EQ(target.user, expected);
    }
}

TEST(plix_context_resolution_scale, by_resolution_mode_and_swap_chain_height) {
    struct Row {
        User::Resolution resolution;
        double multiplier;
        std::uint32_t height;
        float scale;
    };
    // Window-scaled: ceil(height/240), but at least 1, whatever the multiplier: 720 gives 3, 721
    // gives 4, 241 gives 2, and 240, 100 and 0 give 1. Manual: the multiplier at any height.
    // Original: 1 even with multiplier 4.
    const Row rows[] = {
        {User::Resolution::WindowIntegerScale, 2.0, 720, 3.0f},
        {User::Resolution::WindowIntegerScale, 2.0, 721, 4.0f},
        {User::Resolution::WindowIntegerScale, 2.0, 100, 1.0f},
        {User::Resolution::WindowIntegerScale, 2.0, 240, 1.0f},
        {User::Resolution::WindowIntegerScale, 2.0, 241, 2.0f},
        {User::Resolution::WindowIntegerScale, 2.0, 0, 1.0f},
        {User::Resolution::Manual, 2.5, 720, 2.5f},
        {User::Resolution::Manual, 4.0, 0, 4.0f},
        {User::Resolution::Original, 4.0, 720, 1.0f},
    };
    for (const Row& row : rows) {
        // The trace names the mode by its integer value along with the height.
        SCOPED_TRACE(testing::Message() << static_cast<int>(row.resolution) << " " << row.height);
        User user;
        user.resolution = row.resolution;
        user.resolutionMultiplier = row.multiplier;
        EXPECT_EQ(resolution_scale(user, row.height), row.scale);
    }
}

} // namespace
