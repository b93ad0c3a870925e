#pragma once
// Conversions between the console's packed pixel and depth words and
// floats, for clear colours and depths of fill rectangles and for showing
// and editing colours. Channels are in red, green, blue, alpha order.

#include <array>
#include <cstdint>

namespace Plix {

using PixelColor = std::array<float, 4>;

// RGBA5551 in the low 16 bits; each 5-bit channel widened to 8 bits the
// console's way, alpha 1 when bit 0 is set.
PixelColor unpackRGBA16(std::uint32_t value);

// Red in the top byte. Each channel is clamped to 0..1 (NaN counts as 0);
// a scaled fraction of exactly 0.5 rounds down, any larger one up.
std::uint32_t packRGBA32(float r, float g, float b, float a);

// Red in the top byte.
PixelColor unpackRGBA32(std::uint32_t value);

// The console's compressed 14-bit depth (bits 2-15; the two low bits, the
// depth delta, are ignored) as a depth in 0..1.
float unpackDepth16(std::uint16_t depth);

} // namespace Plix
