#pragma once
// How the OS layer's graphics settings become the renderer's: the two
// numberings of the graphics API, the user-configuration fields a
// GraphicsConfig decides, the steps of a settings change, and the scale the
// renderer reports. Pure, so they can be checked without a device.

#include "sorvath/renderer_context.h"

#include "app/user_configuration.h"

#include <cstdint>

namespace cvrecomp::renderer {

// The renderer's API for the OS layer's number 0..3; Automatic for others.
Plix::UserConfiguration::GraphicsAPI renderer_graphics_api(std::int32_t os_api);
// The OS layer's number of a renderer API 0..3; -1 for others.
std::int32_t os_graphics_api(Plix::UserConfiguration::GraphicsAPI api);

// Writes the fields `config` decides: resolution and its multipliers, both
// aspect settings, antialiasing, refresh rate and its target, colour format,
// and displayBuffering 1. The developer byte, the window mode and the API
// are the constructor's alone, applied once.
void apply_graphics_config_to_user_config(Plix::UserConfiguration& user, const sorvath::GraphicsConfig& config);

// The renderer operations a settings change calls, in the order it calls
// them.
class ConfigTarget {
public:
    virtual ~ConfigTarget() = default;
    virtual void set_full_screen(bool full_screen) = 0;
    virtual Plix::UserConfiguration& user_config() = 0;
    virtual void update_user_config(bool discard_targets) = 0;
    virtual void update_multisampling() = 0;
};

// update_config's rule: false and no call when the developer byte and the
// ten options are all equal; otherwise full screen first when the window
// mode changed, then `next` applied and published, multisampling rebuilt
// when antialiasing changed, and true.
bool update_graphics_config(ConfigTarget& target, const sorvath::GraphicsConfig& applied,
                            const sorvath::GraphicsConfig& next);

// The internal resolution over the console's 240 lines: the multiplier when
// "Manual", the whole number of 240-line steps that covers the swap chain
// (at least 1; 1 without a swap chain) for "WindowIntegerScale", else 1.
float resolution_scale(const Plix::UserConfiguration& user, std::uint32_t swap_chain_height);

} // namespace cvrecomp::renderer
