// The aim, aspect and full-height switches: the aiming rails, the hooks
// around the game's aim clamp and the reticle's widened screen position.

#include "renderer_binding.h"

#include "recomp.h"

#include "own_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace {

namespace binding = cvrecomp::renderer;

constexpr std::int32_t aiming_mode = static_cast<std::int32_t>(0x8019CF84);

struct GuestWords {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(0x200000);
    std::uint8_t* rdram() { return bytes.data(); }
    guest_s32& word(std::uint32_t address) { return mem_s32(rdram(), sign_extend_32(address)); }
    guest_s32& aim_x(int player) { return word(0x8011D4BC + 4 * player); }
    guest_s32& aim_y(int player) { return word(0x8011D4CC + 4 * player); }
};

// --- The rails ----------------------------------------------------------------

struct RailsCase {
    const char* name;
    bool horizontal_aim;
    bool vertical_aim;
    bool hud_available;
    double aspect_given; // 0 and below, and NaN, keep the previous ratio
    std::int32_t horizontal;
    std::int32_t vertical;
};

// In order: each row starts from the ratio the rows before it left.
constexpr RailsCase rails_cases[] = {
    {"the window starts at 16:9", true, false, true, 0.0, 170, 84},
    {"21:9", true, false, true, 2.3333333333333335, 224, 84},
    {"1920x800 with vertical aim", true, true, true, 1920.0 / 800.0, 230, 100},
    {"4.0 stops at 256", true, false, true, 4.0, 256, 84},
    {"4:3 keeps 128", true, false, true, 4.0 / 3.0, 128, 84},
    {"5:4 never narrows below 128", true, false, true, 5.0 / 4.0, 128, 84},
    {"16:9 again", true, false, true, 16.0 / 9.0, 170, 84},
    {"0 ignored", true, false, true, 0.0, 170, 84},
    {"negative ratio ignored", true, false, true, -5.0, 170, 84},
    {"NaN ratio ignored", true, false, true, std::numeric_limits<double>::quiet_NaN(), 170, 84},
    {"HUD relocation unavailable", true, true, false, 16.0 / 9.0, 128, 100},
    {"horizontal aim off", false, true, true, 16.0 / 9.0, 128, 100},
    {"all off", false, false, true, 16.0 / 9.0, 128, 84},
};

// The ratio lives once per process and starts at 16:9: a process of its own.
TEST(aim_hooks, rails_follow_the_switches_and_the_window) {
    own_process::run([&] {
        // The HUD switch is no part of the rule: only its availability is.
        binding::set_hud_flags(false, false);
        for (const RailsCase& c : rails_cases) {
            binding::set_extended_aim(c.horizontal_aim, c.vertical_aim);
            binding::set_hud_relocation_available(c.hud_available);
            binding::set_window_aspect_ratio(c.aspect_given);
            const binding::AimRails rails = binding::get_aim_rails();
            EXPECT_EQ(rails.horizontal, c.horizontal) << c.name;
            EXPECT_EQ(rails.vertical, c.vertical) << c.name;
            EXPECT_EQ(rails.extra_horizontal, c.horizontal - 128) << c.name;
        }
    });
}

// --- Full height ---------------------------------------------------------------

TEST(aim_hooks, full_height_makes_320x200_240_lines_tall) {
    struct Case {
        bool on;
        std::int32_t width, height, result;
    };
    constexpr Case cases[] = {
        {true, 320, 200, 240}, {true, 320, 240, 240}, {true, 321, 200, 200},
        {true, 640, 200, 200}, {false, 320, 200, 200},
    };
    for (const Case& c : cases) {
        binding::set_full_height(c.on);
        EXPECT_EQ(binding::full_height_adjust(c.width, c.height), c.result)
            << (c.on ? "on " : "off ") << c.width << "x" << c.height;
    }
    binding::set_full_height(false);
}

// --- Around the game's aim clamp -------------------------------------------------

struct ClampCase {
    const char* name;
    bool horizontal_aim, vertical_aim;
    double aspect;
    int player;
    std::int32_t aim_x, aim_y;   // before the game's clamp
    std::int32_t want_x, want_y; // after extended_aim_apply
};

// The game itself clamps to 128 and 84; apply replaces that with the rails
// when begin armed, and leaves the game's clamp otherwise.
constexpr ClampCase clamp_cases[] = {
    {"16:9 widens x", true, false, 16.0 / 9.0, 1, 300, -150, 170, -84},
    {"16:9 with vertical aim", true, true, 16.0 / 9.0, 0, -300, 150, -170, 100},
    {"values inside the rails kept", true, true, 16.0 / 9.0, 3, 150, -90, 150, -90},
    {"4:3 does not arm without vertical aim", true, false, 4.0 / 3.0, 2, 300, 150, 128, 84},
    {"4:3 arms with vertical aim", true, true, 4.0 / 3.0, 2, 300, 150, 128, 100},
    {"player index 4 never arms", true, true, 16.0 / 9.0, 4, 300, 150, 128, 84},
    {"player index -1 never arms", true, true, 16.0 / 9.0, -1, 300, 150, 128, 84},
    {"all off never arms", false, false, 16.0 / 9.0, 0, 300, 150, 128, 84},
};

class AimClamp : public ::testing::Test {
protected:
    void TearDown() override {
        binding::set_extended_aim(false, false);
        binding::set_window_aspect_ratio(16.0 / 9.0);
    }

    // The game's own clamp between the two hooks.
    void game_clamp(int player) {
        guest.aim_x(player) = std::clamp<std::int32_t>(guest.aim_x(player), -128, 128);
        guest.aim_y(player) = std::clamp<std::int32_t>(guest.aim_y(player), -84, 84);
    }

    GuestWords guest;
};

TEST_F(AimClamp, aim_hooks_widen_the_clamp) {
    for (const ClampCase& c : clamp_cases) {
        binding::set_extended_aim(c.horizontal_aim, c.vertical_aim);
        binding::set_window_aspect_ratio(c.aspect);
        const int slot = c.player >= 0 && c.player <= 3 ? c.player : 0;
        guest.aim_x(slot) = c.aim_x;
        guest.aim_y(slot) = c.aim_y;
        binding::extended_aim_begin(guest.rdram(), c.player);
        game_clamp(slot);
        binding::extended_aim_apply(guest.rdram());
        EXPECT_EQ(guest.aim_x(slot), c.want_x) << c.name;
        EXPECT_EQ(guest.aim_y(slot), c.want_y) << c.name;
    }
}

// Apply acts once per begin: a second apply leaves the game's next clamp.
TEST_F(AimClamp, aim_hooks_apply_once_per_begin) {
    binding::set_extended_aim(true, true);
    binding::set_window_aspect_ratio(16.0 / 9.0);
    guest.aim_x(0) = 300;
    binding::extended_aim_begin(guest.rdram(), 0);
    binding::extended_aim_apply(guest.rdram());
    EXPECT_EQ(guest.aim_x(0), 170);
    guest.aim_x(0) = 128;
    binding::extended_aim_apply(guest.rdram());
    EXPECT_EQ(guest.aim_x(0), 128);
}

// --- The reticle's screen position -------------------------------------------------

class ReticleWiden : public ::testing::Test {
protected:
    void SetUp() override {
        binding::set_extended_aim(true, false);
        binding::set_window_aspect_ratio(16.0 / 9.0);
        binding::store_aim_state_snapshot({0, 0, 0, aiming_mode});
        guest.word(0x8019D864) = static_cast<std::int32_t>(0x80201000);
        guest.word(0x8019D868) = static_cast<std::int32_t>(0x80201100);
        guest.word(0x8019D86C) = static_cast<std::int32_t>(0x80201200);
        guest.word(0x8019D870) = static_cast<std::int32_t>(0x80201300);
        (void)binding::extended_aim_widen_limit(0); // no flag left by an earlier case
    }
    void TearDown() override {
        binding::set_extended_aim(false, false);
        binding::set_window_aspect_ratio(16.0 / 9.0);
        binding::store_aim_state_snapshot({});
        (void)binding::extended_aim_widen_limit(0);
    }

    GuestWords guest;
};

TEST_F(ReticleWiden, aim_hooks_widen_value_and_right_limit) {
    struct Case {
        const char* name;
        double aspect;
        std::uint32_t game_value;
        std::int32_t want_value, want_limit;
    };
    constexpr Case cases[] = {
        {"16:9", 16.0 / 9.0, 0x80201000, 142, 403},
        {"21:9, last word", 2.3333333333333335, 0x80201300, 196, 511},
        {"4.0", 4.0, 0x80201100, 228, 575},
        {"other value", 16.0 / 9.0, 0x80201004, 100, 319},
        {"4:3 has no extra", 4.0 / 3.0, 0x80201000, 100, 319},
    };
    for (const Case& c : cases) {
        binding::set_window_aspect_ratio(c.aspect);
        EXPECT_EQ(binding::extended_aim_widen_value(guest.rdram(), c.game_value, 100), c.want_value) << c.name;
        EXPECT_EQ(binding::extended_aim_widen_limit(319), c.want_limit) << c.name;
        // The flag is taken: the next limit is the game's own.
        EXPECT_EQ(binding::extended_aim_widen_limit(319), 319) << c.name;
    }
}

TEST_F(ReticleWiden, aim_hooks_leave_values_outside_the_aiming_state) {
    binding::store_aim_state_snapshot({0, 0, 0, 0});
    EXPECT_EQ(binding::extended_aim_widen_value(guest.rdram(), 0x80201000, 100), 100);
    EXPECT_EQ(binding::extended_aim_widen_limit(319), 319);

    binding::store_aim_state_snapshot({0, 0, 0, aiming_mode});
    binding::set_hud_relocation_available(false);
    EXPECT_EQ(binding::extended_aim_widen_value(guest.rdram(), 0x80201000, 100), 100);
    EXPECT_EQ(binding::extended_aim_widen_limit(319), 319);
    binding::set_hud_relocation_available(true);

    // A limit other than 319 is kept even after a widened value, and takes the flag.
    EXPECT_EQ(binding::extended_aim_widen_value(guest.rdram(), 0x80201000, 100), 142);
    EXPECT_EQ(binding::extended_aim_widen_limit(318), 318);
    EXPECT_EQ(binding::extended_aim_widen_limit(319), 319);

    // Horizontal aim turned off between the pair: the game's limit.
    EXPECT_EQ(binding::extended_aim_widen_value(guest.rdram(), 0x80201000, 100), 142);
    binding::set_extended_aim(false, false);
    EXPECT_EQ(binding::extended_aim_widen_limit(319), 319);
}

// The main thread sets, game and graphics threads read; run under
// ThreadSanitizer, this shows the switches are shared without a race.
TEST(aim_hooks, switches_shared_across_threads) {
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            const binding::AimRails rails = binding::get_aim_rails();
            EXPECT_GE(rails.horizontal, 128);
            EXPECT_LE(rails.horizontal, 256);
            (void)binding::full_height_adjust(320, 200);
        }
    });
    for (int i = 0; i < 500; ++i) {
        binding::set_window_aspect_ratio(1.0 + (i % 4));
        binding::set_extended_aim(i % 2 == 0, i % 3 == 0);
        binding::set_full_height(i % 2 == 1);
        binding::set_hud_flags(i % 2 == 0, false);
        binding::store_aim_state_snapshot({i, i, i, i});
    }
    done = true;
    reader.join();
    binding::set_extended_aim(false, false);
    binding::set_full_height(false);
    binding::set_window_aspect_ratio(16.0 / 9.0);
}

} // namespace
