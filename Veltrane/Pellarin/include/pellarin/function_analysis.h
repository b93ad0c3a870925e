#pragma once
// Finding a function's jump tables: one linear pass over its decoded
// instructions that tracks, per general register and per 4-byte stack slot,
// how far the register is into the lui/addiu/addu/lw pattern of a table load
// (or its form through a section's global offset table), and records a table
// at every jr through a loaded entry. The tables are then sorted and sized
// from the program's ROM bytes.

#include "pellarin/generator.h"
#include "pellarin/mips_decoder.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Pellarin {

struct RecompFunction;
struct RecompProgram;

// What is known about one register's value; a cleared state is all zero.
struct RegisterState {
    std::uint32_t lui_value = 0;
    std::int32_t addiu_offset = 0;
    std::uint32_t addu_address = 0;
    std::uint8_t index_register = 0;
    std::uint32_t got_offset = 0;
    bool has_lui = false;
    bool has_addiu = false;
    bool has_index = false;
    bool has_got_offset = false;
    std::uint32_t loaded_lw_address = 0;
    std::uint32_t loaded_addu_address = 0;
    std::uint32_t loaded_table_address = 0;
    std::uint8_t loaded_index_register = 0;
    bool has_loaded = false;
    bool has_got_loaded = false;
};

using RegisterStates = std::array<RegisterState, 32>;

// Finds and sizes the tables of `function`, whose decoded instructions are
// `instructions`, into `tables` (cleared first). A table is read from the
// section that holds it (named by the relocations that form its address,
// else by its linked address) and ends at the first word that is not an
// instruction address of the function, at the next table, or at the end of
// that section's bytes. A jr whose loaded table has no such first word is
// no switch: it calls what it loaded, and has no table here. Two jr through
// one table get a record each. False, with a message, only when a stack
// offset through $sp is unusable or the GOT word a table needs lies
// (partly) beyond the ROM bytes.
bool analyze_function(const RecompProgram& program, const RecompFunction& function,
                      std::span<const Instruction> instructions, std::vector<JumpTable>& tables);

// One step of the pass. False, with a message on standard error, only for a
// load or store through $sp at a negative or unaligned offset.
bool analyze_instruction(const Instruction& instruction, std::vector<JumpTable>& tables, RegisterStates& registers,
                         std::vector<RegisterState>& stack, bool got_present);

// The analysis's promises, checked cheaply after it ran: every table has
// entries, all of them instruction addresses inside the function, its words
// lie inside the program's ROM bytes, its lw, addu and jr lie inside the
// function, and the tables ascend by address. Empty when they hold, else a
// description of the first that does not.
std::string check_jump_tables(const RecompProgram& program, const RecompFunction& function,
                              std::span<const JumpTable> tables);

} // namespace Pellarin
