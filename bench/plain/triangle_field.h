#pragma once
// A field of triangles for the display-list bench and the plain program that
// it is compared with: the same vertices, colours and matrices on both sides,
// so both draw the same picture. Vertex i of triangle i / 3, in the console's
// 16-bit model units; the matrices are exact in the console's s15.16 fixed
// point and are given with row vectors (position times matrix).

#include <array>
#include <cstdint>

namespace triangle_field {

inline constexpr std::uint32_t kTriangles = 5000;
inline constexpr std::uint32_t kDrawCalls = 200;

struct Vertex {
    std::int16_t x, y, z;
    std::array<std::uint8_t, 4> colour;
};

// Small triangles, as a game's are (a few pixels each on the 320 x 240
// screen, covering about as much of it as there is screen): triangle t sits
// at a point of a scattered pattern, its corners 10 units apart.
inline Vertex vertex(std::uint32_t i) {
    const std::uint32_t t = i / 3;
    const std::uint32_t corner = i % 3;
    const auto x = static_cast<std::int32_t>((t * 37) % 200) - 100 + (corner == 1 ? 10 : 0);
    const auto y = static_cast<std::int32_t>((t * 53) % 160) - 80 + (corner == 2 ? 10 : 0);
    const auto z = -static_cast<std::int32_t>((t * 11) % 50);
    return {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(z),
            {static_cast<std::uint8_t>(t * 7), static_cast<std::uint8_t>(t * 13), 64, 255}};
}

// A perspective projection and a model transform pushing the field 400
// units away: it covers the middle of a 320 x 240 screen.
inline constexpr std::array<float, 16> kProjection = {1.5f, 0, 0, 0, 0, 2.0f, 0, 0, 0, 0, -1.0f, -1.0f, 0, 0, -2.0f, 0};
inline constexpr std::array<float, 16> kModel = {1.0f, 0, 0, 0, 0, 1.0f, 0, 0, 0, 0, 1.0f, 0, 10.0f, -20.0f, -400.0f, 1.0f};

// The colour each draw call's primitive colour takes: a change per draw
// call is what closes one on the console side.
inline std::uint32_t drawCallColour(std::uint32_t drawCall) { return (drawCall + 1) << 8 | 0xFFu; }

} // namespace triangle_field
