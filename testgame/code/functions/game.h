#pragma once
// The test game's guest functions and where they are linked.

#include "recomp.h"
#include "testgame/testgame.h"

namespace testgame {

// Offsets of the functions in the boot segment (linked at 0x80000400).
inline constexpr std::uint32_t entry_offset = 0x000;
inline constexpr std::uint32_t idle_offset = 0x100;
inline constexpr std::uint32_t main_offset = 0x200;
inline constexpr std::uint32_t worker_offset = 0x300;
// The hookable function lies at rom_layout::hookable_offset.
// In the overlays (both linked at 0x80180000): each overlay's function at
// the same offset, and one function in the first overlay's tail.
inline constexpr std::uint32_t overlay_function_offset = 0x10;
inline constexpr std::uint32_t overlay_tail_offset = 0x1800;
inline constexpr std::uint32_t overlay_a_answer = 0x4F564C41;    // "OVLA"
inline constexpr std::uint32_t overlay_b_answer = 0x4F564C42;    // "OVLB"
inline constexpr std::uint32_t overlay_tail_answer = 0x5441494C; // "TAIL"

void boot_entry(std::uint8_t* rdram, GuestContext* ctx);
void idle_entry(std::uint8_t* rdram, GuestContext* ctx);
void main_entry(std::uint8_t* rdram, GuestContext* ctx);
void worker_entry(std::uint8_t* rdram, GuestContext* ctx);
void hookable_function(std::uint8_t* rdram, GuestContext* ctx);
void overlay_a_function(std::uint8_t* rdram, GuestContext* ctx);
void overlay_a_tail(std::uint8_t* rdram, GuestContext* ctx);
void overlay_b_function(std::uint8_t* rdram, GuestContext* ctx);

} // namespace testgame
