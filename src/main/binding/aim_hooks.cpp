// The aim, aspect and full-height switches and the hooks that read them.

#include "renderer_binding.h"

#include "recomp.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace cvrecomp::renderer {

// Each player has one word, 4 bytes apart, so players 0 to 3 span 16 bytes and aim_y_address
// starts right after the last aim_x word.
static constexpr std::uint32_t aim_x_address = 0x8011D4BC; // + 4 x player
static constexpr std::uint32_t aim_y_address = 0x8011D4CC;
// extended_aim_widen_value compares this with the snapshot's current mode, and only widens the
// reticle when they match.
static constexpr std::int32_t aiming_mode = static_cast<std::int32_t>(0x8019CF84);
// The game values whose screen position follows the widened reticle.
static constexpr std::uint32_t reticle_words[] = {0x8019D864, 0x8019D868, 0x8019D86C, 0x8019D870};
static constexpr std::int32_t narrow_rail = 128;
static constexpr std::int32_t widest_rail = 256;
// extended_aim_widen_limit replaces only this right limit, with 2 x rail + 63, which at the narrow
// rail of 128 gives 319 again.
static constexpr std::int32_t narrow_right_limit = 319;

// Set by the main thread, read by game threads, the graphics thread and the
// main thread's mouse aim. The extended-aim fields pair begin with apply on
// the one game thread that clamps aim.
struct AimState {
    std::atomic<bool> full_height{false};
    std::atomic<bool> horizontal_extended_aim{false};
    std::atomic<bool> vertical_extended_aim{false};
    std::atomic<double> window_aspect_ratio{16.0 / 9.0};
    // Cleared only by the scratch-RDRAM check, for good.
    std::atomic<bool> hud_relocation_available{true};
    std::atomic<bool> hud_relocation{false};
    std::atomic<bool> hud_full_height{false};

    std::atomic<std::int32_t> snapshot_aim_x{0};
    std::atomic<std::int32_t> snapshot_aim_y{0};
    std::atomic<std::int32_t> snapshot_aim_update{0};
    std::atomic<std::int32_t> snapshot_mode{0};

    std::atomic<bool> armed{false};
    std::atomic<std::int32_t> armed_player{0};
    std::atomic<std::int32_t> armed_aim_x{0};
    std::atomic<std::int32_t> armed_aim_y{0};
    std::atomic<bool> widened{false};
};
// A single instance shared by every thread. The fields are independent atomics, so a reader can
// see one switch changed and another not yet changed.
static AimState state;

static constexpr auto relaxed = std::memory_order_relaxed;

// Returns a reference into rdram, so callers can both read and write the guest word through it.
static guest_s32& guest_word(std::uint8_t* rdram, std::uint32_t address) {
    return mem_s32(rdram, sign_extend_32(address));
}

// The horizontal rail when horizontal extended aim applies, else 0.
static std::int32_t widened_rail() {
    // The aspect ratio is read first, so a NaN or a non-positive ratio fails the `aspect > 0.0`
    // test and turns the widening off.
    const double aspect = state.window_aspect_ratio.load(relaxed);
    if (!state.horizontal_extended_aim.load(relaxed) || !state.hud_relocation_available.load(relaxed) ||
        !(aspect > 0.0))
        return 0;
    // The rail scales 128 by the aspect ratio over 4:3. At 16:9 it is floor(1.333 x 128) = 170,
    // and at 21:9 it is floor(1.75 x 128) = 224. Ratios of 32:9 and wider clamp to 256, and ratios
    // narrower than 4:3 clamp up to 128.
    const double rail = std::floor(aspect / 1.3333333333333333 * 128.0);
    return static_cast<std::int32_t>(std::clamp(rail, double{narrow_rail}, double{widest_rail}));
}

void set_full_height(bool on) { state.full_height.store(on, relaxed); }

void set_hud_flags(bool hud_relocation, bool full_height) {
    state.hud_relocation.store(hud_relocation, relaxed);
    state.hud_full_height.store(full_height, relaxed);
}

HudFlags get_hud_flags() { return {state.hud_relocation.load(relaxed), state.hud_full_height.load(relaxed)}; }

void set_extended_aim(bool horizontal, bool vertical) {
    state.horizontal_extended_aim.store(horizontal, relaxed);
    state.vertical_extended_aim.store(vertical, relaxed);
}

void set_hud_relocation_available(bool available) { state.hud_relocation_available.store(available, relaxed); }

void set_window_aspect_ratio(double width_over_height) {
    // A non-positive or NaN ratio is ignored, and the last valid ratio stays in effect.
    if (width_over_height > 0.0) state.window_aspect_ratio.store(width_over_height, relaxed);
}

AimStateSnapshot get_aim_state_snapshot() {
    return {state.snapshot_aim_x.load(relaxed), state.snapshot_aim_y.load(relaxed),
            state.snapshot_aim_update.load(relaxed), state.snapshot_mode.load(relaxed)};
}

void store_aim_state_snapshot(const AimStateSnapshot& snapshot) {
    state.snapshot_aim_x.store(snapshot.aim_x, relaxed);
    state.snapshot_aim_y.store(snapshot.aim_y, relaxed);
    state.snapshot_aim_update.store(snapshot.aim_update, relaxed);
    state.snapshot_mode.store(snapshot.current_mode, relaxed);
}

AimRails get_aim_rails() {
    AimRails rails;
    // The max turns the 0 that widened_rail answers when widening is off into the narrow rail of
    // 128.
    rails.horizontal = std::max(widened_rail(), narrow_rail);
    rails.vertical = state.vertical_extended_aim.load(relaxed) ? 100 : 84;
    // This is 42 at 16:9 and 0 whenever the widening is off.
    rails.extra_horizontal = rails.horizontal - narrow_rail;
    return rails;
}

std::int32_t full_height_adjust(std::int32_t width, std::int32_t height) {
    // Only a 320 x 200 frame is stretched, and only to 240; every other height passes through
    // unchanged.
    return state.full_height.load(relaxed) && width == 320 && height == 200 ? 240 : height;
}

void extended_aim_begin(std::uint8_t* rdram, std::int32_t player) {
    // Disarming comes first, so an early return never leaves an earlier capture for
    // extended_aim_apply to write back.
    state.armed.store(false, relaxed);
    const bool wide = widened_rail() > narrow_rail;
    // Players outside 0 to 3 are rejected, because the offset would otherwise index past the four
    // per-player words.
    if (!(wide || state.vertical_extended_aim.load(relaxed)) || player < 0 || player > 3) return;
    const std::uint32_t offset = 4 * static_cast<std::uint32_t>(player);
    state.armed_player.store(player, relaxed);
    state.armed_aim_x.store(guest_word(rdram, aim_x_address + offset), relaxed);
    state.armed_aim_y.store(guest_word(rdram, aim_y_address + offset), relaxed);
    state.armed.store(true, relaxed);
}

void extended_aim_apply(std::uint8_t* rdram) {
    // The exchange consumes the capture, so each begin is applied at most once, and an apply with
    // no begin before it does nothing.
    if (!state.armed.exchange(false, relaxed)) return;
    // The rails are read now rather than at begin, so a switch changed in between decides the
    // clamp.
    const AimRails rails = get_aim_rails();
    const std::uint32_t offset = 4 * static_cast<std::uint32_t>(state.armed_player.load(relaxed));
    // The saved values overwrite whatever the aim words came to hold after begin, clamped to the
    // wider rails. For example, at 16:9 a saved x of 150 stays 150, and a saved x of 200 becomes
    // 170.
    guest_word(rdram, aim_x_address + offset) =
        std::clamp(state.armed_aim_x.load(relaxed), -rails.horizontal, rails.horizontal);
    guest_word(rdram, aim_y_address + offset) =
        std::clamp(state.armed_aim_y.load(relaxed), -rails.vertical, rails.vertical);
}

std::int32_t extended_aim_widen_value(std::uint8_t* rdram, std::uint32_t game_value, std::int32_t screen_x) {
    const std::int32_t rail = widened_rail();
    if (rail == 0) return screen_x;
    const std::int32_t extra = rail - narrow_rail;
    // The extra width is 0 at exactly 4:3, and no shift is applied then.
    if (extra == 0 || state.snapshot_mode.load(relaxed) != aiming_mode) return screen_x;
    for (const std::uint32_t word : reticle_words) {
        // The value is compared with the current contents of each reticle word. A match shifts
        // screen_x right by the extra rail width, which is 42 at 16:9, and marks the shift for
        // extended_aim_widen_limit.
        if (game_value == static_cast<std::uint32_t>(guest_word(rdram, word))) {
            state.widened.store(true, relaxed);
            return screen_x + extra;
        }
    }
    return screen_x;
}

std::int32_t extended_aim_widen_limit(std::int32_t right_limit) {
    // The flag is cleared on every call, so each widened value affects at most the one limit check
    // that follows it.
    const bool widened = state.widened.exchange(false, relaxed);
    if (right_limit != narrow_right_limit || !widened) return right_limit;
    const std::int32_t rail = widened_rail();
    // The rail can be 0 here if the switch was turned off since the value was widened, and then
    // the narrow limit stays. At 16:9 the limit is 2 x 170 + 63 = 403.
    return rail == 0 ? narrow_right_limit : 2 * rail + 63;
}

} // namespace cvrecomp::renderer
