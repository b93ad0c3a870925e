#pragma once
// The game's overlay manager. The game copies blocks from ROM over RAM where
// older overlays still lie, and the untouched tail of an older overlay stays
// callable, as on the console; the runtime can only load and unload whole
// sections. The manager sits between the two: it registers the game's section
// table, keeps the list of sections it holds resident, widens every copy to
// whole resident sections before the runtime unloads them, and keeps the
// functions of displaced sections that a copy left intact (survivors)
// callable through a pool of trampolines. A trampoline reports the first call
// into a displaced section once, and ends the program when a later copy has
// overwritten its survivor.
//
// One plain mutex serialises the functions below that change state; the
// trampolines run without it.

#include "drummet/sections.h"
#include "recomp.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cvrecomp {

// A section that the manager holds loaded: its ROM offset, the guest address
// it lies at and its length in bytes.
struct ResidentSection {
    std::uint32_t rom;
    std::int32_t ram;
    std::uint32_t size;
    friend bool operator==(const ResidentSection&, const ResidentSection&) = default;
};

// Registers the game's section table with the runtime
// (drummet::register_sections) and keeps it for the manager. `sections` are
// the translated code's records, sorted by ROM offset; the boot segment is the
// section at drummet::boot_rom_offset, linked at `entry_address`, and the game's
// entry function is its function at offset 0. Call once from main before the
// runtime starts; the records must outlive the program's run. Returns what is
// wrong with the table, registering nothing, or an empty text.
std::string register_game_sections(std::span<drummet::SectionRecord> sections, std::size_t address_slot_count,
                                   std::uint32_t entry_address);

// The game's entry function (GameEntry::entry_function). Corrects the
// runtime's boot load with drop_bogus_first_mb_registrations, then runs the
// translated function at the entry address. Needs a successful register_game_sections.
void game_entrypoint(std::uint8_t* rdram, GuestContext* ctx);

// The runtime's boot load placed every section in the first megabyte of ROM
// at the boot address. Keeps the boot segment as the only resident section
// and unloads the others from where the boot load put them, naming each on
// standard error. Runs once per game start, before the game's own code.
void drop_bogus_first_mb_registrations();

// Called by the translated game at the start of its routine that copies a
// block from ROM to RAM, before the copy is issued: `rom` is the routine's
// ROM offset argument masked with 0x1FFFFFFF, `ram` the destination
// guest address, `size` the byte count. Unloads the resident sections that
// the copy touches (whole), keeps their survivors callable through
// trampolines, loads the sections wholly inside the copied ROM range and
// records them as resident. Ends the program, inside the runtime, when the
// copy cuts a loaded section that the manager does not hold resident.
void handle_overlay_load(std::uint32_t rom, std::int32_t ram, std::uint32_t size);

// The sections of the game's table whose ROM bytes lie wholly inside
// [rom, rom + size), in table order, each placed at ram + (its rom - rom):
// the sections that drummet::load_overlays would load for the same range.
std::vector<ResidentSection> find_sections_in_rom_range(std::uint32_t rom, std::int32_t ram, std::uint32_t size);

// A copy of the resident list, oldest entry first.
std::vector<ResidentSection> get_resident_sections();

} // namespace cvrecomp
