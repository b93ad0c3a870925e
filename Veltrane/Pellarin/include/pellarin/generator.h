#pragma once
// What the function recompiler hands to a code generator: the operand record
// of one instruction, the jump tables that the function analysis found, and
// the abstract `Generator` whose 32 operations the recompiler calls while it
// walks a function. A generator owns everything that outlives one function;
// the recompiler passes records by reference only for the duration of a call.

#include "pellarin/mips_decoder.h"
#include "pellarin/operation_tables.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Pellarin {

struct RecompProgram;

// The fields of one instruction as the table-driven operations read them.
struct InstructionFields {
    std::int32_t rd = 0;
    std::int32_t rs = 0;
    std::int32_t rt = 0;
    std::int32_t sa = 0;
    std::int32_t fd = 0;
    std::int32_t fs = 0;
    std::int32_t ft = 0;
    std::int32_t cop1_cs = 0;
    std::uint16_t imm16 = 0;
    bool reloc_tag_as_reference = false;
    std::uint8_t reloc_type = 0; // 0: none, else the MIPS ELF relocation number
    std::uint32_t reloc_section_index = 0;
    std::uint32_t reloc_target_section_offset = 0;
};

// One jr through a table of code addresses.
struct JumpTable {
    std::uint32_t table_address = 0; // for a GOT table first the lw's offset, completed by the analysis
    std::uint32_t index_register = 0;
    std::uint32_t rom_address = 0; // position in the program's ROM bytes; 0 until sized
    std::uint32_t lw_address = 0;
    std::uint32_t addu_address = 0;
    std::uint32_t jr_address = 0;
    std::uint16_t section_index = 0; // 0 until sized
    std::optional<std::uint32_t> got_offset;
    std::vector<std::uint32_t> entries; // target addresses in table order
};

// The label name of the instruction at `address`, "L_" and eight upper-case
// hexadecimal digits: the front end places and jumps to these, and switch
// cases name their targets by them. Built by hand, as it is made for every
// branch target of every function.
inline std::string hex_label(std::uint32_t address) {
    std::string text = "L_00000000";
    for (int i = 9; i >= 2; --i, address >>= 4)
        text[static_cast<std::size_t>(i)] = "0123456789ABCDEF"[address & 15];
    return text;
}

// The back end of the recompiler. Calls arrive per function as
// begin_function ... end_function; between them labels, jumps, conditional
// branches (begin ... end, never nested), switches (emit_jump_table_switch,
// its cases, the default error, end_switch) and data operations. Label names
// are opaque: every name a jump uses is placed once in the same function.
// An operation that cannot be carried out is the generator's to record; the
// recompiler does not learn of it.
class Generator {
public:
    virtual void emit_binary_operation(const BinaryOperation& operation, const InstructionFields& fields) = 0;
    virtual void emit_unary_operation(const UnaryOperation& operation, const InstructionFields& fields) = 0;
    virtual void emit_store_operation(const StoreOperation& operation, const InstructionFields& fields) = 0;
    virtual void begin_function(std::string_view name, std::size_t function_index) = 0;
    virtual void end_function() = 0;
    // `call_vram`: the guest address of the call instruction (the jal, jr or
    // jalr), for reporting a target where no function starts, or a call
    // that its target refuses.
    virtual void emit_call_by_lookup(std::uint32_t target_vram, std::uint32_t call_vram) = 0;
    virtual void emit_call_by_register(int reg, std::uint32_t call_vram) = 0;
    virtual void emit_call_to_relocated_symbol(const RecompProgram& program, std::uint16_t section_index,
                                               std::size_t symbol_index, std::uint32_t function_offset,
                                               std::uint32_t call_vram) = 0;
    virtual void emit_call_to_function(const RecompProgram& program, std::size_t function_index) = 0;
    virtual void emit_call_by_name(std::string_view name) = 0;
    virtual void emit_jump_to_label(std::string_view label) = 0;
    virtual void emit_label(std::string_view label) = 0;
    virtual void emit_jump_table_base_add(const JumpTable& table, std::uint32_t base_register) = 0;
    virtual void begin_conditional_branch(const ConditionalBranch& branch, const InstructionFields& fields) = 0;
    virtual void end_conditional_branch() = 0;
    // A branch whose taken path is nothing but a jump to `label` (its delay
    // slot, if any, placed ahead of it). By default the general form.
    virtual void emit_conditional_jump(const ConditionalBranch& branch, const InstructionFields& fields,
                                       std::string_view label) {
        begin_conditional_branch(branch, fields);
        emit_jump_to_label(label);
        end_conditional_branch();
    }
    virtual void emit_jump_table_switch(const RecompProgram& program, const JumpTable& table, int reg) = 0;
    virtual void emit_switch_case(std::size_t case_index, std::string_view label) = 0;
    virtual void emit_switch_default_error(std::uint32_t instruction_vram, std::uint32_t table_vram) = 0;
    virtual void end_switch() = 0;
    virtual void emit_return(const RecompProgram& program, std::size_t function_index) = 0;
    virtual void emit_float_register_mode_check(int fpr) = 0;
    virtual void emit_nan_check(int fpr, bool is_double) = 0;
    virtual void emit_status_register_read(int reg) = 0;
    virtual void emit_status_register_write(int reg) = 0;
    virtual void emit_fp_control_read(int reg) = 0;
    virtual void emit_fp_control_write(int reg) = 0;
    virtual void emit_multiply_divide(InstrId id, int rs, int rt) = 0;
    virtual void emit_system_call(std::uint32_t instruction_vram) = 0;
    virtual void emit_break(std::uint32_t instruction_vram) = 0;
    virtual void emit_self_jump() = 0;
    virtual void emit_event_trigger(std::uint32_t local_event_index) = 0;
    virtual void emit_comment(std::string_view text) = 0;

protected:
    // Generators are owned by their concrete type; none is deleted through
    // this interface.
    Generator() = default;
    Generator(const Generator&) = default;
    Generator& operator=(const Generator&) = default;
    ~Generator() = default;
};

} // namespace Pellarin
