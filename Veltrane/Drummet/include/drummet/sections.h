#pragma once
// Code sections of the translated game: the section table that the static
// recompiler emits, which sections are loaded at which guest address, the
// loaded-function map behind get_function (declared in recomp.h), the lookups
// through which the mod system reaches base functions, and the registries of
// host functions that code mods import.
//
// Nothing here takes a lock. Registration runs on the main thread before any
// other thread starts; afterwards the tables change only at game start (on the
// Game Start Thread) and from the overlay manager on a game thread, and game
// threads run one at a time, so readers and writers never overlap.

#include "recomp.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>

namespace drummet {

// --- Generated tables ----------------------------------------------------
// The static recompiler's output initialises these records directly: keep
// their fields and field order.

// The recompiler's relocation record: the word at `offset` into its section
// refers to `target_offset` into section `target_section`.
struct RelocationRecord {
    std::uint32_t offset;
    std::uint32_t type; // MIPS relocation type (R_MIPS_HI16, R_MIPS_LO16, ...)
    std::uint16_t target_section;
    std::uint32_t target_offset;
};

struct FunctionRecord {
    // The translated function, the runtime's replacement of a console-library
    // function, or an empty function for one the recompiler skipped.
    GuestFunction* function;
    std::uint32_t offset; // of the first instruction from the section's start
    std::uint32_t size;   // bytes of guest code; 0 for a runtime replacement
};

struct SectionRecord {
    std::uint32_t rom;  // ROM offset of the first byte
    std::uint32_t ram;  // guest address the section is linked at
    std::uint32_t size; // bytes
    const FunctionRecord* functions;
    std::uint64_t function_count;
    const RelocationRecord* relocations;
    std::uint64_t relocation_count;
    std::uint64_t index; // the section's address slot
};

// One entry of the loaded list: a section and where it lies now.
struct LoadedSection {
    std::uint32_t load_address;
    std::uint64_t position; // of its record in the registered table
};

// The answer of the section-address lookups for an index that names no
// section; the mod system reads it as -1.
inline constexpr std::uint32_t section_not_found = 0xFFFFFFFF;

// --- Registration and loading --------------------------------------------

// Keeps the game's section table, which must live as long as the program;
// init_overlays sorts it in place by ROM offset. Called once, before the
// runtime starts.
void register_sections(SectionRecord* sections, std::size_t count, std::size_t address_slot_count);

// Prepares the tables for a game start: nothing is loaded, every address slot
// holds its section's link address. Must run before anything is loaded.
void init_overlays();

// Loads every section whose ROM bytes lie wholly in [rom, rom + size) at
// ram + (section rom - rom); a section straddling either end stays out.
// Loading a section that is already loaded loads it again.
void load_overlays(std::uint32_t rom, std::uint32_t ram, std::uint32_t size);

// Unloads every loaded section that [ram, ram + size] touches. The range's
// end is inclusive: a section that begins exactly at ram + size is touched.
// Ends the program with status 1 when a touched section is not wholly inside.
void unload_overlays(std::uint32_t ram, std::uint32_t size);

// Enters or replaces the host function loaded at a guest address. The entry
// goes when a section with a function at that address is unloaded.
void add_loaded_function(std::uint32_t vram, GuestFunction* function);

// The host function loaded at a guest address, or null. Translated code uses
// get_function, which treats a miss as fatal.
GuestFunction* find_loaded_function(std::uint32_t vram);

// The loaded sections in load order; valid until the next load or unload.
std::span<const LoadedSection> get_loaded_sections();

// The address slots, indexed by section number: where each section is loaded
// now, or its link address. Mod code relocates against this array; it stays
// in place from init_overlays on.
std::span<std::uint32_t> get_section_addresses();

// Copies the patch data block to guest memory, byte i to guest vram + i.
void copy_patch_data_to_rdram(std::uint8_t* rdram, std::uint32_t vram);

// --- Lookups for the mod system ------------------------------------------
// A section index is the position of its record in the (sorted) table.

// Section ROM offset -> section index; filled by init_overlays.
const std::unordered_map<std::uint32_t, std::uint16_t>& get_section_rom_map();

// The section's link address; section_not_found for an index past the table.
std::uint32_t get_section_vram(std::uint16_t section_index);

// The section's relocation records; empty for an index past the table.
std::span<const RelocationRecord> get_section_relocs(std::uint16_t section_index);

// Copies the section's first function record at `offset` into `out`. False,
// with `out` untouched, for an index past the table, an offset not inside the
// section, or no record at that offset.
bool find_section_function(std::uint16_t section_index, std::uint32_t offset, FunctionRecord& out);

// The host function at `value` bytes into the section, or, for index -2, the
// patch function at guest address `value` (0x8F000000 to 0x8FFFFFFF); null
// when there is none.
GuestFunction* get_section_function(std::int16_t section_index, std::uint32_t value);

// The function at guest address `vram` of the section whose ROM offset is
// `section_rom`, counted from the section's link address; null when no
// section has that ROM offset or no function lies there.
GuestFunction* get_function_by_section_rom(std::uint32_t section_rom, std::uint32_t vram);

// --- Exports for code mods -----------------------------------------------
// Registered while the runtime starts, looked up when mods load. The first
// registration of a name wins; later ones are ignored.

// A host function that mod code imports and that needs to know which mod
// called it.
using ModAwareFunction = void(std::uint8_t* rdram, GuestContext* ctx, std::size_t mod_index);

void register_base_export(std::string_view name, GuestFunction* function);
void register_mod_aware_export(std::string_view name, ModAwareFunction* function);
// Null when the name was never registered.
GuestFunction* find_base_export(std::string_view name);
ModAwareFunction* find_mod_aware_export(std::string_view name);

// The index of the base game's event of that name, or -1. This game declares
// no events, so the answer is always -1 and the count 0.
std::int32_t find_base_event(std::string_view name);
std::size_t get_base_event_count();

// --- Patch sections ------------------------------------------------------
// Code and data that the runtime adds to the base game. This game has none:
// every table below is empty and the lookups answer as for an empty table.

struct PatchFunctionIndex {
    std::size_t section;
    std::size_t function;
};

// Host function of a registered section -> the patch function sharing it.
std::unordered_map<GuestFunction*, PatchFunctionIndex> map_base_functions_to_patches();

// Guest address -> patch section index.
const std::unordered_map<std::uint32_t, std::uint16_t>& get_patch_section_map();
// section_not_found for an index past the patch table.
std::uint32_t get_patch_section_vram(std::uint16_t patch_section_index);
std::uint32_t get_patch_section_rom(std::uint16_t patch_section_index);
// Null when either index is out of range.
const FunctionRecord* get_patch_function_entry(std::uint16_t patch_section_index, std::size_t function_index);
// As find_section_function, over the patch table.
bool find_patch_function(std::uint16_t patch_section_index, std::uint32_t offset, FunctionRecord& out);
std::span<const RelocationRecord> get_patch_section_relocs(std::uint16_t patch_section_index);
// The bytes copy_patch_data_to_rdram writes.
std::span<const std::uint8_t> get_patch_data();

} // namespace drummet
