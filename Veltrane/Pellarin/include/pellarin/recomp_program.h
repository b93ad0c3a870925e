#pragma once
// The description of one body of MIPS code for the live recompiler: its
// sections, functions and relocations, the bytes their ROM addresses point
// into, the switches that steer the recompiler, and the tables through which
// a mod's code links to other mods and to the base game.
//
// Plain data with a few adding operations that keep the lists and their
// lookups in step; it translates nothing itself. Readers rely on:
// - every function's section index is below the number of sections;
// - a section's relocations ascend by address (the recompiler walks them in
//   step with the instructions);
// - every import's and dependency event's dependency index is below the
//   number of dependencies, and a dependency-event name occurs once per
//   dependency.
// A program is movable; resetting one means moving a new one into it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Pellarin {

// Target sections a relocation may name besides a real section index.
inline constexpr std::uint16_t event_section = 0xFFFC;    // an event of this mod
inline constexpr std::uint16_t import_section = 0xFFFD;   // an imported function
inline constexpr std::uint16_t absolute_section = 0xFFFE; // an absolute address

// MIPS ELF relocation numbers.
inline constexpr std::uint8_t reloc_mips_32 = 2;
inline constexpr std::uint8_t reloc_mips_26 = 4;
inline constexpr std::uint8_t reloc_mips_hi16 = 5;
inline constexpr std::uint8_t reloc_mips_lo16 = 6;

struct RecompReloc {
    std::uint32_t address = 0;       // RAM address (as linked) of the relocated instruction or word
    std::uint32_t target_offset = 0; // inside the target section; 0 for imports and events
    std::uint32_t symbol_index = 0;  // the import or event index for those targets; 0 otherwise
    std::uint16_t target_section = 0;
    std::uint8_t type = 0;
    bool reference = false; // the target lies outside the program's own sections
};

struct RecompSection {
    std::uint32_t rom_address = 0; // offset of the section's bytes in the program's ROM bytes
    std::uint32_t ram_address = 0; // address it was linked at
    std::uint32_t size = 0;
    std::uint32_t bss_size = 0;
    std::vector<RecompReloc> relocations; // ascending by address
    std::string name;
    bool relocatable = false;
    bool fixed_address = false;
    bool globally_loaded = false;
    std::optional<std::uint32_t> got_address;
};

struct RecompFunction {
    std::uint32_t ram_address = 0;
    std::uint32_t rom_address = 0;
    std::vector<std::uint32_t> words; // big-endian, as stored in the ROM bytes
    std::string name;                 // empty unless exported or named by its builder
    std::uint16_t section_index = 0;
    bool stub = false;
    std::map<std::int32_t, std::string> inserted_text; // instruction index (-1: before the first) -> text
};

struct RecompReferenceSection {
    bool relocatable = false;
};

struct RecompSymbol {
    std::string name;
    std::uint16_t section_index = 0;
    std::uint32_t section_offset = 0;
};

struct RecompImport : RecompSymbol {
    std::uint64_t dependency_index = 0;
};

struct RecompEvent : RecompSymbol {};

struct RecompDependencyEvent {
    std::uint64_t dependency_index = 0;
    std::string name;
};

struct RecompCallback {
    std::uint64_t function_index = 0;
    std::uint64_t dependency_event_index = 0;
};

// Replacements and hooks keep the fields of their symbol-file records.
struct RecompReplacement {
    std::uint32_t function_index = 0;
    std::uint32_t target_section_rom = 0;
    std::uint32_t target_function_ram = 0;
    std::uint32_t flags = 0;
};

struct RecompHook {
    std::uint32_t function_index = 0;
    std::uint32_t target_section_rom = 0;
    std::uint32_t target_function_ram = 0;
    std::uint32_t flags = 0;
};

struct RecompProgram {
    std::vector<RecompReferenceSection> reference_sections;
    std::vector<RecompSymbol> reference_symbols;
    bool all_references_relocatable = false;
    std::vector<RecompSection> sections;   // position = section index
    std::vector<RecompFunction> functions; // position = function index, in the order added
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> functions_by_ram;
    std::vector<std::uint8_t> rom;
    bool skip_reference_validation = true;
    bool call_by_lookup = false;
    std::vector<std::string> dependencies;
    std::unordered_map<std::string, std::size_t> dependency_indices;
    std::vector<RecompImport> imports;
    std::vector<RecompDependencyEvent> dependency_events;
    // One lookup per dependency: event name -> dependency-event index.
    std::vector<std::unordered_map<std::string, std::size_t>> dependency_event_indices;
    std::vector<RecompReplacement> replacements;
    std::vector<std::uint64_t> exports; // function indices; the export's name is the function's
    std::vector<RecompCallback> callbacks;
    std::vector<RecompEvent> events; // position = the event's index within the mod
    std::vector<RecompHook> hooks;
    bool trace = false;

    // Appends the function and enters it under its RAM address; returns its index.
    std::size_t add_function(RecompFunction function);
    // Appends a dependency of a new name and returns true; false, changing
    // nothing, when one of that name exists.
    bool add_dependency(std::string_view name);
    void add_import(std::string_view name, std::uint64_t dependency_index);
    // False, adding nothing, when the dependency index is not below the number
    // of dependencies. Otherwise true, with `index` the dependency event of
    // that name for that dependency, appended when it is new.
    bool add_dependency_event(std::string_view name, std::uint64_t dependency_index, std::size_t& index);
    bool add_callback(std::uint64_t dependency_event_index, std::uint64_t function_index);
    void add_event(std::string_view name);

    // The functions entered under `ram_address`, in the order added.
    std::span<const std::size_t> functions_at(std::uint32_t ram_address) const;
    std::optional<std::size_t> find_dependency(std::string_view name) const;
};

} // namespace Pellarin
