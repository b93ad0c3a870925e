#pragma once
// The picture the test game draws every frame, as a table: the program's
// tests draw the expected picture from it with outside tools, and the game's
// static display list is made from it. Screen coordinates are whole pixels
// of the 320 x 240 framebuffer, x to the right and y down; every channel is
// 0 or 255, so the 16-bit framebuffer holds each colour exactly.

#include <array>
#include <cstddef>
#include <cstdint>

namespace testgame::scene {

inline constexpr int screen_width = 320;
inline constexpr int screen_height = 240;

struct Rgb {
    std::uint8_t r, g, b;
};

struct Point {
    int x, y;
};

struct Triangle {
    std::array<Point, 3> corners;
    Rgb colour;
};

// The fill-cycle clear of the whole framebuffer.
inline constexpr Rgb clear_colour = {0, 0, 255};

// The first is drawn with TRI1, the other two together with TRI2; they do not
// overlap.
inline constexpr std::array<Triangle, 3> triangles = {{
    {{{{32, 24}, {144, 24}, {32, 128}}}, {255, 0, 0}},
    {{{{176, 24}, {288, 24}, {288, 128}}}, {0, 255, 0}},
    {{{{176, 40}, {272, 128}, {176, 128}}}, {255, 255, 0}},
}};

// The 16 x 16 RGBA32 texture (assets/checker.png), drawn point-sampled by a
// texture rectangle at `texture_scale` times its size with its top-left texel
// at `texture_origin`.
inline constexpr int texture_size = 16;
inline constexpr int texture_scale = 2;
inline constexpr Point texture_origin = {144, 160};

// Where a graphics task of the scene points, as guest addresses.
struct Task {
    std::uint32_t ucode = 0;      // the stand-in microcode's text
    std::uint32_t ucode_data = 0; // and its data
    std::uint32_t data_ptr = 0;   // the frame's display list
};

// What the game's DMAs put into guest memory before its first frame: the
// stand-in microcode and the scene block (vertices, static display list,
// texture), copied from the ROM image. `rdram` is laid out as the runtime's
// (guest 0x80000000 at its first byte, words in host order); `rom` is the
// image in the console's byte order.
void place_scene(std::uint8_t* rdram, const std::uint8_t* rom, std::size_t rom_size);

// Writes frame `frame`'s display list and graphics task into guest memory, as
// the game does before it starts the task, and returns where the task points.
Task write_frame(std::uint8_t* rdram, int frame);

} // namespace testgame::scene
