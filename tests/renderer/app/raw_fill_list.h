#pragma once
// A raw RDP list of fill rectangles in a 320 × 240 16-bit framebuffer, and
// ImageMagick's drawing of the same rectangles: the picture tests that take
// a list from RDRAM to the window compare the two.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace raw_fill_list {

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kFramebuffer = 0x100000;
constexpr std::uint32_t kList = 0x80000;

// Fill rectangles of the list, and of ImageMagick (right and bottom
// exclusive); every channel 0 or 31.
struct Fill {
    std::uint32_t left, top, right, bottom;
    std::uint16_t rgba5551;
    const char* color;
};
constexpr std::array<Fill, 3> kFills{{
    {0, 0, 320, 240, 0x003F, "#0000FF"},
    {20, 30, 140, 110, 0xF801, "#FF0000"},
    {200, 120, 300, 220, 0x07C1, "#00FF00"},
}};

inline std::string magickFills() {
    std::string command = "-size 320x240 xc:black +antialias";
    for (const Fill& fill : kFills) {
        command += " -fill '" + std::string(fill.color) + "' -draw 'rectangle " + std::to_string(fill.left) + "," +
                   std::to_string(fill.top) + " " + std::to_string(fill.right - 1) + "," +
                   std::to_string(fill.bottom - 1) + "'";
    }
    return command;
}

// The RDP commands at kList: 64-bit commands, each 32-bit word in host order
// as RDRAM holds it. Returns the list's size in bytes.
inline std::uint32_t write(std::vector<std::uint8_t>& rdram) {
    std::vector<std::uint32_t> words;
    const auto command = [&](std::uint32_t w0, std::uint32_t w1) {
        words.push_back(w0);
        words.push_back(w1);
    };
    command(0xFF000000u | (2u << 19) | (kWidth - 1), kFramebuffer); // colour image, 16-bit RGBA
    command(0xED000000u, (320u * 4) << 12 | (240u * 4));             // scissor
    command(0xEF000000u | (3u << 20) | (3u << 6) | (3u << 4), 0);    // fill cycle, dither off
    for (const Fill& fill : kFills) {
        command(0xF7000000u, std::uint32_t(fill.rgba5551) << 16 | fill.rgba5551);
        // Fill cycle includes the lower-right pixel.
        command(0xF6000000u | ((fill.right - 1) * 4) << 12 | ((fill.bottom - 1) * 4),
                (fill.left * 4) << 12 | (fill.top * 4));
    }
    command(0xE9000000u, 0); // full sync
    std::memcpy(rdram.data() + kList, words.data(), words.size() * 4);
    return static_cast<std::uint32_t>(words.size() * 4);
}

} // namespace raw_fill_list
