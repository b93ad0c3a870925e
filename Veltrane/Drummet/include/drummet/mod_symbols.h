#pragma once
// The reader of a code mod's "mod_syms.bin" ("PELLSYMS", version 1) with its
// "mod_binary.bin": turns the pair into the program description that the mod
// loader lays out and the live recompiler translates.
//
// It checks the file's structure and prints one line on standard output for
// most faults; what only the loader can judge (manifest dependencies, whether
// imports resolve, whether replaced or hooked base functions exist) is left
// to it. An accepted program holds together: every index in it names an
// entry that was recorded, each section's relocations ascend, and every
// section, function and relocated word lies inside the binary and its
// section.

#include "pellarin/recomp_program.h"

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

namespace drummet {

enum class ModSymbolsResult : std::int32_t {
    Good = 0,
    NotASymbolFile = 1,     // shorter than 12 bytes, or not "PELLSYMS"
    UnsupportedVersion = 2, // a version other than 1
    InvalidSymbols = 3,     // the version-1 reader refused the file
    OutsideBinary = 4,      // code lies beyond "mod_binary.bin" or beyond its section
};

// Section ROM offset -> section index, as get_section_rom_map() gives it.
using BaseSectionMap = std::unordered_map<std::uint32_t, std::uint16_t>;

// Reads the pair into `program`, which is reset first and left empty on
// any result other than Good. Functions get their words copied from
// `binary`, unchanged in byte order.
ModSymbolsResult parse_mod_symbols(std::span<const std::uint8_t> symbols, std::span<const std::uint8_t> binary,
                                   const BaseSectionMap& base_sections, Pellarin::RecompProgram& program);
// The same, with the first fault found, one line without its line end, in
// `fault` (emptied first; empty on Good): the line printed for it, or for a
// fault that prints none, a line of its own.
ModSymbolsResult parse_mod_symbols(std::span<const std::uint8_t> symbols, std::span<const std::uint8_t> binary,
                                   const BaseSectionMap& base_sections, Pellarin::RecompProgram& program,
                                   std::string& fault);

// The version-1 reader behind parse_mod_symbols, for a file whose magic and
// version are accepted: fills `program` and returns false on a structural
// fault, leaving it partly filled. Function words stay empty: a record may
// claim up to 4 GB, so they are sized only once parse_mod_symbols has found
// them inside the binary.
bool parse_mod_symbols_v1(std::span<const std::uint8_t> symbols, const BaseSectionMap& base_sections,
                          Pellarin::RecompProgram& program);

} // namespace drummet
