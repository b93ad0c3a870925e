/*
 * Converts packed 16- and 32-bit colour words to float channels and back, and decodes 16-bit depth
 * values to the range 0 to 1.
 */
#include "targets/pixel_conversions.h"

#include <algorithm>

namespace Plix {

namespace {

// Widens a 5-bit channel by repeating its top bits below it, so 31 gives 255 and exactly 1.0, and
// 0 gives 0.
float expand5(std::uint32_t channel) { return static_cast<float>((channel << 3) | (channel >> 2)) / 255.0f; }

std::uint32_t packChannel(float channel) {
    float x = std::min(channel * 255.0f, 255.0f);
    // A NaN fails both comparisons and ends up as 0.
    x = x > 0.0f ? x : 0.0f;
    const auto whole = static_cast<std::uint32_t>(x);
    // The largest float below 2.0: a fraction of exactly 0.5 stays below 1.
    const float fraction = x - static_cast<float>(whole);
    // Rounds half down: 127.5 packs to 127, while 127.6 packs to 128.
    return whole + static_cast<std::uint32_t>(fraction * 1.9999998807907104f);
}

} // namespace

// Bits 15-11 hold red, 10-6 green and 5-1 blue; bit 0 gives an alpha of 0 or 1.
PixelColor unpackRGBA16(std::uint32_t value) {
    return {expand5((value >> 11) & 0x1F), expand5((value >> 6) & 0x1F), expand5((value >> 1) & 0x1F),
            (value & 1) != 0 ? 1.0f : 0.0f};
}

std::uint32_t packRGBA32(float r, float g, float b, float a) {
    return packChannel(r) << 24 | packChannel(g) << 16 | packChannel(b) << 8 | packChannel(a);
}

PixelColor unpackRGBA32(std::uint32_t value) {
    return {static_cast<float>((value >> 24) & 0xFF) / 255.0f, static_cast<float>((value >> 16) & 0xFF) / 255.0f,
            static_cast<float>((value >> 8) & 0xFF) / 255.0f, static_cast<float>(value & 0xFF) / 255.0f};
}

// Three exponent bits sit over eleven mantissa bits, and bits 1-0 are ignored; 0 decodes to 0, and
// 0xFFFF gives exponent 7, mantissa 0x7FF and value 0x3FFFF, i.e. 1.0. The subtraction may wrap,
// which the addition undoes because unsigned arithmetic is modular.
float unpackDepth16(std::uint16_t depth) {
    const std::uint32_t exponent = depth >> 13;
    const std::uint32_t mantissa = (depth >> 2) & 0x7FF;
    const std::uint32_t shift = exponent <= 6 ? 6 - exponent : 0;
    const std::uint32_t value = (mantissa << shift) - (0x40000u >> exponent) + 0x40000u;
    return static_cast<float>(value) / 262143.0f;
}

} // namespace Plix
