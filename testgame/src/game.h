#pragma once
// The test game's guest functions and where they are linked.

#include "drummet/sections.h"
#include "recomp.h"
#include "testgame/testgame.h"

namespace testgame {

// Offsets of the functions in the boot segment (linked at 0x80000400).
inline constexpr std::uint32_t entry_offset = 0x000;
inline constexpr std::uint32_t idle_offset = 0x100;
inline constexpr std::uint32_t main_offset = 0x200;
inline constexpr std::uint32_t worker_offset = 0x300;
// In the overlay (linked at 0x80180000).
inline constexpr std::uint32_t overlay_function_offset = 0x10;
inline constexpr std::uint32_t overlay_answer = 0x4F564C59; // "OVLY"

void boot_entry(std::uint8_t* rdram, GuestContext* ctx);
void idle_entry(std::uint8_t* rdram, GuestContext* ctx);
void main_entry(std::uint8_t* rdram, GuestContext* ctx);
void worker_entry(std::uint8_t* rdram, GuestContext* ctx);
void overlay_function(std::uint8_t* rdram, GuestContext* ctx);

void register_sections();
void send_report(const Report& report);

} // namespace testgame
