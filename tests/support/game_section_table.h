#pragma once
// The game's section table as the tests know it: 18 sections, 19 address
// slots. Kept apart from the program's own copy so the tests check that copy
// rather than repeat it.

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace test_data {

struct SectionRow {
    std::uint32_t rom, ram, size, function_count;
};

// clang-format off
constexpr SectionRow game_sections[] = {
    {0x1000, 0x800C2400, 0x2CB50, 492},   {0x2FC30, 0x8016D6F0, 0x4FB0, 22},   {0x3D600, 0x8017B0C0, 0x980, 7},
    {0x41650, 0x8017B0C0, 0x1820, 9},     {0xBA450, 0x801DC320, 0x126B0, 28},  {0xEF7C0, 0x8017B0C0, 0x42C0, 15},
    {0xF4810, 0x8017B0C0, 0xC30, 8},      {0x111CC0, 0x8017B0C0, 0x3220, 25},  {0x1199D0, 0x8017B0C0, 0x3070, 14},
    {0x12C2F0, 0x8017B0C0, 0x2600, 21},   {0x1501A0, 0x8016D6F0, 0x33560, 252}, {0x1B66F0, 0x801D21F0, 0x2FD30, 27},
    {0x255660, 0x801D21F0, 0x51F50, 29},  {0x34B590, 0x801D21F0, 0x2D730, 24}, {0x3EFDD0, 0x801D21F0, 0x3B540, 15},
    {0x497140, 0x801D21F0, 0xBFA0, 16},   {0x4D5FC0, 0x801DC320, 0x6370, 11},  {0x4DC6D0, 0x801D21F0, 0x38470, 27},
};
// clang-format on
constexpr std::size_t game_section_count = std::size(game_sections);
constexpr std::size_t game_slot_count = 19;

} // namespace test_data
