#pragma once
// The live recompiler's MIPS decoder: one VR4300 CPU instruction word in, one
// `Instruction` out, with an id per instruction and format, the register and
// immediate fields, the branch/jump targets and the classifications that the
// recompiler and its function analysis read. Decoding is a few table lookups
// and allocates nothing; only the disassembly text builds a string.

#include "pellarin/mips_instruction_list.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Pellarin {

enum class InstrId : std::uint32_t {
#define PELLARIN_ID(id, text, operands, flags) id,
    PELLARIN_MIPS_INSTRUCTIONS(PELLARIN_ID)
#undef PELLARIN_ID
        count
};
inline constexpr std::size_t instr_id_count = static_cast<std::size_t>(InstrId::count);

// How an instruction's operands are laid out in its word; it fixes both which
// bits the decoder accepts as operands (every other bit outside the opcode
// fields must be zero) and how the disassembly prints them.
enum class Operands : std::uint8_t {
    none,
    d_s_t,        // rd, rs, rt
    d_t_s,        // rd, rt, rs (variable shifts)
    d_t_sa,       // rd, rt, sa
    d_s,          // rd, rs
    d_t,          // rd, rt
    d,            // rd
    s,            // rs
    s_t,          // rs, rt
    s_t_code,     // rs, rt and a 10-bit trap code
    jalr,         // rd, rs (rd omitted from the text when it is ra)
    syscall_code, // 20-bit code
    break_code,   // two 10-bit codes
    t_s_simm,     // rt, rs, signed immediate
    t_s_uimm,     // rt, rs, unsigned immediate
    t_uimm,       // rt, unsigned immediate (lui)
    s_simm,       // rs, signed immediate (immediate traps)
    s_t_branch,   // rs, rt, branch target
    s_branch,     // rs, branch target
    branch,       // branch target
    jump,         // 26-bit jump target
    t_mem,        // rt, offset(base)
    ft_mem,       // ft, offset(base)
    cop_mem,      // coprocessor register rt, offset(base)
    cache_mem,    // cache operation rt, offset(base)
    t_copreg,     // rt, coprocessor register rd
    t_fs,         // rt, float register fs
    t_fcr,        // rt, FPU control register fs
    fd_fs_ft,
    fd_fs,
    fs_ft,
};

// Classification flags of an instruction id.
namespace instr_flag {
inline constexpr std::uint16_t BR = 1 << 0;     // conditional or unconditional branch (PC-relative)
inline constexpr std::uint16_t JUMP = 1 << 1;   // j, jal, jr, jalr
inline constexpr std::uint16_t LIKELY = 1 << 2; // delay slot runs only when the branch is taken
inline constexpr std::uint16_t DS = 1 << 3;     // has a delay slot
inline constexpr std::uint16_t LINK = 1 << 4;   // writes the return address to ra
inline constexpr std::uint16_t WD = 1 << 5;     // writes general register rd
inline constexpr std::uint16_t WT = 1 << 6;     // writes general register rt
inline constexpr std::uint16_t PSEUDO = 1 << 7; // a pseudo-instruction form of another instruction
} // namespace instr_flag

struct InstrInfo {
    std::string_view mnemonic;
    Operands operands;
    std::uint16_t flags;
};

const InstrInfo& instr_info(InstrId id);
inline std::string_view instr_name(InstrId id) { return instr_info(id).mnemonic; }

// Which pseudo-instruction forms the decoder reports in place of their base
// instruction. `enabled` is the master switch: off, every word decodes to its
// base instruction whatever the individual forms say.
struct DecoderOptions {
    bool enabled = true;
    bool b = true;    // beq zero, zero, target
    bool beqz = true; // beq rs, zero, target
    bool bnez = true; // bne rs, zero, target
    bool bal = true;  // bgezal zero, target
    bool move = true; // or rd, rs, zero
    bool not_ = true; // nor rd, rs, zero
    bool negu = true; // subu rd, zero, rt
};

// The process-wide options used by `decode_instruction` without explicit
// options. Set once before any recompilation; reading them is lock-free.
void set_decoder_options(const DecoderOptions& options);
DecoderOptions decoder_options();

// Switches off beqz, bnez, move, not and bal and keeps the master switch, b
// and negu on: the operation tables expect exactly this.
void configure_instruction_decoder();

struct Instruction {
    std::uint32_t word = 0;
    std::uint32_t address = 0;
    InstrId id = InstrId::invalid;

    constexpr int rs() const { return static_cast<int>((word >> 21) & 31); }
    constexpr int rt() const { return static_cast<int>((word >> 16) & 31); }
    constexpr int rd() const { return static_cast<int>((word >> 11) & 31); }
    constexpr int sa() const { return static_cast<int>((word >> 6) & 31); }
    constexpr int fd() const { return sa(); }
    constexpr int fs() const { return rd(); }
    constexpr int ft() const { return rt(); }
    constexpr int fmt() const { return rs(); }
    constexpr int cop1_cs() const { return rd(); }
    constexpr std::uint16_t imm16() const { return static_cast<std::uint16_t>(word); }
    constexpr std::int32_t simm16() const { return static_cast<std::int16_t>(word); }

    const InstrInfo& info() const { return instr_info(id); }
    std::string_view name() const { return info().mnemonic; }
    bool valid() const { return id != InstrId::invalid; }
    bool is_branch() const { return (info().flags & instr_flag::BR) != 0; }
    bool is_jump() const { return (info().flags & instr_flag::JUMP) != 0; }
    bool is_likely() const { return (info().flags & instr_flag::LIKELY) != 0; }
    bool has_delay_slot() const { return (info().flags & instr_flag::DS) != 0; }
    bool links() const { return (info().flags & instr_flag::LINK) != 0; }
    bool writes_rd() const { return (info().flags & instr_flag::WD) != 0; }
    bool writes_rt() const { return (info().flags & instr_flag::WT) != 0; }
    bool has_target() const { return is_branch() || info().operands == Operands::jump; }

    // The address a branch (PC-relative) or a j/jal (26-bit region) goes to;
    // meaningful only when `has_target`.
    std::uint32_t target() const;
};

Instruction decode_instruction(std::uint32_t word, std::uint32_t address, const DecoderOptions& options);
Instruction decode_instruction(std::uint32_t word, std::uint32_t address);

// The assembler text of an instruction: mnemonic, one space, operands
// ("addiu sp,sp,-24", "beq a0,zero,0x80001020", ".word 0x4c000000").
// A non-empty `target_text` is printed in place of the branch or jump target.
void append_disassembly(std::string& out, const Instruction& instruction, std::string_view target_text = {});
std::string disassemble(const Instruction& instruction, std::string_view target_text = {});

} // namespace Pellarin
