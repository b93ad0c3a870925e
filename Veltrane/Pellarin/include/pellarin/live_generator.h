#pragma once
// The live back end of the recompiler: a Generator that writes x86-64 machine
// code for the functions of one program straight into one block, which
// finish() links and hands over as a LiveGeneratorOutput.
//
// Every generated function has the form of the translated game functions,
// void(rdram, GuestContext*), and keeps guest registers in the context, the
// ones it uses most in host registers between the calls it makes. It holds
// hi and lo in host registers and the FPU condition in its frame for its
// whole run (its changes to them do not reach its caller). Its frame is the same for all,
// and its unwind information is registered, so C++ exceptions thrown by the
// runtime (a guest thread unwinding at shutdown) pass through it.
//
// Calls into the base game and into imports go through slots in a data table
// beside the code: linking writes those slots, never the code, which is
// read-execute from the moment it exists.

#include "pellarin/generator.h"
#include "pellarin/jit_memory.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

struct GuestContext;

namespace Pellarin {

struct RecompProgram;
namespace live_detail {
struct FunctionShape;
struct InlineStep;
} // namespace live_detail

using GeneratedFunction = void(std::uint8_t* rdram, GuestContext* ctx);

// What generated code calls, and how it finds sections, hooks and events.
// Entries left null make the operations that need them fail the
// recompilation instead of calling through null.
struct LiveGeneratorInputs {
    std::uint32_t base_event_index = 0; // added to every local event index
    void (*cop0_status_write)(GuestContext* ctx, std::uint32_t value) = nullptr;
    std::uint64_t (*cop0_status_read)(GuestContext* ctx) = nullptr;
    void (*switch_error)(const char* function, std::uint32_t vram, std::uint32_t table_vram) = nullptr;
    void (*do_break)(std::uint32_t vram) = nullptr;
    GeneratedFunction* (*get_function)(std::uint32_t vram) = nullptr;
    // Given together, they take get_function's place in calls through a
    // register and by lookup: find_function gives null where no function
    // starts, and the calling function then calls unresolved_call itself,
    // from its own code (so that its return address names the caller), with
    // the target and the guest address of the call instruction as the code
    // was placed in guest memory. unresolved_call never returns.
    GeneratedFunction* (*find_function)(std::uint32_t vram) = nullptr;
    void (*unresolved_call)(std::uint32_t target_vram, std::uint32_t call_vram) = nullptr;
    // Null in every mod load: a syscall then fails the recompilation.
    void (*syscall_handler)(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t vram) = nullptr;
    void (*pause_self)(std::uint8_t* rdram) = nullptr;
    void (*trigger_event)(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t event_index) = nullptr;
    // Load addresses by section index, read at run time as sign-extended
    // 32-bit values; must outlive the generated code.
    const std::uint32_t* reference_section_addresses = nullptr;
    const std::uint32_t* local_section_addresses = nullptr;
    void (*run_hook)(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t hook_slot) = nullptr;
    std::unordered_map<std::uint64_t, std::uint64_t> entry_hooks;  // function index -> hook slot
    std::unordered_map<std::uint64_t, std::uint64_t> return_hooks; // function index -> hook slot
    // Entry i: the slot in the section-address tables of program section i
    // (low 16 bits used); empty means the identity.
    std::vector<std::uint64_t> section_index_map;
    // Where the code goes: memory shared with other blocks of this pool,
    // or, when null, memory of the output's own. Read by finish only.
    const JitMemoryPool* memory_pool = nullptr;
};

struct ReferenceSlot {
    std::uint16_t section_index = 0;
    std::uint32_t function_offset = 0;
    GeneratedFunction** slot = nullptr;
};

// The linked block of one recompilation. Owns the code, the switch tables
// and the call slots; the code must outlive every guest thread that may run
// it. Unfilled slots hold null.
struct LiveGeneratorOutput {
    bool good = false;
    std::vector<std::unique_ptr<char[]>> function_names; // named by the switch-error calls
    std::vector<std::unique_ptr<std::uint64_t[]>> native_tables;
    JitBlock code;
    std::vector<GeneratedFunction*> function_entries; // by function index; null when never begun
    std::vector<ReferenceSlot> reference_slots;
    std::unordered_multimap<std::uint64_t, GeneratedFunction**> import_slots;
    std::unique_ptr<std::deque<GeneratedFunction*>> slots; // where every slot above lives
    // Every call through a slot: the host address it returns to, and how far
    // the call instruction lies from the start of its guest function. What
    // the call reaches (a runtime function that checks its arguments) finds
    // its caller's guest call by it.
    struct CallSite {
        const void* return_address = nullptr;
        std::uint32_t function_offset = 0;
    };
    std::vector<CallSite> call_sites;
    // Every leaf whose body was placed in its caller instead of being called
    // (host code from `begin` to just before `end`), by function index: what
    // faults there is the leaf's doing.
    struct InlinedBody {
        const void* begin = nullptr;
        const void* end = nullptr;
        std::size_t function_index = 0;
        std::size_t caller_index = 0;
    };
    std::vector<InlinedBody> inlined_bodies;

    std::size_t code_size() const { return code.size(); }
    std::size_t reference_slot_count() const { return reference_slots.size(); }
    // (section index, function offset) of reference slot i.
    std::pair<std::uint16_t, std::uint32_t> reference_slot_target(std::size_t i) const;
    void fill_reference_slot(std::size_t i, GeneratedFunction* function);
    // Writes every slot of the import; none when the import has no call.
    void fill_import_slots(std::uint64_t import_index, GeneratedFunction* function);
};

class LiveGenerator final : public Generator {
public:
    LiveGenerator(std::size_t function_count, const LiveGeneratorInputs& inputs);
    ~LiveGenerator();
    LiveGenerator(const LiveGenerator&) = delete;
    LiveGenerator& operator=(const LiveGenerator&) = delete;

    // Data operations: one MIPS instruction each. One writing general
    // register 0 emits nothing (a load into it touches no memory); a form
    // the tables never produce fails the recompilation.
    void emit_binary_operation(const BinaryOperation& operation, const InstructionFields& fields) override;
    void emit_unary_operation(const UnaryOperation& operation, const InstructionFields& fields) override;
    void emit_store_operation(const StoreOperation& operation, const InstructionFields& fields) override;

    void begin_function(std::string_view name, std::size_t function_index) override;
    void end_function() override;
    void emit_call_by_lookup(std::uint32_t target_vram, std::uint32_t call_vram) override;
    void emit_call_by_register(int reg, std::uint32_t call_vram) override;
    void emit_call_to_relocated_symbol(const RecompProgram& program, std::uint16_t section_index,
                                       std::size_t symbol_index, std::uint32_t function_offset,
                                       std::uint32_t call_vram) override;
    void emit_call_to_function(const RecompProgram& program, std::size_t function_index) override;
    void emit_call_by_name(std::string_view name) override;
    void emit_jump_to_label(std::string_view label) override;
    void emit_label(std::string_view label) override;
    void emit_jump_table_base_add(const JumpTable& table, std::uint32_t base_register) override;
    void begin_conditional_branch(const ConditionalBranch& branch, const InstructionFields& fields) override;
    void end_conditional_branch() override;
    void emit_conditional_jump(const ConditionalBranch& branch, const InstructionFields& fields,
                               std::string_view label) override;
    void emit_jump_table_switch(const RecompProgram& program, const JumpTable& table, int reg) override;
    void emit_switch_case(std::size_t case_index, std::string_view label) override;
    void emit_switch_default_error(std::uint32_t instruction_vram, std::uint32_t table_vram) override;
    void end_switch() override;
    void emit_return(const RecompProgram& program, std::size_t function_index) override;
    void emit_float_register_mode_check(int fpr) override;
    void emit_nan_check(int fpr, bool is_double) override;
    void emit_status_register_read(int reg) override;
    void emit_status_register_write(int reg) override;
    void emit_fp_control_read(int reg) override;
    void emit_fp_control_write(int reg) override;
    void emit_multiply_divide(InstrId id, int rs, int rt) override;
    void emit_system_call(std::uint32_t instruction_vram) override;
    void emit_break(std::uint32_t instruction_vram) override;
    void emit_self_jump() override;
    void emit_event_trigger(std::uint32_t local_event_index) override;
    void emit_comment(std::string_view text) override;

    // After the last function: links the block into `output`. `output.good`
    // is false, with nothing else filled, when any operation failed, a
    // function was left open, a called function was never begun, or no
    // executable memory could be had (reported on standard error).
    void finish(LiveGeneratorOutput& output);

    // Before begin_function: the generator reads the words of the function
    // about to be begun, to choose the guest registers it keeps in host
    // registers and to see whether it calls anything. recompile_function_entry
    // calls it; a function begun without it keeps every guest register in
    // the context and has the full frame.
    void plan_function(const RecompProgram& program, std::size_t function_index);

    // Bytes emitted so far, for callers that check what an operation cost.
    std::size_t emitted_size() const;
    bool failed() const;

private:
    struct State;
    const struct live_detail::FunctionShape& shape_of(const RecompProgram& program, std::size_t function_index);
    // Emits the body of a short leaf in place of a call to it; false, with
    // nothing emitted, for any other function.
    bool inline_leaf(const RecompProgram& program, std::size_t function_index);
    // The steps of a leaf that may be placed in its callers, found once.
    const std::optional<std::vector<live_detail::InlineStep>>& inline_body(const RecompProgram& program,
                                                                           std::size_t function_index);
    std::optional<std::vector<live_detail::InlineStep>> inline_steps(const RecompProgram& program,
                                                                     std::size_t function_index,
                                                                     const live_detail::FunctionShape& shape) const;
    std::optional<std::size_t> jal_callee(const RecompProgram& program, std::size_t caller, std::size_t i) const;
    // A call of the function that starts at guest register `reg`'s low word,
    // or at `target_vram` when `reg` is negative, found at run time.
    void emit_looked_up_call(int reg, std::uint32_t target_vram, std::uint32_t call_vram);
    friend class DataEmitter; // emits the data operations into State

    LiveGeneratorInputs inputs_;
    std::unique_ptr<State> state_;
};

// The mod system's entry to the front end for one function of a whole-program
// recompilation: recompile_function with the live path's settings. `fault`
// as recompile_function has it.
bool recompile_function_entry(LiveGenerator& generator, const RecompProgram& program, std::size_t function_index,
                              std::ostream& text, std::span<std::vector<std::uint32_t>> static_functions,
                              bool tag_reference_relocations, std::string* fault = nullptr);

} // namespace Pellarin
