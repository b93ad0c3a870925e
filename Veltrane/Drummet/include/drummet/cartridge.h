#pragma once
// Cartridge DMA and save files.

#include "recomp.h"

#include <cstdint>
#include <span>
#include <vector>

namespace drummet {

// Replaces the cartridge's ROM image (big-endian bytes, byte i at ROM offset i).
void set_rom_contents(std::vector<std::uint8_t>&& rom);
std::span<const std::uint8_t> get_rom_contents();

// Copies `length` ROM bytes from cartridge address `cart_address`
// (0x10000000 + ROM offset) to guest memory at `vram`, byte by byte.
void rom_read_to_rdram(std::uint8_t* rdram, gpr vram, std::uint32_t cart_address, std::uint32_t length);

// At game start: loads the save image and starts the save writer thread.
void start_save_thread(std::uint8_t* rdram);
// Joins the save writer; nothing to do when it never started.
void join_save_thread();

} // namespace drummet
