#pragma once
// The game's renderer binding as the game program reaches it: the settings
// main hands over once before the runtime starts, and the aim services the
// input module reads.

#include <cstdint>

namespace cvrecomp::renderer {

// The game's aim words as the binding last captured them from guest memory,
// at the completion of a graphics task; all 0 before the first capture.
struct AimStateSnapshot {
    std::int32_t aim_x = 0;        // the first player's reticle, in rail units
    std::int32_t aim_y = 0;
    std::int32_t aim_update = 0;   // changes while the game updates its aim
    std::int32_t current_mode = 0; // 0x8019CF84 while the game steers its reticle
};

// How far the reticle may travel from the centre.
struct AimRails {
    std::int32_t horizontal = 128;
    std::int32_t vertical = 84;
    std::int32_t extra_horizontal = 0; // horizontal - 128
};

// The configured budget of one RCP graphics task, in milliseconds; 0 keeps
// the built-in budget.
void set_rcp_frame_ms(double milliseconds);
// With full height on, a 320 x 200 picture is handled as 320 x 240.
void set_full_height(bool on);
// The two switches of the HUD relocation pass.
void set_hud_flags(bool hud_relocation, bool full_height);
void set_extended_aim(bool horizontal, bool vertical);

// Callable from any thread; never fails.
AimStateSnapshot get_aim_state_snapshot();
// The window's width / height, from the event pass; values not above 0 are
// ignored.
void set_window_aspect_ratio(double width_over_height);
// Horizontal: 128, or with horizontal extended aim on, HUD relocation
// available and a window aspect ratio known, floor(aspect / (4/3) x 128)
// within [128, 256]. Vertical: 100 with vertical extended aim on, else 84.
AimRails get_aim_rails();

} // namespace cvrecomp::renderer
