#pragma once
// The console's button bits and the tables that map host keys, pad buttons
// and mouse buttons onto them.

#include <cstdint>

namespace cvrecomp::input {

namespace button {
inline constexpr std::uint16_t a = 0x8000;
inline constexpr std::uint16_t b = 0x4000;
inline constexpr std::uint16_t z = 0x2000;
inline constexpr std::uint16_t start = 0x1000;
inline constexpr std::uint16_t d_up = 0x0800;
inline constexpr std::uint16_t d_down = 0x0400;
inline constexpr std::uint16_t d_left = 0x0200;
inline constexpr std::uint16_t d_right = 0x0100;
inline constexpr std::uint16_t l = 0x0020;
inline constexpr std::uint16_t r = 0x0010;
inline constexpr std::uint16_t c_up = 0x0008;
inline constexpr std::uint16_t c_down = 0x0004;
inline constexpr std::uint16_t c_left = 0x0002;
inline constexpr std::uint16_t c_right = 0x0001;
} // namespace button

inline constexpr int escape_scancode = 41;

struct StickPosition {
    float x = 0.0f;
    float y = 0.0f; // positive upward
};

// The button bit of a keyboard scancode; 0 for keys that press no button.
std::uint16_t key_button(int scancode);
// Every mapped button whose key is held in SDL's keyboard state array
// (indexed by scancode, non-zero while held).
std::uint16_t held_key_buttons(const std::uint8_t* keyboard);
// W, A, S and D as a stick: each axis -1, 0 or 1.
StickPosition keyboard_stick(const std::uint8_t* keyboard);

// The bit of an SDL game-controller button; 0 for unmapped buttons.
std::uint16_t pad_button(int sdl_button);
// The bit of SDL mouse button 1 (left), 2 (middle) or 3 (right); else 0.
std::uint16_t mouse_button(int sdl_button);

// What a pad looks like to the sampler: SDL's button and axis readings.
struct PadReadings {
    bool buttons[15] = {};     // by SDL game-controller button number
    std::int16_t axes[6] = {}; // left x, left y, right x, right y, triggers
};
// Mapped buttons plus a trigger as Z and the right stick as the C buttons.
std::uint16_t sampled_pad_buttons(const PadReadings& readings);

} // namespace cvrecomp::input
