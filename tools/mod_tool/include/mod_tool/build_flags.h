#pragma once
// What a MIPS ELF says of the flags it was built with, held against what the
// game runs: the VR4300's instruction set (MIPS III, no extensions of other
// CPUs), the o32 calling convention, and float values in the float
// registers. The compiler records these in the ELF header's flags, in
// ".MIPS.abiflags" and in ".gnu.attributes".
//
// An object built otherwise is not caught by anything later: soft-float
// code passes a float argument in a0 where the game's helpers read f12, and
// computes wrong values without a word; code for a later ISA stops at the
// first instruction the VR4300 lacks, with no hint of the flag that mends it.

#include "mod_tool/elf_file.h"

namespace mod_tool {

// Throws ModToolError naming what the ELF was built for and the compiler
// flag that mends it. An ELF that records nothing (hand-made, or from an old
// assembler) passes: only a record that says otherwise is refused.
void check_build_flags(const ElfFile& elf);

} // namespace mod_tool
