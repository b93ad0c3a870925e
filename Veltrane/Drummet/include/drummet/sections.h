#pragma once
// Code sections of the translated game, the loaded-function map behind
// get_function (declared in recomp.h) and overlay loading.

#include "recomp.h"

#include <cstdint>

namespace drummet {

// Prepares the section tables for a game start: nothing is loaded.
void init_overlays();
// Loads every section whose ROM bytes lie wholly in [rom, rom + size) at
// ram + (section rom - rom).
void load_overlays(std::uint32_t rom, std::uint32_t ram, std::uint32_t size);
// Enters or replaces the host function loaded at a guest address.
void add_loaded_function(std::uint32_t vram, GuestFunction* function);
// Copies the patch data block to guest memory at `vram`.
void copy_patch_data_to_rdram(std::uint8_t* rdram, std::uint32_t vram);

} // namespace drummet
