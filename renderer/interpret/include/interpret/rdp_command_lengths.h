#pragma once
// The length of each raw RDP command id in 64-bit words, as the raw walk cuts
// a command stream into whole commands. Only ids below 64 occur; the table
// covers every byte so that any opcode byte indexes it.

#include <array>
#include <cstdint>

namespace Plix {

// The longest command, a triangle with shade, texture and depth, in bytes.
inline constexpr std::uint32_t maxRDPCommandBytes = 22 * 8;

constexpr std::array<std::uint8_t, 256> makeRDPCommandLengths() {
    std::array<std::uint8_t, 256> lengths{};
    for (std::uint32_t id = 0; id < 256; id++) {
        if ((id & 0xF8) == 0x08) {
            // Triangles: edges, then shade, texture and depth coefficients.
            lengths[id] = static_cast<std::uint8_t>(4 + ((id & 4) ? 8 : 0) + ((id & 2) ? 8 : 0) + ((id & 1) ? 2 : 0));
        } else if ((id & 0xFE) == 0x24) {
            lengths[id] = 2; // the two texture rectangles
        } else {
            lengths[id] = 1;
        }
    }
    return lengths;
}

inline constexpr std::array<std::uint8_t, 256> rdpCommandLengths = makeRDPCommandLengths();

} // namespace Plix
