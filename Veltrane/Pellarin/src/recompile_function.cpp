/*
 * Translates one function of a RecompProgram into generator calls, optionally with its disassembly
 * as source-text comments. FunctionTranslator decodes the function's words, asks the analysis for
 * jump tables, and gathers branch and table targets as labels. It then walks the instructions in
 * order, placing labels and translating each one. A branch or call translates its delay slot
 * inside its own code through a nested translate_instruction, and the slot is translated again in
 * its own turn for the path that falls through. After a call the code jumps to an after_ label
 * past that second copy, after a likely branch a skip_ jump passes over it, and only a slot that
 * runs ahead of its branch's compare loses its own turn.
 */
#include "pellarin/recompile_function.h"

#include "pellarin/function_analysis.h"
#include "pellarin/recomp_program.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace Pellarin {

// True for nop, or for an id that has a binary, unary or store row, has no delay slot, is not a
// conditional branch, and is none of the multiply, divide, syscall, break or coprocessor-control
// ids listed, which translate_special handles.
bool plain_data_instruction(const Instruction& in) {
    if (in.id == InstrId::nop) return true;
    if (in.has_delay_slot() || find_conditional_branch(in.id) != nullptr) return false;
    switch (in.id) {
    case InstrId::mult:
    case InstrId::multu:
    case InstrId::dmult:
    case InstrId::dmultu:
    case InstrId::div:
    case InstrId::divu:
    case InstrId::ddiv:
    case InstrId::ddivu:
    case InstrId::syscall:
    case InstrId::break_:
    case InstrId::mfc0:
    case InstrId::mtc0:
    case InstrId::cfc1:
    case InstrId::ctc1:
        return false;
    default:
        return find_binary_operation(in.id) != nullptr || find_unary_operation(in.id) != nullptr ||
               find_store_operation(in.id) != nullptr;
    }
}

// The raw fields of the word with no relocation data; fields_of adds that.
InstructionFields unrelocated_fields(const Instruction& in) {
    InstructionFields f;
    f.rd = in.rd();
    f.rs = in.rs();
    f.rt = in.rt();
    f.sa = in.sa();
    f.fd = in.fd();
    f.fs = in.fs();
    f.ft = in.ft();
    f.cop1_cs = in.cop1_cs();
    f.imm16 = in.imm16();
    return f;
}

namespace {

// All ones marks a relocation view that carries no reference symbol.
constexpr std::uint32_t no_symbol = 0xFFFFFFFFu;
// Relocation target sections from here up are special values, not indices.
constexpr std::uint32_t first_special_section = 0xFFDC;

std::string address_label(std::uint32_t address) { return hex_label(address); }

// For example, prefix after_ with number 3 gives after_3.
std::string numbered_label(const char* prefix, int number) { return prefix + std::to_string(number); }

// What the translation of one instruction needs to know of its relocation.
struct RelocView {
    bool present = false;
    std::uint16_t section = 0;
    std::uint8_t type = 0;
    std::uint32_t offset = 0;
    std::uint32_t reference_symbol = no_symbol;
};

// One instruction being translated, in its own turn or as a delay slot.
struct Step {
    // A position in instructions_, not an address.
    std::size_t index = 0;
    // Used for source text only: a delay slot inside a branch body takes the deeper indent.
    bool indent = false;
    bool delay_slot_done = false; // out: the branch ran its delay slot ahead of itself
    // Set when the previous instruction was a call, so this instruction is its slot's own copy and
    // the after_ label goes right after it.
    bool emit_after_label = false;
    // The number of the after_ label shared by a call and its slot's own copy.
    int link_number = 0;
    // The index into the section's relocations from which this instruction's relocation is looked
    // up.
    std::size_t reloc_cursor = 0;
    // Set by a call that returns here, so that the next instruction's step places the after_
    // label.
    bool needs_after_label = false; // out
    // Set by a likely branch, so that the loop makes the fall-through path jump over the slot's
    // own copy.
    bool is_likely = false;         // out
    RelocView reloc;
};

// The register a float-register operand kind names (kinds 3 to 17 cycle
// through fd, fs, ft); -1 for every other kind.
int float_register(OperandKind kind, const Instruction& in) {
    // For example, kind 7 gives (7 - 3) % 3 = 1, which is fs.
    const auto value = static_cast<std::uint32_t>(kind);
    if (value < 3 || value > 17) return -1;
    switch ((value - 3) % 3) {
    case 0:
        return in.fd();
    case 1:
        return in.fs();
    default:
        return in.ft();
    }
}

// The NaN-checked inputs: the single and double float-register kinds.
bool nan_checked(OperandKind kind, bool& is_double) {
    // The word and doubleword views of float registers are not checked, and is_double is written
    // only when the result is true.
    switch (kind) {
    case OperandKind::fd:
    case OperandKind::fs:
    case OperandKind::ft:
        is_double = false;
        return true;
    case OperandKind::fd_double:
    case OperandKind::fs_double:
    case OperandKind::ft_double:
        is_double = true;
        return true;
    default:
        return false;
    }
}

// run fills the decoded instructions, labels, tables and counters from empty and never clears
// them, so each translator serves a single run.
class FunctionTranslator {
public:
    // relocs_ binds to the relocation list of the function's section, so section_index must name
    // an existing section; the generator, program and stream must outlive the translator.
    FunctionTranslator(Generator& generator, const RecompProgram& program, std::size_t function_index,
                       std::ostream& text, std::span<std::vector<std::uint32_t>> static_functions, bool tag,
                       bool checks, bool source_text, std::string* fault)
        : gen_(generator), program_(program), function_(program.functions[function_index]),
          function_index_(function_index), text_(text), static_functions_(static_functions), tag_(tag), checks_(checks),
          source_text_(source_text), fault_(fault), relocs_(program.sections[function_.section_index].relocations) {}

    bool run();

private:
    // Why the function is refused: for a caller that takes the reason, kept
    // for it (the first, innermost one), which reports it with the function
    // once; else printed on standard error.
    [[gnu::format(printf, 2, 3)]] void refuse(const char* format, ...) {
        // vsnprintf truncates the reason to 511 characters.
        char text[512];
        std::va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text, sizeof text, format, arguments);
        va_end(arguments);
        if (fault_ == nullptr) {
            std::fprintf(stderr, "%s\n", text);
        } else if (fault_->empty()) {
            *fault_ = text;
        }
    }
    bool fail_translation() {
        // A caller that took the reason names the function itself; a
        // source-text caller has an output file to drop.
        if (fault_ == nullptr) {
            std::fprintf(stderr,
                         source_text_ ? "Error in recompiling %s, clearing output file\n" : "Error in recompiling %s\n",
                         function_.name.c_str());
        }
        text_.clear();
        return false;
    }
    // Goes through refuse, so a caller that takes the reason gets this problem only when no
    // earlier reason is already stored.
    bool fail_check(const std::string& problem) {
        refuse("Internal check failed in %s: %s", function_.name.c_str(), problem.c_str());
        text_.clear();
        return false;
    }

    // The first address past the last word: 0x80001000 with 8 words gives 0x80001020.
    std::uint32_t function_end() const {
        return function_.ram_address + static_cast<std::uint32_t>(4 * function_.words.size());
    }
    bool inside(std::uint32_t address) const { return address >= function_.ram_address && address < function_end(); }
    // A label for `address` when it is an instruction of this function: any
    // other address has no instruction to be placed before.
    void want_label(std::uint32_t address) {
        // Unaligned and outside addresses are dropped; duplicates are kept here and removed in run
        // after analysis.
        if (inside(address) && (address - function_.ram_address) % 4 == 0) labels_.push_back(address);
    }

    // With checks on, counts how many times each label is placed, for check_labels.
    void place_label(const std::string& name) {
        if (checks_) ++placed_[name];
        gen_.emit_label(name);
    }
    // With checks on, records each label that is jumped to, so check_labels can find one that is
    // never placed.
    void jump_to_label(const std::string& name) {
        if (checks_) used_.insert(name);
        gen_.emit_jump_to_label(name);
    }

    RelocView relocation_view(std::size_t cursor, std::uint32_t address) const;
    InstructionFields fields_of(const Instruction& in, const RelocView& reloc) const;

    bool translate_instruction(Step& s);
    bool translate_special(Step& s, InstrId id, bool& handled, bool& self_jump);
    bool translate_from_tables(Step& s, InstrId id, const InstructionFields& fields);
    bool translate_delay_slot(const Step& s, bool indent);
    bool translate_call(Step& s, std::uint32_t target, bool tail_call, bool indent);
    bool translate_call_by_register(const Step& s, int reg);
    bool translate_branch_target(Step& s, std::uint32_t target);
    // Whether a branch's delay slot may run ahead of its compare.
    bool delay_slot_goes_first(const Step& s, const ConditionalBranch& branch) const;
    bool translate_switch(const Step& s, const JumpTable& table);
    // Only a call that returns here sets needs_after_label; when control comes back, this jump
    // passes over the slot's own copy.
    void emit_after_label_jump(const Step& s) {
        if (s.needs_after_label) jump_to_label(numbered_label("after_", s.link_number));
    }
    std::string check_labels() const;
    // The indentation, inserted text and comment that come before an
    // instruction's code in source text.
    void write_source_text(const Step& s, const Instruction& in);

    Generator& gen_;
    const RecompProgram& program_;
    const RecompFunction& function_;
    std::size_t function_index_;
    std::ostream& text_;
    std::span<std::vector<std::uint32_t>> static_functions_;
    bool tag_;
    bool checks_;
    bool source_text_;
    std::string* fault_;
    const std::vector<RecompReloc>& relocs_;

    std::vector<Instruction> instructions_;
    std::vector<std::uint32_t> labels_; // ascending and unique once analysis is done
    std::vector<JumpTable> tables_;
    // The addresses of each jump table's load; translate_instruction translates each of these as
    // addiu rather than as the load its word encodes.
    std::vector<std::uint32_t> table_loads_;
    // Delay slots consumed by the instruction being translated (nested
    // translations save and restore it).
    int slots_consumed_ = 0;
    // Label name mapped to the number of times it was placed; filled only with checks on.
    std::unordered_map<std::string, int> placed_;
    std::unordered_set<std::string> used_;
};

// Looks only at the relocation at cursor, which applies when its address is exactly this
// instruction's. A non-reference relocation keeps its type and offset only when its target section
// is relocatable; otherwise the view is present with its section set but type 0.
RelocView FunctionTranslator::relocation_view(std::size_t cursor, std::uint32_t address) const {
    RelocView view;
    if (relocs_.empty() || relocs_[cursor].address != address) return view;
    const RecompReloc& reloc = relocs_[cursor];
    view.present = true;
    view.section = reloc.target_section;
    if (!reloc.reference) {
        const bool relocatable = reloc.target_section != absolute_section &&
                                 reloc.target_section < program_.sections.size() &&
                                 program_.sections[reloc.target_section].relocatable;
        if (relocatable) {
            view.type = reloc.type;
            view.offset = reloc.target_offset;
        }
        return view;
    }
    view.type = reloc.type;
    view.offset = reloc.target_offset;
    // Only 26-bit jump, hi16 and lo16 relocations carry the symbol index; other types keep their
    // type and offset but no symbol.
    if (reloc.type == reloc_mips_26 || reloc.type == reloc_mips_hi16 || reloc.type == reloc_mips_lo16) {
        view.reference_symbol = reloc.symbol_index;
    }
    if (reloc.type == reloc_mips_hi16 || reloc.type == reloc_mips_lo16) {
        const std::uint16_t s = reloc.target_section;
        const bool linked_by_mod_system = s == event_section || s == import_section;
        const bool fixed_target = s == absolute_section || s >= program_.reference_sections.size() ||
                                  !program_.reference_sections[s].relocatable;
        // A hi16 or lo16 against a fixed target outside the mod-linked sections loses its type and
        // symbol, unless the program marks all references relocatable.
        if (!linked_by_mod_system && !program_.all_references_relocatable && fixed_target) {
            view.type = 0;
            view.reference_symbol = no_symbol;
        }
    }
    return view;
}

// reloc_tag_as_reference is set only when tagging is on and the view kept a symbol. The other
// relocation fields are copied in every case, and they are zeros when there is no relocation.
InstructionFields FunctionTranslator::fields_of(const Instruction& in, const RelocView& reloc) const {
    InstructionFields f = unrelocated_fields(in);
    f.reloc_tag_as_reference = tag_ && reloc.reference_symbol != no_symbol;
    f.reloc_type = reloc.type;
    f.reloc_section_index = reloc.section;
    f.reloc_target_section_offset = reloc.offset;
    return f;
}

// A branch in the last word has no slot to translate and succeeds without counting one, which
// matches the expected count in translate_instruction.
bool FunctionTranslator::translate_delay_slot(const Step& s, bool indent) {
    if (s.index + 1 >= instructions_.size()) return true;
    ++slots_consumed_;
    Step slot;
    slot.index = s.index + 1;
    slot.indent = indent;
    slot.link_number = s.link_number;
    slot.reloc_cursor = s.reloc_cursor;
    // When the cursor's relocation lies at or before the branch, the slot looks at the next one;
    // relocation_view still requires an exact address match.
    if (s.reloc_cursor + 1 < relocs_.size() && relocs_[s.reloc_cursor].address < instructions_[s.index].address + 4) {
        ++slot.reloc_cursor;
    }
    return translate_instruction(slot);
}

// The delay slot is always translated before the call itself, so its effects are in place when the
// callee runs. Event triggers come first. Next comes a symbol relocation, which must be a 26-bit
// jump whose offset equals the symbol's. Otherwise the target address is resolved through
// resolve_jal_target. A tail call sets no after_ label, because its caller emits a return right
// after it.
bool FunctionTranslator::translate_call(Step& s, std::uint32_t target, bool tail_call, bool indent) {
    const RelocView& reloc = s.reloc;
    const char* name = function_.name.c_str();
    if (reloc.section == event_section) {
        s.needs_after_label = !tail_call;
        if (!translate_delay_slot(s, indent)) return false;
        gen_.emit_event_trigger(reloc.reference_symbol);
        emit_after_label_jump(s);
        return true;
    }

    enum class Kind { relocated, function, by_name, lookup } kind;
    std::size_t callee = 0;
    std::string static_name;
    if (reloc.reference_symbol != no_symbol) {
        if (reloc.type != reloc_mips_26) {
            refuse("Unsupported reloc type %d on jal instruction in %s", reloc.type, name);
            return false;
        }
        if (!program_.skip_reference_validation) {
            const bool is_import = reloc.section == import_section;
            const std::size_t count = is_import ? program_.imports.size() : program_.reference_symbols.size();
            if (reloc.reference_symbol >= count) {
                refuse("Function %s calls reference symbol %u, which does not exist", name, reloc.reference_symbol);
                return false;
            }
            const RecompSymbol& symbol = is_import ? program_.imports[reloc.reference_symbol]
                                                   : program_.reference_symbols[reloc.reference_symbol];
            if (symbol.section_offset != reloc.offset) {
                refuse("Function %s uses a MIPS_R_26 addend, which is not supported yet", name);
                return false;
            }
        }
        kind = Kind::relocated;
    } else {
        // The relocation's own section is used only when it names a real section; special
        // sections, and no relocation at all, fall back to the function's section.
        const std::uint32_t section =
            reloc.present && reloc.section < first_special_section ? reloc.section : function_.section_index;
        switch (resolve_jal_target(program_, section, target, callee)) {
        case JalTarget::found:
            kind = Kind::function;
            break;
        case JalTarget::static_: {
            char text[32];
            // For example, section 2 with target 0x80012340 gives static_2_80012340; the target is
            // also appended to that section's list when the list exists.
            std::snprintf(text, sizeof text, "static_%u_%08X", unsigned{function_.section_index}, target);
            static_name = text;
            if (function_.section_index < static_functions_.size()) {
                static_functions_[function_.section_index].push_back(target);
            }
            kind = Kind::by_name;
            break;
        }
        case JalTarget::by_lookup:
            // When lookup is the program's general policy, resolve_jal_target returns by_lookup
            // for every target, so this message appears only for an ambiguous target.
            if (!program_.call_by_lookup) {
                std::fprintf(stderr,
                             "[Info] Ambiguous jal target 0x%08X in function %s, falling back to function lookup\n",
                             target, name);
            }
            kind = Kind::lookup;
            break;
        default:
            refuse("No function found for jal target: 0x%08X", target);
            return false;
        }
    }

    s.needs_after_label = !tail_call;
    if (!translate_delay_slot(s, indent)) return false;
    switch (kind) {
    case Kind::relocated:
        gen_.emit_call_to_relocated_symbol(program_, reloc.section, reloc.reference_symbol, reloc.offset,
                                           instructions_[s.index].address);
        break;
    case Kind::function:
        gen_.emit_call_to_function(program_, callee);
        break;
    case Kind::by_name:
        gen_.emit_call_by_name(static_name);
        break;
    case Kind::lookup:
        gen_.emit_call_by_lookup(target, instructions_[s.index].address);
        break;
    }
    emit_after_label_jump(s);
    return true;
}

// Translates the slot first, then the call through the register's value. There is no after_ label,
// because the only use is jr's indirect tail call, which is followed by a return.
bool FunctionTranslator::translate_call_by_register(const Step& s, int reg) {
    if (!translate_delay_slot(s, false)) return false;
    gen_.emit_call_by_register(reg, instructions_[s.index].address);
    return true;
}

// For a target inside the function, translates the slot and then jumps to the target's label,
// which run requested when decoding. For a target outside, only another function's entry is
// allowed, reached as a tail call followed by a return.
bool FunctionTranslator::translate_branch_target(Step& s, std::uint32_t target) {
    const Instruction& in = instructions_[s.index];
    if (!inside(target)) {
        if (program_.functions_at(target).empty()) {
            // Only an address inside the function has a label; elsewhere
            // there is nothing to branch to but another function's entry.
            refuse("Unhandled branch in %s at 0x%08X to 0x%08X", function_.name.c_str(), in.address, target);
            return false;
        }
        // An offline translation's log; the live path keeps standard output
        // for the player.
        if (source_text_) std::printf("Tail call in %s to 0x%08X\n", function_.name.c_str(), target);
        if (!translate_call(s, target, true, true)) return false;
        gen_.emit_return(program_, function_index_);
        return true;
    }
    if (!translate_delay_slot(s, true)) return false;
    jump_to_label(address_label(target));
    return true;
}

// Case k jumps to the label of entry k, which run requested for every table entry; any other value
// reaches the default error along with the jr and table addresses.
bool FunctionTranslator::translate_switch(const Step& s, const JumpTable& table) {
    if (!translate_delay_slot(s, false)) return false;
    const Instruction& in = instructions_[s.index];
    gen_.emit_jump_table_switch(program_, table, in.rs());
    for (std::size_t k = 0; k < table.entries.size(); ++k) {
        const std::string label = address_label(table.entries[k]);
        if (checks_) used_.insert(label);
        gen_.emit_switch_case(k, label);
    }
    gen_.emit_switch_default_error(in.address, table.table_address);
    gen_.end_switch();
    return true;
}

// Handles the ids whose code is not a single table row. handled tells the caller whether to go on
// to the tables, and the return value reports failure. add and addu are the one case that emits
// code and still leaves handled false.
bool FunctionTranslator::translate_special(Step& s, InstrId id, bool& handled, bool& self_jump) {
    const Instruction& in = instructions_[s.index];
    const char* name = function_.name.c_str();
    handled = true;
    switch (id) {
    case InstrId::j:
    case InstrId::b: {
        const std::uint32_t target = in.target();
        // A jump that the mod system links (to an import, a reference
        // symbol or an event) is a call in tail position, as gcc writes a
        // call it returns from at once; its field says nothing of the target.
        if (id == InstrId::j && (s.reloc.reference_symbol != no_symbol || s.reloc.section == event_section)) {
            if (!translate_call(s, target, true, false)) return false;
            gen_.emit_return(program_, function_index_);
            return true;
        }
        // A jump to itself becomes the generator's self-jump with no delay slot translated, which
        // is why the slot check expects zero for it.
        if (target == in.address) {
            self_jump = true;
            gen_.emit_self_jump();
            return true;
        }
        if (!inside(target)) {
            if (program_.functions_at(target).empty()) {
                refuse("Unhandled branch in %s at 0x%08X to 0x%08X", name, in.address, target);
                return false;
            }
            if (source_text_) std::printf("[Info] Tail call in %s to 0x%08X\n", name, target);
            if (!translate_call(s, target, true, false)) return false;
            gen_.emit_return(program_, function_index_);
            return true;
        }
        if (!translate_delay_slot(s, false)) return false;
        jump_to_label(address_label(target));
        return true;
    }
    case InstrId::jal:
        return translate_call(s, in.target(), false, false);
    case InstrId::jr: {
        // jr ra is a return. Any other jr becomes a switch when analysis tied a jump table to this
        // address, and otherwise an indirect tail call.
        if (in.rs() == 31) {
            if (!translate_delay_slot(s, false)) return false;
            gen_.emit_return(program_, function_index_);
            return true;
        }
        const auto table = std::find_if(tables_.begin(), tables_.end(),
                                        [&](const JumpTable& t) { return t.jr_address == in.address; });
        if (table != tables_.end()) return translate_switch(s, *table);
        if (source_text_) std::printf("[Info] Indirect tail call in %s\n", name);
        if (!translate_call_by_register(s, in.rs())) return false;
        gen_.emit_return(program_, function_index_);
        return true;
    }
    case InstrId::jalr:
        if (in.rd() != 31) {
            refuse("Invalid return address reg for jalr: f%d", in.rd());
            return false;
        }
        // jalr is a call that returns here, so it needs the after_ label just as jal does.
        s.needs_after_label = true;
        if (!translate_delay_slot(s, false)) return false;
        gen_.emit_call_by_register(in.rs(), in.address);
        emit_after_label_jump(s);
        return true;
    case InstrId::mult:
    case InstrId::multu:
    case InstrId::dmult:
    case InstrId::dmultu:
    case InstrId::div:
    case InstrId::divu:
    case InstrId::ddiv:
    case InstrId::ddivu:
        // These write hi and lo rather than a register field, so no table row describes them.
        gen_.emit_multiply_divide(id, in.rs(), in.rt());
        return true;
    case InstrId::add:
    case InstrId::addu: {
        // The addition itself is the binary table's.
        handled = false;
        const auto table = std::find_if(tables_.begin(), tables_.end(),
                                        [&](const JumpTable& t) { return t.addu_address == in.address; });
        // The add that forms a jump table's entry address gets the generator's base code first;
        // the add32 row then runs in translate_from_tables.
        if (table != tables_.end()) gen_.emit_jump_table_base_add(*table, table->index_register);
        return true;
    }
    case InstrId::syscall:
        gen_.emit_system_call(in.address);
        // After the system call, the function returns at once.
        gen_.emit_return(program_, function_index_);
        return true;
    case InstrId::break_:
        gen_.emit_break(in.address);
        return true;
    case InstrId::nop:
        // A nop emits no code; in source text it writes only a newline.
        if (source_text_) text_ << '\n';
        return true;
    case InstrId::mfc0:
    case InstrId::mtc0:
        // Only cop0 register 12 is translated, as a status-register read or write.
        if (in.rd() != 12) {
            refuse("Unhandled cop0 register in %s: %d", id == InstrId::mfc0 ? "mfc0" : "mtc0", in.rd());
            return false;
        }
        id == InstrId::mfc0 ? gen_.emit_status_register_read(in.rt()) : gen_.emit_status_register_write(in.rt());
        return true;
    case InstrId::cfc1:
    case InstrId::ctc1:
        // Only FP control register 31 is translated.
        if (in.cop1_cs() != 31) {
            refuse("Invalid FP control register for %s: %d", id == InstrId::cfc1 ? "cfc1" : "ctc1", in.cop1_cs());
            return false;
        }
        id == InstrId::cfc1 ? gen_.emit_fp_control_read(in.rt()) : gen_.emit_fp_control_write(in.rt());
        return true;
    default:
        handled = false;
        return true;
    }
}

// Tries all four tables in turn with the same id, and ids_unique ensures at most one matches. Mode
// and NaN checks are emitted before the operation, so they see the inputs before the output can
// overwrite one of them.
bool FunctionTranslator::translate_from_tables(Step& s, InstrId id, const InstructionFields& fields) {
    const Instruction& in = instructions_[s.index];
    const auto mode_check = [&](OperandKind kind) {
        const int reg = float_register(kind, in);
        if (reg >= 0) gen_.emit_float_register_mode_check(reg);
    };
    const auto nan_check = [&](OperandKind kind) {
        bool is_double = false;
        if (nan_checked(kind, is_double)) gen_.emit_nan_check(float_register(kind, in), is_double);
    };
    bool handled = false;
    if (const BinaryOperation* op = find_binary_operation(id)) {
        if (op->mode_check) {
            mode_check(op->output);
            mode_check(op->inputs[0]);
            mode_check(op->inputs[1]);
        }
        if (op->nan_check) {
            nan_check(op->inputs[0]);
            nan_check(op->inputs[1]);
        }
        gen_.emit_binary_operation(*op, fields);
        handled = true;
    }
    if (const UnaryOperation* op = find_unary_operation(id)) {
        if (op->mode_check) {
            mode_check(op->output);
            mode_check(op->input);
        }
        if (op->nan_check) nan_check(op->input);
        gen_.emit_unary_operation(*op, fields);
        handled = true;
    }
    // The op declared in this if stays in scope in the else branch below.
    if (const ConditionalBranch* op = find_conditional_branch(id); op != nullptr && delay_slot_goes_first(s, *op)) {
        // Both paths run the delay slot, and it changes nothing the branch
        // compares: it goes first, and the branch is a jump or nothing.
        if (!translate_delay_slot(s, false)) return false;
        const std::string label = address_label(in.target());
        if (checks_) used_.insert(label);
        gen_.emit_conditional_jump(*op, fields, label);
        s.delay_slot_done = true;
        handled = true;
    } else if (op != nullptr) {
        // Otherwise the branch opens a conditional block that holds the delay slot and the jump or
        // call; the slot's own copy follows in the main loop for the path not taken.
        gen_.begin_conditional_branch(*op, fields);
        const bool ok =
            op->link ? translate_call(s, in.target(), false, false) : translate_branch_target(s, in.target());
        if (!ok) return false;
        gen_.end_conditional_branch();
        // Tells run to make the fall-through path jump over the slot's own copy, since a likely
        // branch that is not taken skips its slot.
        s.is_likely = op->likely;
        handled = true;
    }
    if (const StoreOperation* op = find_store_operation(id)) {
        // Of the stores, only sdc1 gets a mode check.
        if (op->kind == StoreOperationKind::sdc1) mode_check(op->value);
        gen_.emit_store_operation(*op, fields);
        handled = true;
    }
    if (!handled) {
        // The decoder names every instruction of the VR4300; a word it
        // cannot name has no name to give.
        if (id == InstrId::invalid) {
            refuse("Unknown instruction word 0x%08X at 0x%08X, which the VR4300 does not have", in.word, in.address);
        } else {
            refuse("Unhandled instruction: %s", std::string(instr_name(id)).c_str());
        }
        return false;
    }
    return true;
}

// Every condition must hold: the branch is neither likely nor linking, its target is in this
// function, and a slot follows it. Its inputs are integer registers only. No label lands on the
// slot and the slot is no jump-table load. The slot also writes no register the branch compares.
bool FunctionTranslator::delay_slot_goes_first(const Step& s, const ConditionalBranch& branch) const {
    const Instruction& in = instructions_[s.index];
    if (branch.likely || branch.link || !inside(in.target()) || s.index + 1 >= instructions_.size()) return false;
    for (const OperandKind input : branch.inputs) {
        if (input != OperandKind::rs && input != OperandKind::rt && input != OperandKind::zero) return false;
    }
    const Instruction& slot = instructions_[s.index + 1];
    // Nothing may reach the delay slot on its own: it is not translated again.
    if (std::binary_search(labels_.begin(), labels_.end(), slot.address)) return false;
    if (!plain_data_instruction(slot) ||
        std::find(table_loads_.begin(), table_loads_.end(), slot.address) != table_loads_.end()) {
        return false;
    }
    // Counted generously: rd of a register form, rt of any other but a store.
    const std::uint32_t op = slot.word >> 26;
    // Stores, picked by primary opcode, write no register. Register-form ops (opcode 0) write rd
    // and all others write rt. For example, a slot writing t0 beside beq t0,t1 keeps the normal
    // order, while a slot writing register 0 counts as writing nothing.
    const bool store = (op >= 40 && op <= 46) || op == 57 || op == 61 || op == 63;
    const int written = op == 0 ? slot.rd() : store ? 0 : slot.rt();
    return written == 0 || (written != in.rs() && written != in.rt());
}

// Resets the step's outputs and saves the outer slot count, so that a nested slot translation
// counts from zero. It then tries the special cases and the tables. The after_ label is placed
// after the code, so a returning call lands past this copy. On failure the outer count is left as
// it is, since the whole translation stops.
bool FunctionTranslator::translate_instruction(Step& s) {
    s.needs_after_label = false;
    s.is_likely = false;
    s.delay_slot_done = false;
    const int outer_slots = slots_consumed_;
    slots_consumed_ = 0;
    const Instruction& in = instructions_[s.index];
    if (source_text_) write_source_text(s, in);

    // A jump-table load is translated as addiu, using the instruction's own fields.
    const bool table_load = std::find(table_loads_.begin(), table_loads_.end(), in.address) != table_loads_.end();
    const InstrId id = table_load ? InstrId::addiu : in.id;
    s.reloc = relocation_view(s.reloc_cursor, in.address);

    bool handled = false, self_jump = false;
    if (!translate_special(s, id, handled, self_jump)) return false;
    const InstructionFields fields = fields_of(in, s.reloc);
    if (!handled && !translate_from_tables(s, id, fields)) return false;

    if (s.emit_after_label) place_label(numbered_label("after_", s.link_number));

    if (checks_) {
        // An instruction with a delay slot must translate it exactly once, except a self-jump or
        // one in the last word, which translate none; every other instruction translates none.
        const int expected = in.has_delay_slot() && s.index + 1 < instructions_.size() && !self_jump ? 1 : 0;
        if (slots_consumed_ != expected) {
            char problem[96];
            std::snprintf(problem, sizeof problem, "the delay slot of 0x%08X was consumed %d times, not %d", in.address,
                          slots_consumed_, expected);
            return fail_check(problem);
        }
    }
    slots_consumed_ = outer_slots;
    return true;
}

// Inserted text keyed by the instruction's index comes between the indent and the comment, on its
// own line. Branch targets print as L_ labels and jal targets as addresses, for example
// 0x80001000: jal 0x80002000.
void FunctionTranslator::write_source_text(const Step& s, const Instruction& in) {
    text_ << (s.indent ? "        " : "    ");
    if (!function_.inserted_text.empty()) {
        const auto inserted = function_.inserted_text.find(static_cast<std::int32_t>(s.index));
        if (inserted != function_.inserted_text.end()) text_ << "    " << inserted->second << '\n';
    }

    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "0x%08X: ", in.address);
    std::string comment = prefix;
    if (in.has_target()) {
        char target[16];
        std::snprintf(target, sizeof target, in.id == InstrId::jal ? "0x%08X" : "L_%08X", in.target());
        append_disassembly(comment, in, target);
    } else {
        append_disassembly(comment, in);
    }
    gen_.emit_comment(comment);
}

// Returns empty when each placed label was placed exactly once and each jumped-to label was
// placed; otherwise returns the first problem found, in hash-map order.
std::string FunctionTranslator::check_labels() const {
    for (const auto& [label, count] : placed_) {
        if (count != 1) return "label " + label + " placed " + std::to_string(count) + " times";
    }
    for (const std::string& label : used_) {
        if (!placed_.contains(label)) return "label " + label + " is jumped to but never placed";
    }
    return {};
}

// A stub gets only the start and end of the function. Otherwise the words are decoded and branch
// and jump targets are collected as labels. Analysis then finds the jump tables and their entries
// are added as labels. The labels are sorted and deduplicated before the walk.
bool FunctionTranslator::run() {
    gen_.begin_function(function_.name, function_index_);
    if (program_.trace && source_text_) text_ << "    TRACE_ENTRY()\n";
    if (function_.stub) {
        gen_.end_function();
        return true;
    }

    instructions_.reserve(function_.words.size());
    // Inserted text keyed -1 goes before the first instruction.
    if (const auto before = function_.inserted_text.find(-1); source_text_ && before != function_.inserted_text.end()) {
        text_ << "    " << before->second << '\n';
    }
    std::uint32_t address = function_.ram_address;
    for (const std::uint32_t word : function_.words) {
        // Each stored word is byte-swapped before it is decoded at its address.
        const Instruction in = decode_instruction(__builtin_bswap32(word), address);
        instructions_.push_back(in);
        // want_label keeps only aligned targets inside the function; the others are handled as
        // tail calls during translation.
        if (in.is_branch() || in.id == InstrId::j) want_label(in.target());
        address += 4;
    }

    if (!analyze_function(program_, function_, instructions_, tables_)) {
        refuse("Failed to analyze %s", function_.name.c_str());
        text_.clear();
        return false;
    }
    if (checks_) {
        if (const std::string problem = check_jump_tables(program_, function_, tables_); !problem.empty()) {
            return fail_check(problem);
        }
    }
    for (const JumpTable& table : tables_) {
        // Each table's load is recorded, so that it is translated as addiu and is never moved
        // ahead of a branch as a delay slot.
        table_loads_.push_back(table.lw_address);
        for (const std::uint32_t entry : table.entries)
            want_label(entry);
    }
    std::sort(labels_.begin(), labels_.end());
    labels_.erase(std::unique(labels_.begin(), labels_.end()), labels_.end());

    auto next_label = labels_.begin();
    std::size_t reloc_cursor = 0;
    int likely_count = 0, link_count = 0;
    bool needs_after_label = false, previous_likely = false;
    address = function_.ram_address;
    for (std::size_t i = 0; i < instructions_.size(); ++i, address += 4) {
        // Captured before translating: it means the previous instruction was a call, so this
        // instruction is its slot's own copy.
        const bool emit_after_label = needs_after_label;
        // The previous instruction was a likely branch, so the fall-through path jumps over this
        // slot copy to the skip_ label placed right after it.
        if (previous_likely) jump_to_label(numbered_label("skip_", likely_count));
        // Labels are aligned, inside the function and unique, so at most one is placed per
        // instruction, at its own address; a slot that went first never has a label.
        if (next_label != labels_.end() && address >= *next_label) {
            place_label(address_label(*next_label));
            ++next_label;
        }
        // Moves to the first relocation at or after this address, or to the last one; the view
        // then matches only an exact address.
        while (reloc_cursor + 1 < relocs_.size() && relocs_[reloc_cursor].address < address)
            ++reloc_cursor;

        Step step;
        step.index = i;
        step.emit_after_label = emit_after_label;
        step.link_number = link_count;
        step.reloc_cursor = reloc_cursor;
        if (!translate_instruction(step)) return fail_translation();
        needs_after_label = step.needs_after_label;

        // The skip_ number advances only once its label is placed, so the jump and the label share
        // the same number.
        if (previous_likely) place_label(numbered_label("skip_", likely_count++));
        // The after_ number advances once the label in the slot's copy is placed, which pairs each
        // call with its own label.
        if (emit_after_label) ++link_count;
        previous_likely = step.is_likely;
        if (step.delay_slot_done) {
            // Its delay slot was translated with it, and nothing else reaches it.
            ++i;
            address += 4;
        }
    }

    if (checks_) {
        if (const std::string problem = check_labels(); !problem.empty()) return fail_check(problem);
    }
    gen_.end_function();
    return true;
}

} // namespace

// text_output decides whether source text is written. fault, when given, receives the first
// refusal reason in place of standard error.
bool recompile_function(Generator& generator, const RecompProgram& program, std::size_t function_index,
                        std::ostream& text, std::span<std::vector<std::uint32_t>> static_functions,
                        bool tag_reference_relocations, bool checks, TextOutput text_output, std::string* fault) {
    FunctionTranslator translator(generator, program, function_index, text, static_functions, tag_reference_relocations,
                                  checks, text_output == TextOutput::source, fault);
    return translator.run();
}

// When call_by_lookup is set, every target is by_lookup. Otherwise a function at the target in the
// requested section wins at once; empty functions are skipped unless their address's top byte is
// 0x8F. Next, a target within the requested section's range is a static function. Failing that,
// one candidate in a non-relocatable section is used, several go by lookup, and none gives
// not_found.
JalTarget resolve_jal_target(const RecompProgram& program, std::uint32_t section_index, std::uint32_t target,
                             std::size_t& function_index) {
    if (program.call_by_lookup) return JalTarget::by_lookup;
    std::size_t candidates = 0, candidate = 0;
    for (const std::size_t index : program.functions_at(target)) {
        const RecompFunction& f = program.functions[index];
        if (f.words.empty() && (f.ram_address >> 24) != 0x8F) continue;
        if (f.section_index == section_index) {
            function_index = index;
            return JalTarget::found;
        }
        if (f.section_index < program.sections.size() && !program.sections[f.section_index].relocatable) {
            // Only the first non-relocatable candidate is kept; the count decides whether it is
            // used.
            if (candidates++ == 0) candidate = index;
        }
    }
    if (section_index < program.sections.size()) {
        const RecompSection& s = program.sections[section_index];
        // The sum is 64-bit so a section reaching the top of the address space cannot wrap: ram
        // 0xFFFF0000 with size 0x10000 ends at 0x100000000.
        if (target >= s.ram_address && std::uint64_t{target} < std::uint64_t{s.ram_address} + s.size) {
            return JalTarget::static_;
        }
    }
    if (candidates == 0) return JalTarget::not_found;
    if (candidates == 1) {
        function_index = candidate;
        return JalTarget::found;
    }
    return JalTarget::by_lookup;
}

} // namespace Pellarin
