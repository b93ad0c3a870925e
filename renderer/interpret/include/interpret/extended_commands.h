#pragma once
// The extended command set: while the interpreter's extended opcode is set,
// a command with that opcode runs the entry of a process-wide table chosen
// by the low 24 bits of its first word.

#include <array>
#include <cstdint>

#include "interpret/display_list.h"

namespace Plix {

inline constexpr std::uint32_t extendedCommandCount = 52;
using ExtendedCommandTable = std::array<DisplayListHandler, extendedCommandCount>;

// Process-wide; filled by setupExtendedCommands at every GBIManager
// construction.
ExtendedCommandTable& extendedCommandTable();
void setupExtendedCommands();
// Runs the table entry of the command's index; an index past the table or
// an empty entry does nothing.
void extendedCommandDispatcher(State& state, DisplayList*& command);
// The signature command (opcode 0x00 in the first layout, 0xE0 in the
// second) that switches the set on and off and calls or branches.
void extendedCommandOpcodeHandler(State& state, DisplayList*& command);

} // namespace Plix
