// Writes the test game's ROM image and a header with its digests, at build
// time: the image is what a user would give with "--rom", the digests what
// the game registers (the image's, and its stand-in microcode's signature).
// Usage: make_testgame_rom <rom out> <header out> <checker.rgba>

#include "display_list_words.h"
#include "hookable_code.h"
#include "testgame_rom_layout.h"
#include "testgame_scene.h"

#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using namespace testgame::rom_layout;
namespace dl = testgame::dl;
namespace scene = testgame::scene;

// The image in the console's byte order, written at a cursor.
class Writer {
public:
    Writer(std::vector<unsigned char>& rom, std::size_t at) : rom_(rom), at_(at) {}
    void u8(unsigned value) { rom_[at_++] = static_cast<unsigned char>(value); }
    void u16(unsigned value) {
        u8(value >> 8);
        u8(value);
    }
    void u32(std::uint32_t value) {
        u16(value >> 16);
        u16(value & 0xFFFF);
    }
    void command(const dl::Command& command) {
        u32(command.w0);
        u32(command.w1);
    }
    std::size_t at() const { return at_; }

private:
    std::vector<unsigned char>& rom_;
    std::size_t at_;
};

// The viewport maps [-1, 1] to 128 pixels either side of its centre: with a
// power of two there, the 16.16 projection holds 1/128 exactly and every
// corner of the table lands on a whole pixel. The triangles lie inside it.
constexpr int view_half_size = 128;
constexpr int view_centre_x = scene::screen_width / 2;
constexpr int view_centre_y = scene::screen_height / 2;

// A 4x4 matrix (row vectors, translation in row 3) in the console's 16.16
// format: the sixteen integer halves, then the sixteen fraction halves.
void write_matrix(Writer out, const double (&m)[16]) {
    std::int32_t fixed[16];
    for (int i = 0; i < 16; ++i) fixed[i] = static_cast<std::int32_t>(std::lround(m[i] * 65536.0));
    for (const std::int32_t value : fixed) out.u16(static_cast<std::uint32_t>(value) >> 16);
    for (const std::int32_t value : fixed) out.u16(static_cast<std::uint32_t>(value) & 0xFFFF);
}

std::uint32_t in_scene(std::uint32_t offset) { return dl::segmented(scene_segment, offset); }

// Each triangle of the table becomes three vertices of its colour, in world
// units that the projection and viewport turn back into its corners.
void write_vertices(Writer out) {
    for (const scene::Triangle& triangle : scene::triangles) {
        for (const scene::Point& corner : triangle.corners) {
            out.u16(static_cast<std::uint16_t>(corner.x - view_centre_x));
            out.u16(static_cast<std::uint16_t>(view_centre_y - corner.y));
            out.u16(0); // z
            out.u16(0); // flag
            out.u16(0); // s
            out.u16(0); // t
            out.u8(triangle.colour.r);
            out.u8(triangle.colour.g);
            out.u8(triangle.colour.b);
            out.u8(0xFF);
        }
    }
}

void write_static_list(Writer out) {
    namespace block = scene_block;
    constexpr std::uint32_t high = dl::cycle_one | dl::convert_filter_only | dl::colour_dither_off | dl::alpha_dither_off;
    out.command(dl::other_modes(high, dl::opaque_surface));
    out.command(dl::combine_shade);
    out.command(dl::geometry_mode(0, dl::geometry_shade | dl::geometry_smooth));
    out.command(dl::texture_off());
    out.command(dl::viewport(in_scene(block::viewport)));
    out.command(dl::matrix(in_scene(block::projection), dl::matrix_projection | dl::matrix_load));
    out.command(dl::matrix(in_scene(block::modelview), dl::matrix_modelview | dl::matrix_load));
    out.command(dl::vertices(in_scene(block::vertices), block::vertex_count, 0));
    out.command(dl::triangle(0, 1, 2));
    out.command(dl::triangles(3, 4, 5, 6, 7, 8));

    // The texture: one block load of all 256 texels through the load tile,
    // then tile 0 over the 16 x 16 texels it left in TMEM.
    constexpr std::uint32_t load_tile = 7, tile = 0;
    constexpr std::uint32_t texels = scene::texture_size * scene::texture_size;
    constexpr std::uint32_t words_per_row = scene::texture_size * 4 / 8;
    constexpr std::uint32_t dxt = (2048 + words_per_row - 1) / words_per_row;
    // RGBA32 keeps each texel's halves in the two halves of TMEM: a row takes
    // half the 64-bit words of its bytes.
    constexpr std::uint32_t line = (scene::texture_size * 2 + 7) / 8;
    out.command(dl::pipe_sync());
    out.command(dl::combine_texel0);
    out.command(dl::texture_image(dl::format_rgba, dl::size_32, 1, in_scene(block::texture)));
    out.command(dl::set_tile(load_tile, dl::format_rgba, dl::size_32, 0, 0));
    out.command(dl::load_sync());
    out.command(dl::load_block(load_tile, texels - 1, dxt));
    out.command(dl::pipe_sync());
    out.command(dl::set_tile(tile, dl::format_rgba, dl::size_32, line, 0));
    constexpr std::uint32_t last = (scene::texture_size - 1) << 2;
    out.command(dl::tile_size(tile, 0, 0, last, last));

    // Point-sampled at `texture_scale` times the size: each pixel steps
    // 1/scale texel (s5.10). In one-cycle mode the lower-right edge is
    // exclusive.
    constexpr std::uint32_t extent = scene::texture_size * scene::texture_scale;
    constexpr std::uint32_t x = scene::texture_origin.x, y = scene::texture_origin.y;
    constexpr std::uint32_t step = 1024 / scene::texture_scale;
    out.command(dl::texture_rectangle(tile, x << 2, y << 2, (x + extent) << 2, (y + extent) << 2));
    out.command(dl::half_1(0));
    out.command(dl::half_2(step << 16 | step));
    out.command(dl::pipe_sync());
    out.command(dl::end());
}

void write_scene(std::vector<unsigned char>& rom, const std::vector<unsigned char>& texture) {
    namespace block = scene_block;
    // Whatever the block does not use stays zero.
    std::fill(rom.begin() + scene_offset, rom.begin() + scene_offset + scene_size, 0);

    Writer viewport(rom, scene_offset + block::viewport);
    for (const int value : {view_half_size * 4, view_half_size * 4, 0x1FF, 0, view_centre_x * 4, view_centre_y * 4,
                            0x1FF, 0}) {
        viewport.u16(static_cast<std::uint32_t>(value));
    }
    // An orthographic projection onto [-128, 128] in x and y, z from -1 to 1.
    constexpr double h = 1.0 / view_half_size;
    const double projection[16] = {h, 0, 0, 0, 0, h, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    write_matrix(Writer(rom, scene_offset + block::projection), projection);
    write_matrix(Writer(rom, scene_offset + block::modelview), identity);
    write_vertices(Writer(rom, scene_offset + block::vertices));
    write_static_list(Writer(rom, scene_offset + block::static_list));
    std::copy(texture.begin(), texture.end(), rom.begin() + scene_offset + block::texture);
}

// Bytes of no meaning, but always the same ones; the data segment starts
// with a readable name, as a microcode's data does.
void write_microcode(std::vector<unsigned char>& rom) {
    std::uint32_t state = 0x2545F491;
    for (std::size_t i = 0; i < ucode_text_size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        rom[ucode_text_offset + i] = static_cast<unsigned char>(state >> 24);
    }
    for (std::size_t i = 0; i < ucode_data_size; ++i) {
        rom[ucode_data_offset + i] = i < sizeof ucode_name ? static_cast<unsigned char>(ucode_name[i])
                                                           : static_cast<unsigned char>(i * 37 + 11);
    }
}

// The digest of a window as the renderer reads it: RDRAM holds each 32-bit
// word in host order, which on this little-endian host reverses each group
// of four image bytes.
std::uint64_t rdram_digest(const std::vector<unsigned char>& rom, std::size_t offset, std::size_t size) {
    std::vector<unsigned char> words(size);
    for (std::size_t i = 0; i < size; ++i) words[i] = rom[offset + (i ^ 3)];
    return XXH3_64bits(words.data(), words.size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <rom out> <header out> <checker.rgba>\n", argv[0]);
        return 2;
    }
    std::ifstream texture_file(argv[3], std::ios::binary);
    const std::vector<unsigned char> texture{std::istreambuf_iterator<char>(texture_file),
                                             std::istreambuf_iterator<char>()};
    if (texture.size() != scene_block::texture_size) {
        std::fprintf(stderr, "%s: %s must hold %u bytes of RGBA texels\n", argv[0], argv[3],
                     unsigned(scene_block::texture_size));
        return 1;
    }

    std::vector<unsigned char> rom(rom_size);
    rom[0] = 0x80, rom[1] = 0x37, rom[2] = 0x12, rom[3] = 0x40;
    const unsigned char entry[4] = {0x80, 0x00, 0x04, 0x00};
    std::copy(std::begin(entry), std::end(entry), rom.begin() + 8);
    for (std::size_t i = 0; i < title_length; ++i) rom[title_offset + i] = i < sizeof title - 1 ? title[i] : ' ';
    // Every other byte follows one formula, so the game can check any range it
    // copies without carrying a copy of the image.
    for (std::size_t offset = boot_offset; offset < rom_size; ++offset) rom[offset] = pattern_byte(offset);
    // The hookable function's words, in the console's byte order.
    std::size_t at = boot_offset + hookable_offset;
    for (const std::uint32_t word : testgame::hookable_code::words) {
        for (int shift = 24; shift >= 0; shift -= 8) rom[at++] = static_cast<unsigned char>(word >> shift);
    }
    write_microcode(rom);
    write_scene(rom, texture);

    std::ofstream image(argv[1], std::ios::binary);
    image.write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
    std::ofstream header(argv[2]);
    header << "#pragma once\n// Generated by make_testgame_rom.\n#include <cstdint>\nnamespace testgame {\n"
           << std::hex << "inline constexpr std::uint64_t rom_digest = 0x" << XXH3_64bits(rom.data(), rom.size())
           << "ull;\n"
           << "// The stand-in microcode's windows as RDRAM holds them.\n"
           << "inline constexpr std::uint64_t ucode_text_digest = 0x"
           << rdram_digest(rom, ucode_text_offset, ucode_text_size) << "ull;\n"
           << "inline constexpr std::uint64_t ucode_data_digest = 0x"
           << rdram_digest(rom, ucode_data_offset, ucode_data_size) << "ull;\n}\n";
    return image && header ? 0 : 1;
}
