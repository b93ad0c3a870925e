/*
 * Turns the OS layer's graphics settings into the renderer's user configuration and maps
 * graphics-API numbers between the two sides. Each API table is indexed by one side's number and
 * holds the other side's value. apply_graphics_config_to_user_config maps each option number to a
 * renderer enum and falls back to a default for any number it does not know.
 * update_graphics_config drives a ConfigTarget in a fixed order: full screen, then the new
 * settings, then multisampling. resolution_scale reads the chosen resolution back as a multiple of
 * the console's 240 lines.
 */
#include "plix_config.h"

#include <algorithm>
#include <array>

namespace cvrecomp::renderer {

namespace {

using API = Plix::UserConfiguration::GraphicsAPI;
using Plix::UserConfiguration;

// Indexed by the OS layer's number. renderer_graphics_api rejects anything outside 0..3 before the
// lookup and returns Automatic for it.
constexpr std::array<API, 4> renderer_of_os{API::Automatic, API::D3D12, API::Vulkan, API::Metal};
// Indexed by the renderer enum's underlying value, so its order follows that enum rather than the
// OS layer's numbering.
constexpr std::array<std::int32_t, 4> os_of_renderer{sorvath::graphics_api::d3d12, sorvath::graphics_api::vulkan,
                                                     sorvath::graphics_api::metal, sorvath::graphics_api::automatic};

constexpr std::uint32_t native_lines = 240;

} // namespace

API renderer_graphics_api(std::int32_t os_api) {
    if (os_api < 0 || os_api >= static_cast<std::int32_t>(renderer_of_os.size())) return API::Automatic;
    return renderer_of_os[static_cast<std::size_t>(os_api)];
}

std::int32_t os_graphics_api(API api) {
    // The unsigned cast turns any negative underlying value into a huge index, so this one bound
    // check covers both ends and yields -1.
    const auto index = static_cast<std::uint32_t>(api);
    if (index >= os_of_renderer.size()) return -1;
    return os_of_renderer[index];
}

void apply_graphics_config_to_user_config(UserConfiguration& user, const sorvath::GraphicsConfig& config) {
    // Any multiplier below 2, including 0 and negatives, becomes 1, so neither product below drops
    // under 1x.
    const std::int32_t downsample = config.downsample_multiplier >= 2 ? config.downsample_multiplier : 1;
    switch (config.resolution_option) {
    case 0:
        user.resolution = UserConfiguration::Resolution::Manual;
        user.resolutionMultiplier = downsample;
        user.downsampleMultiplier = static_cast<std::uint32_t>(downsample);
        break;
    case 1:
        user.resolution = UserConfiguration::Resolution::Manual;
        // For example, downsample 2 gives resolutionMultiplier 4 and downsampleMultiplier 2.
        user.resolutionMultiplier = 2.0 * downsample;
        user.downsampleMultiplier = static_cast<std::uint32_t>(downsample);
        break;
    default:
        // Any other option scales to the window: downsampling resets to 1, and
        // resolutionMultiplier keeps whatever value it had.
        user.resolution = UserConfiguration::Resolution::WindowIntegerScale;
        user.downsampleMultiplier = 1;
        break;
    }

    switch (config.extended_aspect_option) {
    case 1:
        user.extAspectRatio = UserConfiguration::AspectRatio::Manual;
        user.extAspectTarget = 16.0 / 9.0;
        break;
    case 2:
        user.extAspectRatio = UserConfiguration::AspectRatio::Expand;
        break;
    default:
        user.extAspectRatio = UserConfiguration::AspectRatio::Original;
        break;
    }

    // Options 1 and 2 are cast straight to the enum, so they depend on the renderer's enum using
    // those numbers; anything else is Original.
    user.aspectRatio = config.aspect_option == 1 || config.aspect_option == 2
                           ? static_cast<UserConfiguration::AspectRatio>(config.aspect_option)
                           : UserConfiguration::AspectRatio::Original;
    // Options 1..3 are cast straight through in the same way; any other value means no
    // antialiasing.
    user.antialiasing = config.msaa_option >= 1 && config.msaa_option <= 3
                            ? static_cast<UserConfiguration::Antialiasing>(config.msaa_option)
                            : UserConfiguration::Antialiasing::None;
    user.refreshRate = config.refresh_rate_option == 1 || config.refresh_rate_option == 2
                           ? static_cast<UserConfiguration::RefreshRate>(config.refresh_rate_option)
                           : UserConfiguration::RefreshRate::Original;
    user.refreshRateTarget = static_cast<std::uint32_t>(config.refresh_rate_target);

    switch (config.color_format_option) {
    case 1:
        user.internalColorFormat = UserConfiguration::InternalColorFormat::High;
        break;
    case 2:
        user.internalColorFormat = UserConfiguration::InternalColorFormat::Standard;
        break;
    default:
        user.internalColorFormat = UserConfiguration::InternalColorFormat::Automatic;
        break;
    }
    // Set on every call, whatever the config holds.
    user.displayBuffering = 1;
}

bool update_graphics_config(ConfigTarget& target, const sorvath::GraphicsConfig& applied,
                            const sorvath::GraphicsConfig& next) {
    // The record's own comparison covers exactly the developer byte and the
    // ten options.
    if (applied == next) return false;
    // Full screen switches only on a change, and before the new settings are published.
    if (applied.window_mode != next.window_mode) target.set_full_screen(next.window_mode == 1);
    apply_graphics_config_to_user_config(target.user_config(), next);
    target.update_user_config(true);
    // The rebuild comes after publishing and runs only when the MSAA option itself changed.
    if (applied.msaa_option != next.msaa_option) target.update_multisampling();
    return true;
}

float resolution_scale(const UserConfiguration& user, std::uint32_t swap_chain_height) {
    switch (user.resolution) {
    case UserConfiguration::Resolution::Manual:
        return static_cast<float>(user.resolutionMultiplier);
    case UserConfiguration::Resolution::WindowIntegerScale:
        if (swap_chain_height == 0) return 1.0f;
        // Rounds up to whole 240-line steps. A 1080-line swap chain gives (1080 + 239) / 240 = 5,
        // and a 720-line one gives exactly 3.
        return std::max(1.0f, static_cast<float>((swap_chain_height + native_lines - 1) / native_lines));
    default:
        return 1.0f;
    }
}

} // namespace cvrecomp::renderer
