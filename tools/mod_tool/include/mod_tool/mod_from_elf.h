#pragma once
// Turns a cross-compiled MIPS ELF into a code mod's two files: the symbol
// file "mod_syms.bin" (PELLSYMS version 1) and "mod_binary.bin".
//
// The ELF is an object of `mips-linux-gnu-gcc -c` (or several joined with
// `ld -r`), which the tool lays out itself from 0x80200000, or a program
// linked with --emit-relocs, whose addresses are kept. The mod's sections are
// the ELF's allocated sections that have a size, in the file's order, apart
// from ".cvmod", which holds the marks of guest/cvmod.h (hooks,
// replacements, event callbacks, events, imports of other mods).
//
// Every function symbol of an executable section becomes a function; the
// non-static ones are exported under their names. Relocations keep their
// type (32-bit word, 26-bit jump, HI16, LO16) and point into the mod's
// section that holds their target, at an import (symbols the ELF does not
// define, or absolute ones) or at an event of the mod.

#include "mod_tool/elf_file.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mod_tool {

struct ModFiles {
    std::vector<std::uint8_t> symbols; // mod_syms.bin
    std::vector<std::uint8_t> binary;  // mod_binary.bin
    // mod_names.txt: one line per function of the symbol file, in its
    // order, with the function's name in the ELF (static functions too,
    // which the symbol file leaves unnamed), for the game's reports.
    std::string names;
};

// Link address of the first section when the input is an object.
inline constexpr std::uint32_t object_base_address = 0x80200000;

// Throws ModToolError with the reason when the ELF cannot become a mod the
// game can load or run as written: built for another CPU, calling convention
// or float ABI than the game's (build_flags.h), relocations of a kind the mod loader does not apply (with
// the compiler flag that avoids them), trap instructions (the live
// recompiler refuses them; the reason says what put each there), calls of
// gcc helpers or C library functions that no one provides, marks that name
// no function, a field that does not fit its 32 bits.
ModFiles mod_from_elf(const ElfFile& elf);

} // namespace mod_tool
