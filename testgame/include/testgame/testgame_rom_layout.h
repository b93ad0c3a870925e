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

// The value of every ROM byte past the header.
constexpr std::uint8_t pattern_byte(std::size_t offset) {
    return static_cast<std::uint8_t>((offset * 7 + (offset >> 8) * 13 + 3) & 0xFF);
}

} // namespace testgame::rom_layout
