#pragma once
// Where things lie in the test game's ROM image. Shared by the tool that
// makes the image at build time and by the game that reads it.

#include <cstddef>
#include <cstdint>

namespace testgame::rom_layout {

inline constexpr std::size_t rom_size = 0x120000;
inline constexpr std::size_t title_offset = 0x20;
inline constexpr std::size_t title_length = 20;
inline constexpr char title[] = "CVTESTGAME";

// The boot segment, at the start of the megabyte after the header that the
// runtime copies to the entry point.
inline constexpr std::uint32_t boot_offset = 0x1000;
inline constexpr std::uint32_t boot_ram = 0x80000400;
inline constexpr std::uint32_t boot_size = 0x8000;
// The one function of the boot segment that the image holds in MIPS form
// (hookable_code.h), after the bytes the game checks, so that mods can hook
// it: the runtime regenerates a hooked function from the image.
inline constexpr std::uint32_t hookable_offset = 0x400;
// Two overlays linked at the same address, as a game swaps them: the first
// lies inside that megabyte (the runtime's boot load wrongly places it at the
// entry point too), the second past it and shorter, so copying it over the
// first leaves the first one's tail in memory.
inline constexpr std::uint32_t overlay_ram = 0x80180000;
inline constexpr std::uint32_t overlay_a_offset = 0x9000;
inline constexpr std::uint32_t overlay_a_size = 0x2000;
inline constexpr std::uint32_t overlay_b_offset = 0x101000;
inline constexpr std::uint32_t overlay_b_size = 0x1000;
// A block the game reads by DMA and checks.
inline constexpr std::uint32_t data_offset = 0x110000;
inline constexpr std::uint32_t data_size = 64;
// A block the game reads by DMA once it runs and only reports: what a mod's
// ROM patch made of it is the harness's to judge.
inline constexpr std::uint32_t probe_offset = 0x118000;
inline constexpr std::uint32_t probe_size = 16;

// The stand-in graphics microcode: bytes of no meaning that the renderer
// knows only by their digests (testgame_rom.h), as it knows a game's own
// microcode by its signature rows. The game copies text and data to RDRAM and
// names them in every graphics task; the renderer hashes `ucode_text_size`
// bytes of the text and `ucode_data_size` bytes of the data.
inline constexpr std::uint32_t ucode_text_offset = 0x112000;
inline constexpr std::uint32_t ucode_text_size = 0x1000;
inline constexpr std::uint32_t ucode_data_offset = 0x113000;
inline constexpr std::uint32_t ucode_data_size = 0x800;
inline constexpr char ucode_name[] = "RSP Gfx stand-in microcode, Corvane test game";
// The scene block (testgame_scene.h): what the static display list draws
// with, in the second microcode family's formats. The lists reach it
// through segment `scene_segment`, so the offsets below are also the
// segmented addresses' low bits.
inline constexpr std::uint32_t scene_offset = 0x114000;
inline constexpr std::uint32_t scene_size = 0x800;
inline constexpr std::uint32_t scene_segment = 6;
namespace scene_block {
inline constexpr std::uint32_t viewport = 0x000;   // 8 halfwords: scale x, y, z, 0, translate x, y, z, 0
inline constexpr std::uint32_t projection = 0x040; // 16.16 matrices, 64 bytes each
inline constexpr std::uint32_t modelview = 0x080;
inline constexpr std::uint32_t vertices = 0x100; // 16 bytes each, three per triangle
inline constexpr std::uint32_t vertex_count = 9;
inline constexpr std::uint32_t static_list = 0x200;
inline constexpr std::uint32_t static_list_size = 0x200;
inline constexpr std::uint32_t texture = 0x400; // 16 x 16 RGBA32, rows top-down
inline constexpr std::uint32_t texture_size = 0x400;
} // namespace scene_block

// The value of every ROM byte past the header.
constexpr std::uint8_t pattern_byte(std::size_t offset) {
    return static_cast<std::uint8_t>((offset * 7 + (offset >> 8) * 13 + 3) & 0xFF);
}

} // namespace testgame::rom_layout
