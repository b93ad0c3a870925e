// Until the renderer exists, the binding keeps what it is given and answers
// the aim services from it: the game's aim words are never captured, so the
// snapshot stays at 0, while the rails follow the settings and the window.

#include "renderer_binding.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace cvrecomp::renderer {

// Written by main before the runtime starts and by the event pass; read by
// game threads through the input module.
struct BindingSettings {
    std::atomic<double> rcp_frame_ms{0.0};
    std::atomic<bool> full_height{false};
    std::atomic<bool> hud_relocation{false};
    std::atomic<bool> hud_full_height{false};
    std::atomic<bool> horizontal_extended_aim{false};
    std::atomic<bool> vertical_extended_aim{false};
    std::atomic<double> window_aspect_ratio{0.0};
};
static BindingSettings settings;

void set_rcp_frame_ms(double milliseconds) { settings.rcp_frame_ms = milliseconds; }

void set_full_height(bool on) { settings.full_height = on; }

void set_hud_flags(bool hud_relocation, bool full_height) {
    settings.hud_relocation = hud_relocation;
    settings.hud_full_height = full_height;
}

void set_extended_aim(bool horizontal, bool vertical) {
    settings.horizontal_extended_aim = horizontal;
    settings.vertical_extended_aim = vertical;
}

AimStateSnapshot get_aim_state_snapshot() { return {}; }

void set_window_aspect_ratio(double width_over_height) {
    if (width_over_height > 0.0) settings.window_aspect_ratio = width_over_height;
}

AimRails get_aim_rails() {
    AimRails rails;
    const double aspect = settings.window_aspect_ratio;
    if (settings.horizontal_extended_aim && settings.hud_relocation && aspect > 0.0) {
        const double widened = std::floor(aspect / (4.0 / 3.0) * 128.0);
        rails.horizontal = static_cast<std::int32_t>(std::clamp(widened, 128.0, 256.0));
    }
    rails.vertical = settings.vertical_extended_aim ? 100 : 84;
    rails.extra_horizontal = rails.horizontal - 128;
    return rails;
}

} // namespace cvrecomp::renderer
