#pragma once
// The VI registers of a screen update in the console's usual 320 x 240
// 16-bit mode, as the renderer's core reads them.

#include <array>
#include <cstdint>

namespace vi_screen {

// `origin` and `width` as the registers hold them; the rest of the mode is
// the usual one (control, horizontal and vertical video, scales).
inline void write_usual_mode(std::array<std::uint32_t, 14>& registers, std::uint32_t origin, std::uint32_t width) {
    registers[0] = 0x2;
    registers[1] = origin;
    registers[2] = width;
    registers[9] = 0x006C02EC;
    registers[10] = 0x002501FF;
    registers[12] = 0x200;
    registers[13] = 0x400;
}

} // namespace vi_screen
