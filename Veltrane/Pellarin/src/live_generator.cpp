#include "pellarin/live_generator.h"

#include "jit_placement.h"
#include "pellarin/recomp_program.h"
#include "pellarin/recompile_function.h"
#include "recomp.h"

#include <asmjit/x86.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace Pellarin {

namespace x86 = asmjit::x86;

namespace {

// Register roles. The five saved registers keep their values across every
// call the generated code makes; rbp is the frame pointer the unwind
// information is written against.
const x86::Gp memory_base = x86::rbx; // rdram + 0x80000000: guest address A is at memory_base + A
const x86::Gp context = x86::r12;
const x86::Gp hi_register = x86::r13;
const x86::Gp lo_register = x86::r14;
const x86::Gp condition_register = x86::r15;

// Pushed in this order after rbp; one more 8 bytes keeps rsp 16-byte aligned
// at every call.
const x86::Gp saved_registers[] = {x86::rbx, x86::r12, x86::r13, x86::r14, x86::r15};
const platform::SavedRegister saved_dwarf[] = {platform::SavedRegister::rbx, platform::SavedRegister::r12,
                                               platform::SavedRegister::r13, platform::SavedRegister::r14,
                                               platform::SavedRegister::r15};

constexpr std::int32_t gpr_offset(int n) { return 8 * n; }
constexpr std::int32_t fpr_offset(int n) { return 256 + 8 * n; }
static_assert(offsetof(GuestContext, r31) == gpr_offset(31));
static_assert(offsetof(GuestContext, f0) == fpr_offset(0));

// Records that asmjit refused an instruction; the generator then fails.
class ErrorRecorder final : public asmjit::ErrorHandler {
public:
    bool failed = false;
    void handleError(asmjit::Error, const char*, asmjit::BaseEmitter*) override { failed = true; }
};

bool writes_register_zero(OperandKind output, const InstructionFields& fields) {
    switch (output) {
    case OperandKind::rd:
        return fields.rd == 0;
    case OperandKind::rs:
        return fields.rs == 0;
    case OperandKind::rt:
        return fields.rt == 0;
    default:
        return false;
    }
}

// Whether load_operand gives the operand a 64-bit value: every kind but the
// _word kinds and the unnamed kinds 12 to 14.
bool has_value(OperandKind kind) {
    switch (kind) {
    case OperandKind::fd_word:
    case OperandKind::fs_word:
    case OperandKind::ft_word:
        return false;
    default:
        return static_cast<std::uint32_t>(kind) <= static_cast<std::uint32_t>(OperandKind::zero) &&
               (static_cast<std::uint32_t>(kind) < 12 || static_cast<std::uint32_t>(kind) > 14);
    }
}

std::string case_label(std::uint32_t vram) {
    char text[16];
    std::snprintf(text, sizeof text, "L_%08X", vram);
    return text;
}

template <typename F> std::uint64_t address_of(F* function) { return reinterpret_cast<std::uintptr_t>(function); }

} // namespace

struct LiveGenerator::State {
    ErrorRecorder errors; // outlives the holder that reports to it
    asmjit::CodeHolder code;
    x86::Assembler as;
    bool error = false;
    bool finished = false;

    platform::FramePrologue prologue;
    std::vector<CodeFrame> frames;

    std::string function_name;
    bool in_function = false;
    std::uint64_t function_start = 0;

    struct NamedLabel {
        asmjit::Label label;
        bool placed = false;
        bool jumped = false;
    };
    std::unordered_map<std::string, NamedLabel> labels;

    std::vector<asmjit::Label> function_labels;
    std::vector<bool> begun;
    std::vector<std::size_t> called; // direct calls between functions of the block

    struct PendingSwitch {
        std::vector<std::string> case_labels;
        std::uint64_t* table;
    };
    std::vector<PendingSwitch> pending_switches;
    std::vector<std::pair<std::vector<asmjit::Label>, std::uint64_t*>> jump_tables;
    std::vector<std::unique_ptr<std::uint64_t[]>> native_tables;

    std::unique_ptr<std::deque<GeneratedFunction*>> slots = std::make_unique<std::deque<GeneratedFunction*>>();
    std::vector<ReferenceSlot> reference_slots;
    std::unordered_multimap<std::uint64_t, GeneratedFunction**> import_slots;

    struct SwitchErrorStub {
        std::uint32_t vram;
        std::uint32_t table_vram;
        asmjit::Label label;
        const char* function_name;
    };
    std::vector<SwitchErrorStub> switch_error_stubs;
    std::vector<std::unique_ptr<char[]>> function_names;

    std::optional<asmjit::Label> pending_branch;

    explicit State(std::size_t function_count) {
        code.init(asmjit::Environment::host());
        code.setErrorHandler(&errors);
        code.attach(&as);
        function_labels.reserve(function_count);
        for (std::size_t i = 0; i < function_count; ++i)
            function_labels.push_back(as.newLabel());
        begun.assign(function_count, false);
    }

    bool failed() const { return error || errors.failed; }

    asmjit::Label named_label(std::string_view name) {
        auto [it, inserted] = labels.try_emplace(std::string(name));
        if (inserted) it->second.label = as.newLabel();
        return it->second.label;
    }

    // rdi = rdram, rsi = context: the first two arguments of every guest call.
    void guest_arguments() {
        as.lea(x86::rdi, x86::ptr(memory_base, std::numeric_limits<std::int32_t>::min()));
        as.mov(x86::rsi, context);
    }

    void call_host(std::uint64_t address) {
        as.mov(x86::rax, address);
        as.call(x86::rax);
    }

    // The low 32 bits of general register n, zero-extended, into `reg`.
    void load_word(const x86::Gp& reg32, int n) {
        if (n == 0) {
            as.xor_(reg32, reg32);
        } else {
            as.mov(reg32, x86::dword_ptr(context, gpr_offset(n)));
        }
    }

    // The 64-bit value of an operand into `reg`; false, with nothing
    // emitted, for a kind without one (see has_value).
    bool load_operand(OperandKind kind, const InstructionFields& f, const x86::Gp& reg) {
        const auto gpr = [&](int n) {
            if (n == 0) {
                as.xor_(reg.r32(), reg.r32());
            } else {
                as.mov(reg, x86::qword_ptr(context, gpr_offset(n)));
            }
        };
        switch (kind) {
        case OperandKind::rd:
            gpr(f.rd);
            return true;
        case OperandKind::rs:
            gpr(f.rs);
            return true;
        case OperandKind::rt:
            gpr(f.rt);
            return true;
        case OperandKind::fd:
        case OperandKind::fd_double:
        case OperandKind::fd_doubleword:
            as.mov(reg, x86::qword_ptr(context, fpr_offset(f.fd)));
            return true;
        case OperandKind::fs:
        case OperandKind::fs_double:
        case OperandKind::fs_doubleword:
            as.mov(reg, x86::qword_ptr(context, fpr_offset(f.fs)));
            return true;
        case OperandKind::ft:
        case OperandKind::ft_double:
        case OperandKind::ft_doubleword:
            as.mov(reg, x86::qword_ptr(context, fpr_offset(f.ft)));
            return true;
        case OperandKind::imm16_unsigned:
            as.mov(reg, std::uint64_t{f.imm16});
            return true;
        case OperandKind::imm16_signed:
            as.mov(reg, std::int64_t{static_cast<std::int16_t>(f.imm16)});
            return true;
        case OperandKind::sa:
            as.mov(reg, std::int64_t{f.sa});
            return true;
        case OperandKind::sa_plus_32:
            as.mov(reg, std::int64_t{f.sa} + 32);
            return true;
        case OperandKind::fp_condition:
            as.mov(reg, condition_register);
            return true;
        case OperandKind::hi:
            as.mov(reg, hi_register);
            return true;
        case OperandKind::lo:
            as.mov(reg, lo_register);
            return true;
        case OperandKind::zero:
            as.xor_(reg.r32(), reg.r32());
            return true;
        default: // the _word kinds and the unnamed kinds 12 to 14
            return false;
        }
    }

    void prologue_and_base() {
        const std::uint64_t start = as.offset();
        as.push(x86::rbp);
        const std::uint64_t push_rbp_end = as.offset();
        as.mov(x86::rbp, x86::rsp);
        const std::uint64_t frame_pointer_end = as.offset();
        for (const x86::Gp& reg : saved_registers)
            as.push(reg);
        const std::uint64_t saves_end = as.offset();
        as.sub(x86::rsp, 8);
        if (prologue.saved.empty()) {
            prologue.push_rbp_end = static_cast<std::uint32_t>(push_rbp_end - start);
            prologue.frame_pointer_end = static_cast<std::uint32_t>(frame_pointer_end - start);
            prologue.saves_end = static_cast<std::uint32_t>(saves_end - start);
            prologue.saved.assign(std::begin(saved_dwarf), std::end(saved_dwarf));
        }
        as.mov(x86::eax, 0x80000000u);
        as.lea(memory_base, x86::ptr(x86::rdi, x86::rax));
        as.mov(context, x86::rsi);
    }

    void epilogue() {
        as.add(x86::rsp, 8);
        for (auto reg = std::rbegin(saved_registers); reg != std::rend(saved_registers); ++reg)
            as.pop(*reg);
        as.pop(x86::rbp);
        as.ret();
    }

    void run_hook(const LiveGeneratorInputs& inputs, std::uint64_t hook_slot) {
        if (inputs.run_hook == nullptr) {
            error = true;
            return;
        }
        guest_arguments();
        as.mov(x86::rdx, hook_slot);
        call_host(address_of(inputs.run_hook));
    }

    GeneratedFunction** new_slot_call() {
        GeneratedFunction** slot = &slots->emplace_back(nullptr);
        as.mov(x86::rax, reinterpret_cast<std::uintptr_t>(slot));
        guest_arguments();
        as.call(x86::qword_ptr(x86::rax));
        return slot;
    }
};

std::pair<std::uint16_t, std::uint32_t> LiveGeneratorOutput::reference_slot_target(std::size_t i) const {
    return {reference_slots[i].section_index, reference_slots[i].function_offset};
}

void LiveGeneratorOutput::fill_reference_slot(std::size_t i, GeneratedFunction* function) {
    *reference_slots[i].slot = function;
}

void LiveGeneratorOutput::fill_import_slots(std::uint64_t import_index, GeneratedFunction* function) {
    const auto [first, last] = import_slots.equal_range(import_index);
    for (auto it = first; it != last; ++it)
        *it->second = function;
}

LiveGenerator::LiveGenerator(std::size_t function_count, const LiveGeneratorInputs& inputs)
    : inputs_(inputs), state_(std::make_unique<State>(function_count)) {}

LiveGenerator::~LiveGenerator() = default;

std::size_t LiveGenerator::emitted_size() const { return state_->as.offset(); }

bool LiveGenerator::failed() const { return state_->failed(); }

void LiveGenerator::emit_binary_operation(const BinaryOperation& operation, const InstructionFields& fields) {
    if (writes_register_zero(operation.output, fields)) return;
    state_->error = true;
}

void LiveGenerator::emit_unary_operation(const UnaryOperation& operation, const InstructionFields& fields) {
    if (writes_register_zero(operation.output, fields)) return;
    state_->error = true;
}

void LiveGenerator::emit_store_operation(const StoreOperation&, const InstructionFields&) { state_->error = true; }

void LiveGenerator::begin_function(std::string_view name, std::size_t function_index) {
    State& s = *state_;
    if (s.in_function || function_index >= s.function_labels.size() || s.begun[function_index]) {
        s.error = true;
        return;
    }
    s.function_name = name;
    s.in_function = true;
    s.begun[function_index] = true;
    s.function_start = s.as.offset();
    s.as.bind(s.function_labels[function_index]);
    s.prologue_and_base();
    if (const auto hook = inputs_.entry_hooks.find(function_index); hook != inputs_.entry_hooks.end()) {
        s.run_hook(inputs_, hook->second);
    }
}

void LiveGenerator::end_function() {
    State& s = *state_;
    if (!s.in_function) {
        s.error = true;
        return;
    }
    if (s.pending_branch) s.error = true;
    s.pending_branch.reset();
    for (const auto& [name, label] : s.labels) {
        if (label.jumped && !label.placed) s.error = true;
    }
    for (State::PendingSwitch& pending : s.pending_switches) {
        std::vector<asmjit::Label> cases;
        for (const std::string& name : pending.case_labels) {
            const auto found = s.labels.find(name);
            if (found == s.labels.end() || !found->second.placed) {
                s.error = true;
                break;
            }
            cases.push_back(found->second.label);
        }
        s.jump_tables.emplace_back(std::move(cases), pending.table);
    }
    s.pending_switches.clear();
    s.labels.clear();
    // Control never runs off a function's end; if it did, it stops here
    // rather than in the next function's prologue.
    s.as.ud2();
    s.frames.push_back({s.function_start, s.as.offset(), false});
    s.in_function = false;
}

void LiveGenerator::emit_call_by_lookup(std::uint32_t target_vram) {
    State& s = *state_;
    if (inputs_.get_function == nullptr) {
        s.error = true;
        return;
    }
    s.as.mov(x86::edi, target_vram);
    s.call_host(address_of(inputs_.get_function));
    s.guest_arguments();
    s.as.call(x86::rax);
}

void LiveGenerator::emit_call_by_register(int reg) {
    State& s = *state_;
    if (inputs_.get_function == nullptr || reg < 0 || reg > 31) {
        s.error = true;
        return;
    }
    s.load_word(x86::edi, reg);
    s.call_host(address_of(inputs_.get_function));
    s.guest_arguments();
    s.as.call(x86::rax);
}

void LiveGenerator::emit_call_to_relocated_symbol(const RecompProgram&, std::uint16_t section_index,
                                                  std::size_t symbol_index, std::uint32_t function_offset) {
    State& s = *state_;
    GeneratedFunction** slot = s.new_slot_call();
    if (section_index == import_section) {
        s.import_slots.emplace(symbol_index, slot);
    } else {
        s.reference_slots.push_back({section_index, function_offset, slot});
    }
}

void LiveGenerator::emit_call_to_function(const RecompProgram&, std::size_t function_index) {
    State& s = *state_;
    if (function_index >= s.function_labels.size()) {
        s.error = true;
        return;
    }
    s.guest_arguments();
    s.as.call(s.function_labels[function_index]);
    s.called.push_back(function_index);
}

void LiveGenerator::emit_call_by_name(std::string_view) { state_->error = true; }

void LiveGenerator::emit_jump_to_label(std::string_view label) {
    State& s = *state_;
    const asmjit::Label target = s.named_label(label);
    s.labels[std::string(label)].jumped = true;
    s.as.jmp(target);
}

void LiveGenerator::emit_label(std::string_view label) {
    State& s = *state_;
    s.named_label(label);
    State::NamedLabel& named = s.labels[std::string(label)];
    if (named.placed) return; // a name placed twice keeps its first place
    s.as.bind(named.label);
    named.placed = true;
}

void LiveGenerator::emit_jump_table_base_add(const JumpTable&, std::uint32_t) {}

void LiveGenerator::begin_conditional_branch(const ConditionalBranch& branch, const InstructionFields& fields) {
    State& s = *state_;
    const UnaryOperationKind first = branch.conversions[0];
    if (s.pending_branch || (first != UnaryOperationKind::none && first != UnaryOperationKind::to_s64) ||
        branch.conversions[1] != UnaryOperationKind::none || fields.reloc_type != 0) {
        s.error = true;
        return;
    }
    const bool is_signed = first == UnaryOperationKind::to_s64;
    x86::CondCode skip;
    switch (branch.comparison) {
    case BinaryOperationKind::equal:
        skip = x86::CondCode::kNE;
        break;
    case BinaryOperationKind::not_equal:
        skip = x86::CondCode::kE;
        break;
    case BinaryOperationKind::less:
        skip = is_signed ? x86::CondCode::kGE : x86::CondCode::kAE;
        break;
    case BinaryOperationKind::less_equal:
        skip = is_signed ? x86::CondCode::kG : x86::CondCode::kA;
        break;
    case BinaryOperationKind::greater:
        skip = is_signed ? x86::CondCode::kLE : x86::CondCode::kBE;
        break;
    case BinaryOperationKind::greater_equal:
        skip = is_signed ? x86::CondCode::kL : x86::CondCode::kB;
        break;
    default:
        s.error = true;
        return;
    }
    // Operands are checked before anything is emitted, so a refused branch
    // leaves no half-built comparison behind.
    if (!has_value(branch.inputs[0]) || !has_value(branch.inputs[1])) {
        s.error = true;
        return;
    }
    s.load_operand(branch.inputs[0], fields, x86::rax);
    s.load_operand(branch.inputs[1], fields, x86::rcx);
    s.as.cmp(x86::rax, x86::rcx);
    const asmjit::Label end = s.as.newLabel();
    s.as.j(skip, end);
    s.pending_branch = end;
}

void LiveGenerator::end_conditional_branch() {
    State& s = *state_;
    if (!s.pending_branch) {
        s.error = true;
        return;
    }
    s.as.bind(*s.pending_branch);
    s.pending_branch.reset();
}

void LiveGenerator::emit_jump_table_switch(const RecompProgram& program, const JumpTable& table, int reg) {
    State& s = *state_;
    const std::size_t entries = table.entries.size();
    if (entries == 0 || reg < 0 || reg > 31 || inputs_.switch_error == nullptr ||
        table.section_index >= program.sections.size()) {
        s.error = true;
        return;
    }
    const RecompSection& section = program.sections[table.section_index];
    std::uint64_t address_slot = table.section_index;
    if (section.relocatable) {
        if (inputs_.local_section_addresses == nullptr) {
            s.error = true;
            return;
        }
        if (!inputs_.section_index_map.empty()) {
            if (table.section_index >= inputs_.section_index_map.size()) {
                s.error = true;
                return;
            }
            address_slot = inputs_.section_index_map[table.section_index] & 0xFFFF;
        }
    }

    State::PendingSwitch pending;
    for (const std::uint32_t target : table.entries)
        pending.case_labels.push_back(case_label(target));
    auto& native = s.native_tables.emplace_back(std::make_unique<std::uint64_t[]>(entries));
    pending.table = native.get();
    s.pending_switches.push_back(std::move(pending));

    // rax = register - the table's guest address: the byte offset of the entry.
    if (reg == 0) {
        s.as.xor_(x86::eax, x86::eax);
    } else {
        s.as.mov(x86::rax, x86::qword_ptr(context, gpr_offset(reg)));
    }
    if (section.relocatable) {
        s.as.mov(x86::rcx, reinterpret_cast<std::uintptr_t>(inputs_.local_section_addresses + address_slot));
        s.as.movsxd(x86::rcx, x86::dword_ptr(x86::rcx));
        s.as.sub(x86::rax, x86::rcx);
        const std::int64_t into_section = std::int64_t{table.table_address} - std::int64_t{section.ram_address};
        if (into_section != 0) {
            s.as.mov(x86::rcx, into_section);
            s.as.sub(x86::rax, x86::rcx);
        }
    } else {
        s.as.mov(x86::rcx, std::int64_t{static_cast<std::int32_t>(table.table_address)});
        s.as.sub(x86::rax, x86::rcx);
    }
    // Rotating the two low bits to the top turns the byte offset into the
    // entry index and sends an offset that is not a multiple of 4 out of
    // range, so the one unsigned test also catches an address below the table.
    s.as.ror(x86::rax, 2);
    s.as.cmp(x86::rax, static_cast<std::int64_t>(entries));
    const asmjit::Label out_of_range = s.as.newLabel();
    s.as.j(x86::CondCode::kAE, out_of_range);
    s.as.mov(x86::rcx, reinterpret_cast<std::uintptr_t>(native.get()));
    s.as.jmp(x86::qword_ptr(x86::rcx, x86::rax, 3));

    if (s.function_names.empty() || std::strcmp(s.function_names.back().get(), s.function_name.c_str()) != 0) {
        auto& name = s.function_names.emplace_back(std::make_unique<char[]>(s.function_name.size() + 1));
        std::memcpy(name.get(), s.function_name.c_str(), s.function_name.size() + 1);
    }
    s.switch_error_stubs.push_back(
        {table.jr_address, table.table_address, out_of_range, s.function_names.back().get()});
}

void LiveGenerator::emit_switch_case(std::size_t, std::string_view) {}
void LiveGenerator::emit_switch_default_error(std::uint32_t, std::uint32_t) {}
void LiveGenerator::end_switch() {}

void LiveGenerator::emit_return(const RecompProgram&, std::size_t function_index) {
    State& s = *state_;
    if (const auto hook = inputs_.return_hooks.find(function_index); hook != inputs_.return_hooks.end()) {
        s.run_hook(inputs_, hook->second);
    }
    s.epilogue();
}

void LiveGenerator::emit_float_register_mode_check(int) {}
void LiveGenerator::emit_nan_check(int, bool) {}

void LiveGenerator::emit_status_register_read(int reg) {
    if (reg != 0) state_->error = true;
}

void LiveGenerator::emit_status_register_write(int) { state_->error = true; }

void LiveGenerator::emit_fp_control_read(int reg) {
    if (reg != 0) state_->error = true;
}

void LiveGenerator::emit_fp_control_write(int) { state_->error = true; }

void LiveGenerator::emit_multiply_divide(InstrId, int, int) { state_->error = true; }

void LiveGenerator::emit_system_call(std::uint32_t instruction_vram) {
    State& s = *state_;
    if (inputs_.syscall_handler == nullptr) {
        s.error = true;
        return;
    }
    s.guest_arguments();
    s.as.mov(x86::edx, instruction_vram);
    s.call_host(address_of(inputs_.syscall_handler));
}

void LiveGenerator::emit_break(std::uint32_t instruction_vram) {
    State& s = *state_;
    if (inputs_.do_break == nullptr) {
        s.error = true;
        return;
    }
    s.as.mov(x86::edi, instruction_vram);
    s.call_host(address_of(inputs_.do_break));
}

void LiveGenerator::emit_self_jump() {
    State& s = *state_;
    if (inputs_.pause_self == nullptr) {
        s.error = true;
        return;
    }
    s.as.lea(x86::rdi, x86::ptr(memory_base, std::numeric_limits<std::int32_t>::min()));
    s.call_host(address_of(inputs_.pause_self));
}

void LiveGenerator::emit_event_trigger(std::uint32_t local_event_index) {
    State& s = *state_;
    if (inputs_.trigger_event == nullptr) {
        s.error = true;
        return;
    }
    s.guest_arguments();
    s.as.mov(x86::edx, inputs_.base_event_index + local_event_index);
    s.call_host(address_of(inputs_.trigger_event));
}

void LiveGenerator::emit_comment(std::string_view) {}

void LiveGenerator::finish(LiveGeneratorOutput& output) {
    State& s = *state_;
    output = LiveGeneratorOutput();
    // The block is handed over once; a second finish has nothing to give.
    if (s.finished || s.failed() || s.in_function) return;
    s.finished = true;
    for (const std::size_t callee : s.called) {
        if (!s.begun[callee]) return;
    }

    if (!s.switch_error_stubs.empty()) {
        // The stubs run inside the frame of the function whose switch jumped
        // here, so they are described as a frame body.
        const std::uint64_t stubs_start = s.as.offset();
        const asmjit::Label done = s.as.newLabel();
        for (const State::SwitchErrorStub& stub : s.switch_error_stubs) {
            s.as.bind(stub.label);
            s.as.mov(x86::rdi, reinterpret_cast<std::uintptr_t>(stub.function_name));
            s.as.mov(x86::esi, stub.vram);
            s.as.mov(x86::edx, stub.table_vram);
            s.call_host(address_of(inputs_.switch_error));
            s.as.jmp(done);
        }
        s.as.bind(done);
        s.epilogue();
        s.frames.push_back({stubs_start, s.as.offset(), true});
    }
    if (s.failed()) return;

    std::string error;
    JitBlock block = place_code(s.code, s.prologue, s.frames, error);
    if (!block) {
        std::fprintf(stderr, "Live recompiler: %s\n", error.c_str());
        return;
    }
    const std::uint8_t* base = block.code();
    const auto address = [&](const asmjit::Label& label) { return base + s.code.labelOffsetFromBase(label); };

    output.function_entries.assign(s.function_labels.size(), nullptr);
    for (std::size_t i = 0; i < s.function_labels.size(); ++i) {
        if (s.begun[i]) {
            output.function_entries[i] =
                reinterpret_cast<GeneratedFunction*>(const_cast<std::uint8_t*>(address(s.function_labels[i])));
        }
    }
    for (auto& [cases, table] : s.jump_tables) {
        for (std::size_t k = 0; k < cases.size(); ++k)
            table[k] = reinterpret_cast<std::uintptr_t>(address(cases[k]));
    }
    output.code = std::move(block);
    output.native_tables = std::move(s.native_tables);
    output.function_names = std::move(s.function_names);
    output.reference_slots = std::move(s.reference_slots);
    output.import_slots = std::move(s.import_slots);
    output.slots = std::move(s.slots);
    s.slots = std::make_unique<std::deque<GeneratedFunction*>>();
    s.error = false;
    output.good = true;
}

bool recompile_function_entry(LiveGenerator& generator, const RecompProgram& program, std::size_t function_index,
                              std::ostream& text, std::span<std::vector<std::uint32_t>> static_functions,
                              bool tag_reference_relocations) {
    return recompile_function(generator, program, function_index, text, static_functions, tag_reference_relocations);
}

} // namespace Pellarin
