#pragma once
// The few display-list commands of the second microcode family that the test
// game's lists use, as the two 32-bit words of each. Shared by the tool that
// writes the static list into the ROM image and by the game, which writes
// each frame's list. Coordinates of RDP commands are in the 10.2 fixed point
// of the rasteriser; addresses are segmented.

#include <cstdint>

namespace testgame::dl {

struct Command {
    std::uint32_t w0, w1;
};

// Image formats and sizes of SETCIMG, SETTIMG and SETTILE.
inline constexpr std::uint32_t format_rgba = 0;
inline constexpr std::uint32_t size_16 = 2;
inline constexpr std::uint32_t size_32 = 3;

// Other-mode high word: cycle type, texture convert (filter only), both
// dithers off; point sampling and no texture LOD are the zero values.
inline constexpr std::uint32_t cycle_one = 0u << 20;
inline constexpr std::uint32_t cycle_fill = 3u << 20;
inline constexpr std::uint32_t convert_filter_only = 6u << 9;
inline constexpr std::uint32_t colour_dither_off = 3u << 6;
inline constexpr std::uint32_t alpha_dither_off = 3u << 4;
// Other-mode low word: an opaque surface in both cycles without depth, the
// blender passing the combiner's colour through.
inline constexpr std::uint32_t opaque_surface = 0x0F0A4000;

// Combiner words: the shade colour, and texel 0 (colour and alpha), in both
// cycles.
inline constexpr Command combine_shade = {0xFCFFFFFF, 0xFFFE793C};
inline constexpr Command combine_texel0 = {0xFCFFFFFF, 0xFFFCF279};

// Geometry mode bits.
inline constexpr std::uint32_t geometry_shade = 0x00000004;
inline constexpr std::uint32_t geometry_smooth = 0x00200000;

// Matrix parameters (the command stores the push flag inverted).
inline constexpr std::uint32_t matrix_modelview = 0x00;
inline constexpr std::uint32_t matrix_projection = 0x04;
inline constexpr std::uint32_t matrix_load = 0x02;
inline constexpr std::uint32_t matrix_push = 0x01;

inline constexpr std::uint32_t segmented(std::uint32_t segment, std::uint32_t offset) {
    return (segment << 24) | (offset & 0xFFFFFF);
}

inline constexpr Command set_segment(std::uint32_t segment, std::uint32_t physical) {
    return {0xDB060000 | (segment * 4), physical};
}
inline constexpr Command viewport(std::uint32_t address) { return {0xDC080008, address}; }
inline constexpr Command matrix(std::uint32_t address, std::uint32_t parameters) {
    return {0xDA380000 | ((parameters ^ matrix_push) & 0xFF), address};
}
inline constexpr Command vertices(std::uint32_t address, std::uint32_t count, std::uint32_t first) {
    return {0x01000000 | (count << 12) | ((first + count) << 1), address};
}
inline constexpr std::uint32_t triangle_indices(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return (a * 2) << 16 | (b * 2) << 8 | c * 2;
}
inline constexpr Command triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return {0x05000000 | triangle_indices(a, b, c), 0};
}
inline constexpr Command triangles(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t e,
                                   std::uint32_t f) {
    return {0x06000000 | triangle_indices(a, b, c), triangle_indices(d, e, f)};
}
inline constexpr Command geometry_mode(std::uint32_t keep, std::uint32_t set) {
    return {0xD9000000 | (keep & 0xFFFFFF), set};
}
inline constexpr Command texture_off() { return {0xD7000000, 0}; }
inline constexpr Command call(std::uint32_t address) { return {0xDE000000, address}; }
inline constexpr Command end() { return {0xDF000000, 0}; }

inline constexpr Command other_modes(std::uint32_t high, std::uint32_t low) {
    return {0xEF000000 | (high & 0xFFFFFF), low};
}
inline constexpr Command colour_image(std::uint32_t format, std::uint32_t size, std::uint32_t width,
                                      std::uint32_t address) {
    return {0xFF000000 | format << 21 | size << 19 | ((width - 1) & 0xFFF), address};
}
inline constexpr Command texture_image(std::uint32_t format, std::uint32_t size, std::uint32_t width,
                                       std::uint32_t address) {
    return {0xFD000000 | format << 21 | size << 19 | ((width - 1) & 0xFFF), address};
}
inline constexpr Command scissor(std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry) {
    return {0xED000000 | ulx << 12 | uly, lrx << 12 | lry};
}
inline constexpr Command fill_colour(std::uint32_t packed) { return {0xF7000000, packed}; }
inline constexpr Command fill_rectangle(std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry) {
    return {0xF6000000 | lrx << 12 | lry, ulx << 12 | uly};
}
// Clamp in both directions, no masks or shifts.
inline constexpr Command set_tile(std::uint32_t tile, std::uint32_t format, std::uint32_t size, std::uint32_t line,
                                  std::uint32_t tmem) {
    return {0xF5000000 | format << 21 | size << 19 | line << 9 | tmem, tile << 24 | 2u << 18 | 2u << 8};
}
inline constexpr Command load_block(std::uint32_t tile, std::uint32_t last_texel, std::uint32_t dxt) {
    return {0xF3000000, tile << 24 | last_texel << 12 | dxt};
}
inline constexpr Command tile_size(std::uint32_t tile, std::uint32_t uls, std::uint32_t ult, std::uint32_t lrs,
                                   std::uint32_t lrt) {
    return {0xF2000000 | uls << 12 | ult, tile << 24 | lrs << 12 | lrt};
}
// A texture rectangle is three commands: the rectangle, then S and T (s10.5)
// and the steps (s5.10) in the second word of two half commands.
inline constexpr Command texture_rectangle(std::uint32_t tile, std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx,
                                           std::uint32_t lry) {
    return {0xE4000000 | lrx << 12 | lry, tile << 24 | ulx << 12 | uly};
}
inline constexpr Command half_1(std::uint32_t value) { return {0xE1000000, value}; }
inline constexpr Command half_2(std::uint32_t value) { return {0xF1000000, value}; }
inline constexpr Command load_sync() { return {0xE6000000, 0}; }
inline constexpr Command pipe_sync() { return {0xE7000000, 0}; }
inline constexpr Command full_sync() { return {0xE9000000, 0}; }

} // namespace testgame::dl
