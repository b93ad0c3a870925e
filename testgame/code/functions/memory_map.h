#pragma once
// Where the test game keeps its records in guest memory.

#include <cstdint>

namespace testgame::memory {

// Thread records.
inline constexpr std::uint32_t idle_thread = 0x80200000;
inline constexpr std::uint32_t main_thread = 0x80200200;
inline constexpr std::uint32_t worker_thread = 0x80200400;
// Stacks, growing down from these.
inline constexpr std::uint32_t boot_stack = 0x802E0000;
inline constexpr std::uint32_t idle_stack = 0x80280000;
inline constexpr std::uint32_t main_stack = 0x802A0000;
inline constexpr std::uint32_t worker_stack = 0x802C0000;

// Message queues (0x20 apart) and their message arrays (0x40 apart).
inline constexpr std::uint32_t queue(int index) { return 0x80201000 + 0x20 * static_cast<std::uint32_t>(index); }
inline constexpr std::uint32_t messages(int index) { return 0x80202000 + 0x40 * static_cast<std::uint32_t>(index); }
enum Queue : int { frame_queue, pi_queue, si_queue, audio_queue, timer_queue, work_queue, reply_queue, never_queue };

inline constexpr std::uint32_t one_shot_timer = 0x80203000;
inline constexpr std::uint32_t periodic_timer = 0x80203040;
inline constexpr std::uint32_t io_message = 0x80204000;
inline constexpr std::uint32_t sram_handle = 0x80204100;
inline constexpr std::uint32_t pads = 0x80205000;
inline constexpr std::uint32_t controller_status = 0x80205100;
inline constexpr std::uint32_t controller_pattern = 0x80205180;
inline constexpr std::uint32_t vi_mode = 0x80205200;
inline constexpr std::uint32_t graphics_task = 0x80206000;
inline constexpr std::uint32_t audio_task = 0x80206040;
inline constexpr std::uint32_t display_list = 0x80207000;
inline constexpr std::uint32_t audio_buffer = 0x80208000;
inline constexpr std::uint32_t save_out = 0x80209000;
inline constexpr std::uint32_t save_in = 0x80209100;
inline constexpr std::uint32_t rom_data = 0x8020A000;
inline constexpr std::uint32_t rom_probe = 0x8020A100;
// The words the hookable function and the hooks of mods write to, as the
// game passes it; reported as it is found.
inline constexpr std::uint32_t hook_block = 0x8020B000;
inline constexpr std::uint32_t hook_block_size = 0x60;
inline constexpr std::uint32_t framebuffers[2] = {0x80300000, 0x80325800};
// Where the game copies the stand-in microcode and the scene block from the
// ROM image (testgame_rom_layout.h).
inline constexpr std::uint32_t ucode_text = 0x80210000;
inline constexpr std::uint32_t ucode_data = 0x80211000;
inline constexpr std::uint32_t scene_block = 0x80212000;
// What the scene's lists name: the address of guest memory's byte, as the
// RSP and RDP take it.
inline constexpr std::uint32_t physical(std::uint32_t address) { return address & 0x1FFFFFFF; }

} // namespace testgame::memory
