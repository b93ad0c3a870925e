#pragma once
// The test game's scene as a display list of the second microcode family,
// written by hand from the command formats of the console's graphics
// library: a frame list (colour image, scissor, fill-cycle clear, a call of
// the static list, full sync) and a static list (viewport, orthographic
// projection, TRI1 and TRI2 with flat vertex colours, a point-sampled
// texture rectangle at twice the texture's size). Vertices sit at
// (x - 160, 120 - y) with a projection and viewport of exact binary
// fractions, so every corner lands on its whole pixel.

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "testgame/testgame_scene.h"

namespace hle_scene_list {

namespace scene = testgame::scene;

constexpr std::uint32_t kFramebuffer = 0x100000;
constexpr std::uint32_t kFrameList = 0x80000;
constexpr std::uint32_t kStaticList = 0x81000;
constexpr std::uint32_t kVertices = 0x82000;
constexpr std::uint32_t kViewport = 0x83000;
constexpr std::uint32_t kProjection = 0x83040;
constexpr std::uint32_t kModelView = 0x83080;
constexpr std::uint32_t kTexture = 0x84000;

class Words {
public:
    void command(std::uint32_t w0, std::uint32_t w1) {
        words.push_back(w0);
        words.push_back(w1);
    }
    void place(std::vector<std::uint8_t>& rdram, std::uint32_t at) const {
        std::memcpy(rdram.data() + at, words.data(), words.size() * 4);
    }
    std::vector<std::uint32_t> words;
};

// 16.16 fixed point, integer halves first, as the console's matrices are;
// each 32-bit word in host order holds two guest halfwords, the first high.
inline Words matrix(const std::array<double, 16>& m) {
    std::array<std::int32_t, 16> fixed{};
    for (std::size_t i = 0; i < 16; i++) fixed[i] = static_cast<std::int32_t>(m[i] * 65536.0);
    Words out;
    for (std::size_t i = 0; i < 16; i += 2) {
        out.words.push_back((static_cast<std::uint32_t>(fixed[i]) & 0xFFFF0000u) |
                            (static_cast<std::uint32_t>(fixed[i + 1]) >> 16));
    }
    for (std::size_t i = 0; i < 16; i += 2) {
        out.words.push_back((static_cast<std::uint32_t>(fixed[i]) << 16) |
                            (static_cast<std::uint32_t>(fixed[i + 1]) & 0xFFFFu));
    }
    return out;
}

inline std::uint32_t halves(int high, int low) {
    return (static_cast<std::uint32_t>(high) << 16) | (static_cast<std::uint32_t>(low) & 0xFFFFu);
}

// Writes both lists, the vertices, matrices, viewport and the 16 x 16 RGBA32
// texture (`texture`: its bytes in R, G, B, A order, row by row) into
// `rdram`; returns the frame list's address.
inline std::uint32_t write(std::vector<std::uint8_t>& rdram, const std::vector<std::uint8_t>& texture) {
    const std::uint32_t width = scene::screen_width;
    const std::uint32_t height = scene::screen_height;

    Words frame;
    frame.command(0xFF100000u | (width - 1), kFramebuffer);       // colour image, RGBA 16-bit
    frame.command(0xED000000u, (width * 4) << 12 | (height * 4)); // scissor
    frame.command(0xEF3000F0u, 0);                                // fill cycle, dither off
    const auto c = scene::clear_colour;
    const std::uint32_t fill = ((c.r >> 3) << 11) | ((c.g >> 3) << 6) | ((c.b >> 3) << 1) | 1;
    frame.command(0xF7000000u, fill << 16 | fill);
    frame.command(0xF6000000u | ((width - 1) * 4) << 12 | ((height - 1) * 4), 0);
    frame.command(0xE7000000u, 0);           // pipe sync
    frame.command(0xDE000000u, kStaticList); // call
    frame.command(0xE9000000u, 0);           // full sync
    frame.command(0xDF000000u, 0);
    frame.place(rdram, kFrameList);

    // Scale and translate in quarter pixels, then depth.
    Words viewport;
    viewport.words = {halves(1024, 1024), halves(511, 0), halves(640, 480), halves(511, 0)};
    viewport.place(rdram, kViewport);
    const double k = 1.0 / 256;
    matrix({k, 0, 0, 0, 0, k, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}).place(rdram, kProjection);
    matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}).place(rdram, kModelView);

    Words vertices;
    for (const scene::Triangle& triangle : scene::triangles) {
        for (const scene::Point& p : triangle.corners) {
            const auto& col = triangle.colour;
            vertices.words.push_back(halves(p.x - static_cast<int>(width / 2), static_cast<int>(height / 2) - p.y));
            vertices.words.push_back(0);
            vertices.words.push_back(0);
            vertices.words.push_back(std::uint32_t(col.r) << 24 | std::uint32_t(col.g) << 16 |
                                     std::uint32_t(col.b) << 8 | 0xFF);
        }
    }
    vertices.place(rdram, kVertices);

    Words texels;
    for (std::size_t i = 0; i + 3 < texture.size(); i += 4) {
        texels.words.push_back(std::uint32_t(texture[i]) << 24 | std::uint32_t(texture[i + 1]) << 16 |
                               std::uint32_t(texture[i + 2]) << 8 | texture[i + 3]);
    }
    texels.place(rdram, kTexture);

    Words list;
    list.command(0xDC080008u, kViewport);
    list.command(0xDA380007u, kProjection); // projection, load
    list.command(0xDA380003u, kModelView);  // modelview, load
    list.command(0xEF000CF0u, 0x0F0A4000u); // one cycle, point sampling, dither off; opaque surface
    list.command(0xD9000000u, 0x00200004u); // shade, smooth; no culling, no depth
    list.command(0xFCFFFFFFu, 0xFFFE793Cu); // shade colour
    const std::uint32_t count = scene::triangles.size() * 3;
    list.command(0x01000000u | count << 12 | count << 1, kVertices);
    list.command(0x05000000u | 0u << 16 | 2u << 8 | 4u, 0);
    list.command(0x06000000u | 6u << 16 | 8u << 8 | 10u, 12u << 16 | 14u << 8 | 16u);
    list.command(0xE7000000u, 0);
    list.command(0xFCFFFFFFu, 0xFFFCF279u); // texel colour and alpha
    const std::uint32_t size = scene::texture_size;
    list.command(0xFD180000u | (size - 1), kTexture);    // texture image, RGBA 32-bit
    list.command(0xF5180000u, 0x07000000u);              // load tile
    list.command(0xE6000000u, 0);                        // load sync
    list.command(0xF3000000u, 0x07000000u | (size * size - 1) << 12 | 2048 / (size * 4 / 8));
    list.command(0xE7000000u, 0);
    list.command(0xF5180000u | ((size * 2 + 7) / 8) << 9, 0x00080200u); // tile 0, clamped
    list.command(0xF2000000u, ((size - 1) * 4) << 12 | ((size - 1) * 4));
    const std::uint32_t x = scene::texture_origin.x;
    const std::uint32_t y = scene::texture_origin.y;
    const std::uint32_t span = size * scene::texture_scale;
    list.command(0xE4000000u | ((x + span) * 4) << 12 | ((y + span) * 4), (x * 4) << 12 | (y * 4));
    list.command(0xE1000000u, 0);                                       // S, T at 0
    list.command(0xF1000000u, halves(1024 / scene::texture_scale, 1024 / scene::texture_scale)); // steps
    list.command(0xE7000000u, 0);
    list.command(0xDF000000u, 0);
    list.place(rdram, kStaticList);
    return kFrameList;
}

} // namespace hle_scene_list
