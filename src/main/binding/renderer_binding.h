#pragma once
// The game's renderer binding as the game program reaches it: the settings
// main hands over once before the runtime starts, the aim services the input
// module reads, and the hooks that patched places of the game's code call.
// Every value here is shared between threads without a lock: a reader may see
// a slightly stale one.

#include <cstdint>
#include <optional>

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
// the built-in budget. Read once, at the first task completion (rcp_timing.h).
void set_rcp_frame_ms(double milliseconds);
// CV_RCP_FRAME_MS as the program has checked it (0 to largest_rcp_frame_ms),
// in place of the configured budget; 0 turns the pacing off. None keeps the
// configured budget. Read at the same moment.
void set_rcp_frame_ms_override(std::optional<double> milliseconds);
// With full height on, a 320 x 200 picture is handled as 320 x 240.
void set_full_height(bool on);
// The two switches of the HUD relocation pass.
void set_hud_flags(bool hud_relocation, bool full_height);
struct HudFlags {
    bool relocation = false;
    bool full_height = false;
};
HudFlags get_hud_flags();
void set_extended_aim(bool horizontal, bool vertical);
// Whether the HUD relocation pass can run at all: true from the start, cleared
// for good when the scratch RDRAM it needs turns out to be in use. Only the
// availability, not the HUD switch, widens the horizontal rail.
void set_hud_relocation_available(bool available);

// Callable from any thread; never fails.
AimStateSnapshot get_aim_state_snapshot();
// Called at each graphics-task completion with the game's aim words.
void store_aim_state_snapshot(const AimStateSnapshot& snapshot);
// The window's width / height, from the event pass; values not above 0 (and
// NaN) are ignored. Starts at 16/9.
void set_window_aspect_ratio(double width_over_height);
// Horizontal: 128, or with horizontal extended aim on and HUD relocation
// available, floor(aspect / (4/3) x 128) within [128, 256]. Vertical: 100
// with vertical extended aim on, else 84.
AimRails get_aim_rails();

// --- Hooks of the game's patched code; a result replaces the game's a1 ---

// A 320 x 200 screen request becomes 240 lines tall with full height on.
std::int32_t full_height_adjust(std::int32_t width, std::int32_t height);
// Around the game's clamp of player `player`'s aim values (0..3): begin
// remembers them, apply writes them back within the wider rails instead.
void extended_aim_begin(std::uint8_t* rdram, std::int32_t player);
void extended_aim_apply(std::uint8_t* rdram);
// Shifts the horizontal screen value `screen_x` right by the extra width when
// `game_value` is one of the reticle's words while the game aims; the next
// extended_aim_widen_limit then widens the right screen limit to match.
std::int32_t extended_aim_widen_value(std::uint8_t* rdram, std::uint32_t game_value, std::int32_t screen_x);
std::int32_t extended_aim_widen_limit(std::int32_t right_limit);

} // namespace cvrecomp::renderer
