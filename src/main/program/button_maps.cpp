/*
 * Fixed tables turn host keys, pad buttons and mouse buttons into the console's button bits; the
 * lookups scan a table linearly, and the samplers OR together every bit that applies.
 */
#include "button_maps.h"

#include <array>
#include <utility>

namespace cvrecomp::input {

namespace {

// Scancode to button bit; key_button returns the first match and held_key_buttons ORs every held
// entry.
constexpr std::array<std::pair<int, std::uint16_t>, 14> key_map{{
    {27, button::a},       // X
    {29, button::b},       // Z
    {225, button::z},      // left Shift
    {40, button::start},   // Return
    {82, button::d_up},    // Up
    {81, button::d_down},  // Down
    {80, button::d_left},  // Left
    {79, button::d_right}, // Right
    {20, button::l},       // Q
    {8, button::r},        // E
    {12, button::c_up},    // I
    {14, button::c_down},  // K
    {13, button::c_left},  // J
    {15, button::c_right}, // L
}};

// Scancodes of the movement keys, read only by keyboard_stick and absent from key_map.
constexpr int key_w = 26, key_a = 4, key_s = 22, key_d = 7;

// The first of each pair indexes PadReadings::buttons, so every entry must stay below 15.
constexpr std::array<std::pair<int, std::uint16_t>, 9> pad_map{{
    {0, button::a},
    {1, button::b},
    {6, button::start},
    {9, button::l},
    {10, button::r},
    {11, button::d_up},
    {12, button::d_down},
    {13, button::d_left},
    {14, button::d_right},
}};

// Indexes into PadReadings::axes, each below its 6 entries.
constexpr int right_x = 2, right_y = 3, left_trigger = 4, right_trigger = 5;
constexpr int trigger_threshold = 16384;
constexpr int c_stick_threshold = 13107;

} // namespace

std::uint16_t key_button(int scancode) {
    for (const auto& [key, bit] : key_map) {
        if (key == scancode) return bit;
    }
    return 0;
}

std::uint16_t held_key_buttons(const std::uint8_t* keyboard) {
    std::uint16_t bits = 0;
    for (const auto& [key, bit] : key_map) {
        if (keyboard[key] != 0) bits |= bit;
    }
    return bits;
}

StickPosition keyboard_stick(const std::uint8_t* keyboard) {
    // Opposite keys cancel: D with A gives x 0, D alone gives 1, W alone gives y 1.
    const auto held = [keyboard](int key) { return keyboard[key] != 0 ? 1.0f : 0.0f; };
    return {held(key_d) - held(key_a), held(key_w) - held(key_s)};
}

std::uint16_t pad_button(int sdl_button) {
    for (const auto& [pad, bit] : pad_map) {
        if (pad == sdl_button) return bit;
    }
    return 0;
}

std::uint16_t mouse_button(int sdl_button) {
    switch (sdl_button) {
    case 1:
        return button::z;
    case 2:
        return button::b;
    case 3:
        return button::a;
    default:
        return 0;
    }
}

std::uint16_t sampled_pad_buttons(const PadReadings& readings) {
    std::uint16_t bits = 0;
    for (const auto& [pad, bit] : pad_map) {
        if (readings.buttons[pad]) bits |= bit;
    }
    // Either trigger past its threshold presses Z.
    if (readings.axes[left_trigger] > trigger_threshold || readings.axes[right_trigger] > trigger_threshold) {
        bits |= button::z;
    }
    // A negative right y reads as C up; a diagonal past both thresholds presses two C buttons.
    if (readings.axes[right_x] < -c_stick_threshold) bits |= button::c_left;
    if (readings.axes[right_x] > c_stick_threshold) bits |= button::c_right;
    if (readings.axes[right_y] < -c_stick_threshold) bits |= button::c_up;
    if (readings.axes[right_y] > c_stick_threshold) bits |= button::c_down;
    return bits;
}

} // namespace cvrecomp::input
