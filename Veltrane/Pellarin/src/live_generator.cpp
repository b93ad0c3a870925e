#include "pellarin/live_generator.h"

#include "live_generator_state.h"

#include "pellarin/operation_tables.h"
#include "pellarin/recomp_program.h"
#include "pellarin/recompile_function.h"
#include "platform/address_space.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace Pellarin {

namespace {

constexpr std::uint32_t jr_ra = 0x03E00008;

// The words of a short straight leaf: a few, the last two jr ra and its
// delay slot, no call among them. Checked before anything else, without
// the function's shape.
bool straight_leaf_words(const RecompFunction& function) {
    constexpr std::size_t most_words = 8;
    const std::size_t count = function.words.size();
    if (count < 2 || count > most_words || __builtin_bswap32(function.words[count - 2]) != jr_ra) return false;
    for (const std::uint32_t word : function.words) {
        const std::uint32_t op = __builtin_bswap32(word) >> 26;
        if (op == 2 || op == 3 || (op == 1 && ((__builtin_bswap32(word) >> 16) & 31) >= 16)) return false;
    }
    return true;
}

// The first relocation of `function`'s section at or after `address`, or null.
const RecompReloc* relocation_from(const RecompProgram& program, const RecompFunction& function,
                                   std::uint32_t address) {
    const std::vector<RecompReloc>& relocations = program.sections[function.section_index].relocations;
    const auto reloc = std::lower_bound(relocations.begin(), relocations.end(), address,
                                        [](const RecompReloc& r, std::uint32_t a) { return r.address < a; });
    return reloc != relocations.end() ? &*reloc : nullptr;
}

} // namespace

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

void LiveGenerator::begin_function(std::string_view name, std::size_t function_index) {
    State& s = *state_;
    if (s.in_function || function_index >= s.function_labels.size() || s.begun[function_index]) {
        s.error = true;
        return;
    }
    // Only a planned function had room kept for it.
    if (s.planned != function_index) s.keep_room_for(std::numeric_limits<std::size_t>::max());
    s.function_name = name;
    s.function_index = function_index;
    s.in_function = true;
    s.function_exit.reset();
    s.begun[function_index] = true;
    s.function_start = s.as.offset();
    s.as.bind(s.function_labels[function_index]);
    // A function is laid out as a leaf whenever its shape is known to be
    // one (planned, or surveyed by a caller that already calls it so).
    const bool as_leaf = s.shapes[function_index] && s.shapes[function_index]->leaf;
    s.laid_out_as_leaf[function_index] = as_leaf;
    if (as_leaf) {
        // The entry from outside goes through the shared frame builder,
        // which calls the frameless entry that generated callers call
        // directly.
        if (!s.leaf_frame) s.leaf_frame = s.as.newLabel();
        s.as.lea(x86::r11, x86::ptr(s.leaf_entry(function_index)));
        s.as.jmp(*s.leaf_frame);
        s.as.bind(s.leaf_entry(function_index));
        s.leaf = true;
        s.leaf_saves_hi_lo = s.shapes[function_index]->uses_hi_lo;
        if (s.leaf_saves_hi_lo) {
            s.as.push(hi_register);
            s.as.push(lo_register);
        }
        // A leaf that only reads the condition, or never touches it, leaves
        // its register alone; one that compares saves it for its caller.
        s.leaf_saves_condition = s.shapes[function_index]->writes_condition;
        if (s.leaf_saves_condition) s.as.push(condition_register);
        s.hi_unread = !s.shapes[function_index]->reads_hi;
    } else {
        s.prologue_and_base();
        if (const auto hook = inputs_.entry_hooks.find(function_index); hook != inputs_.entry_hooks.end()) {
            s.run_hook(inputs_, hook->second);
        }
    }
    s.take_plan(function_index);
    if (as_leaf) {
        // A leaf's borrowed registers are saved as hi and lo are.
        for (std::size_t k = 0; k < std::size(borrowable_registers); ++k) {
            if ((s.hosts.borrowed >> k) & 1) s.as.push(borrowable_registers[k]);
        }
    }
    // What the function writes before reading it needs no value on entry.
    const std::optional<FunctionShape>& shape = s.shapes[function_index];
    s.reload_cache(~(shape ? shape->written_first : 0u));
}

const FunctionShape& LiveGenerator::shape_of(const RecompProgram& program, std::size_t function_index) {
    State& s = *state_;
    std::optional<FunctionShape>& shape = s.shapes[function_index];
    if (!shape) {
        const RecompFunction& function = program.functions[function_index];
        // A callee that could be placed here has no calls of its own, so
        // finding its shape comes back to no caller's.
        const auto placed_callee = [&](std::size_t i) -> const FunctionShape* {
            const std::optional<std::size_t> callee = jal_callee(program, function_index, i);
            if (!callee || *callee == function_index || !inline_body(program, *callee)) return nullptr;
            return &shape_of(program, *callee);
        };
        shape = shape_of_function(function.words, most_cached, placed_callee);
        // Hooks are calls, and a stub is never returned from.
        if (function.stub || inputs_.entry_hooks.contains(function_index) ||
            inputs_.return_hooks.contains(function_index)) {
            shape->leaf = false;
        }
    }
    return *shape;
}

void LiveGenerator::plan_function(const RecompProgram& program, std::size_t function_index) {
    State& s = *state_;
    if (function_index >= s.shapes.size() || function_index >= program.functions.size()) return;
    if (!s.buffer_reserved) {
        // The whole program's code in one buffer from the start: growing it
        // by doubling copies it and meets fresh pages at every step. The
        // buffer is the executable memory the code will run from, so that
        // no heap buffer is filled and copied there, with room beyond the
        // estimate for the largest function.
        s.buffer_reserved = true;
        std::size_t words = 0;
        std::size_t largest = 0;
        for (const RecompFunction& function : program.functions) {
            words += function.words.size();
            largest = std::max(largest, function.words.size());
        }
        // The assembler's table of labels at its likely size at once, too:
        // grown by doubling it leaves every smaller one behind.
        s.code._labelEntries.reserve(s.code.allocator(),
                                     static_cast<std::uint32_t>(2 * program.functions.size() + words / 4));
        const std::size_t estimate = words * State::bytes_per_guest_instruction;
        s.reservation = CodeReservation(estimate + State::room_for_function(largest), inputs_.memory_pool);
        if (!write_code_into(s.code, s.as, s.reservation)) {
            s.reservation = CodeReservation();
            s.code.reserveBuffer(&s.code.textSection()->buffer(), estimate);
        } else {
            // Fresh pages, met one by one as the code is written, cost a
            // fault each: the pages the estimate expects are backed in one
            // request (the room past it is usually never touched).
            platform::populate_pages(s.reservation.writable(), std::min(estimate, s.reservation.capacity()), true);
        }
    }
    s.keep_room_for(State::room_for_function(program.functions[function_index].words.size()));
    shape_of(program, function_index);
    s.planned = function_index;
    const RecompFunction& function = program.functions[function_index];
    s.planned_vram = function.ram_address;
    // A section placed when the code loads is found at run time through the
    // section-address table, as the jump tables find theirs.
    s.planned_section.reset();
    const std::vector<std::uint64_t>& slots = inputs_.section_index_map;
    if (function.section_index < program.sections.size() && program.sections[function.section_index].relocatable &&
        inputs_.local_section_addresses != nullptr && (slots.empty() || function.section_index < slots.size())) {
        const std::uint64_t slot = slots.empty() ? function.section_index : slots[function.section_index] & 0xFFFF;
        s.planned_section = State::PlacedSection{slot, program.sections[function.section_index].ram_address};
    }
    // A jal that the front end resolves to a leaf of this program calls
    // code that touches only the registers the leaf names.
    const auto call_touches = [&](std::size_t i) -> std::uint32_t {
        const std::optional<std::size_t> callee = jal_callee(program, function_index, i);
        if (!callee) return ~std::uint32_t{0};
        const FunctionShape& shape = shape_of(program, *callee);
        return shape.leaf ? shape.named : ~std::uint32_t{0};
    };
    s.planned_sign_extended = sign_extended_on_entry(function.words, function.ram_address, call_touches);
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
    // A leaf's frameless part, which calls nothing, needs no unwind
    // information; its entry from outside was described when it was made.
    if (!s.leaf) s.frames.push_back({s.function_start, s.as.offset(), false});
    s.in_function = false;
    s.drop_cache();
}

void LiveGenerator::emit_call_by_lookup(std::uint32_t target_vram, std::uint32_t call_vram) {
    emit_looked_up_call(-1, target_vram, call_vram);
}

void LiveGenerator::emit_call_by_register(int reg, std::uint32_t call_vram) {
    if (reg < 0 || reg > 31) {
        state_->error = true;
        return;
    }
    emit_looked_up_call(reg, 0, call_vram);
}

void LiveGenerator::emit_looked_up_call(int reg, std::uint32_t target_vram, std::uint32_t call_vram) {
    State& s = *state_;
    const bool checked = inputs_.find_function != nullptr && inputs_.unresolved_call != nullptr;
    if (!checked && inputs_.get_function == nullptr) {
        s.error = true;
        return;
    }
    s.before_call();
    const auto load_target = [&] {
        if (reg < 0) {
            s.as.mov(x86::edi, target_vram);
        } else {
            s.load_word(x86::edi, reg);
        }
    };
    load_target();
    s.call_host(address_of(checked ? inputs_.find_function : inputs_.get_function));
    if (checked) {
        // The report is called from here, the caller's own code, so that
        // its return address names the calling function. Since before_call
        // the guest registers are in the context, which the lookup leaves
        // alone.
        const asmjit::Label found = s.as.newLabel();
        s.as.test(x86::rax, x86::rax);
        s.as.jnz(found);
        load_target();
        s.placed_address(x86::esi, call_vram, inputs_);
        s.call_host(address_of(inputs_.unresolved_call));
        s.as.ud2();
        s.as.bind(found);
    }
    s.guest_arguments();
    s.as.call(x86::rax);
    s.reload_cache();
}

void LiveGenerator::emit_call_to_relocated_symbol(const RecompProgram& program, std::uint16_t section_index,
                                                  std::size_t symbol_index, std::uint32_t function_offset,
                                                  std::uint32_t call_vram) {
    State& s = *state_;
    s.before_call();
    GeneratedFunction** slot = s.new_slot_call();
    if (s.function_index < program.functions.size()) {
        const asmjit::Label returned_to = s.as.newLabel();
        s.as.bind(returned_to);
        s.call_sites.push_back({returned_to, call_vram - program.functions[s.function_index].ram_address});
    }
    s.reload_cache();
    if (section_index == import_section) {
        s.import_slots.emplace(symbol_index, slot);
    } else {
        s.reference_slots.push_back({section_index, function_offset, slot});
    }
}

void LiveGenerator::emit_call_to_function(const RecompProgram& program, std::size_t function_index) {
    State& s = *state_;
    if (function_index >= s.function_labels.size() || function_index >= program.functions.size()) {
        s.error = true;
        return;
    }
    const FunctionShape& callee = shape_of(program, function_index);
    // A placed body would read the condition where this function keeps a
    // guest register.
    const bool condition_lent = (s.hosts.borrowed & 4) != 0 && callee.touches_condition;
    if (!condition_lent && inline_leaf(program, function_index)) return;
    if (callee.leaf && (!s.begun[function_index] || s.laid_out_as_leaf[function_index])) {
        // A leaf touches the context slots of the registers it names and
        // uses the last host registers of the cache, where this caller
        // (which calls, so is no leaf) keeps its least used ones; only what
        // lives there goes back before the call and comes back after.
        // Borrowed registers go back to what the caller left only where the
        // leaf reads them; it saves whatever it borrows or writes itself.
        if (s.leaf) s.error = true;
        const std::uint8_t lent =
            static_cast<std::uint8_t>((callee.uses_hi_lo ? 3u : 0u) | (callee.touches_condition ? 4u : 0u));
        const std::size_t callee_shared = cache_hosts(callee).shared;
        std::uint32_t touched = callee.named | s.cached_in_borrowed(lent);
        for (std::size_t i = 0; i < s.cached.size() && i < cache_register_count; ++i) {
            if (i + callee_shared >= cache_register_count) touched |= std::uint32_t{1} << s.cached[i];
        }
        // What the leaf writes before reading it comes back whatever goes in.
        s.write_back_cache(touched & ~callee.written_first);
        s.lend_back(lent);
        s.as.call(s.leaf_entry(function_index));
        s.reload_cache(touched);
        s.called.push_back(function_index);
        return;
    }
    s.before_call();
    s.guest_arguments();
    s.as.call(s.function_labels[function_index]);
    s.reload_cache();
    s.called.push_back(function_index);
}

void LiveGenerator::emit_call_by_name(std::string_view) { state_->error = true; }

// A call of a short straight leaf (data operations, then jr ra and its delay
// slot) costs more than its body: the body goes in place of the call, on
// the caller's registers. What a call would restore (hi, lo, the FPU
// condition) such a leaf never writes; its words carry no relocation, so
// they translate alike wherever they are placed. Empty for any other function.
std::optional<std::vector<InlineStep>> LiveGenerator::inline_steps(const RecompProgram& program,
                                                                   std::size_t function_index,
                                                                   const FunctionShape& shape) const {
    const RecompFunction& function = program.functions[function_index];
    const std::size_t count = function.words.size();
    if (!shape.leaf || shape.uses_hi_lo || shape.writes_condition || !straight_leaf_words(function)) {
        return std::nullopt;
    }
    const RecompReloc* reloc = relocation_from(program, function, function.ram_address);
    if (reloc != nullptr && reloc->address - function.ram_address < 4 * count) return std::nullopt;

    std::vector<InlineStep> steps;
    for (std::size_t i = 0; i < count; ++i) {
        if (i == count - 2) continue;
        InlineStep step;
        step.in = decode_instruction(__builtin_bswap32(function.words[i]),
                                     function.ram_address + 4 * static_cast<std::uint32_t>(i));
        if (step.in.id == InstrId::nop) continue;
        if (!plain_data_instruction(step.in)) return std::nullopt;
        step.binary = find_binary_operation(step.in.id);
        step.unary = find_unary_operation(step.in.id);
        step.store = find_store_operation(step.in.id);
        steps.push_back(step);
    }
    return steps;
}

const std::optional<std::vector<InlineStep>>& LiveGenerator::inline_body(const RecompProgram& program,
                                                                         std::size_t function_index) {
    State& s = *state_;
    if (!s.inline_bodies[function_index]) {
        const RecompFunction& function = program.functions[function_index];
        s.inline_bodies[function_index] = straight_leaf_words(function)
                                              ? inline_steps(program, function_index, shape_of(program, function_index))
                                              : std::nullopt;
    }
    return *s.inline_bodies[function_index];
}

bool LiveGenerator::inline_leaf(const RecompProgram& program, std::size_t function_index) {
    const std::optional<std::vector<InlineStep>>& steps = inline_body(program, function_index);
    if (!steps) return false;
    State& s = *state_;
    const asmjit::Label begin = s.as.newLabel();
    s.as.bind(begin);
    for (const InlineStep& step : *steps) {
        const InstructionFields fields = unrelocated_fields(step.in);
        if (step.binary) emit_binary_operation(*step.binary, fields);
        if (step.unary) emit_unary_operation(*step.unary, fields);
        if (step.store) emit_store_operation(*step.store, fields);
    }
    const asmjit::Label end = s.as.newLabel();
    s.as.bind(end);
    s.inlined_bodies.push_back({begin, end, function_index, s.function_index});
    return true;
}

// The function of this program that the jal at instruction i of function
// `caller` reaches, as the front end resolves it (its relocation, if any,
// naming one of the program's sections); empty for anything else.
std::optional<std::size_t> LiveGenerator::jal_callee(const RecompProgram& program, std::size_t caller,
                                                     std::size_t i) const {
    const RecompFunction& function = program.functions[caller];
    const std::uint32_t word = __builtin_bswap32(function.words[i]);
    if ((word >> 26) != 3) return std::nullopt;
    const std::uint32_t address = function.ram_address + 4 * static_cast<std::uint32_t>(i);
    const RecompReloc* reloc = relocation_from(program, function, address);
    std::uint32_t section = function.section_index;
    if (reloc != nullptr && reloc->address == address) {
        if (reloc->reference || reloc->target_section >= program.sections.size()) return std::nullopt;
        section = reloc->target_section;
    }
    const std::uint32_t target = ((address + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
    std::size_t callee = 0;
    if (resolve_jal_target(program, section, target, callee) != JalTarget::found || callee >= state_->shapes.size()) {
        return std::nullopt;
    }
    return callee;
}

void LiveGenerator::emit_jump_to_label(std::string_view label) {
    State& s = *state_;
    State::NamedLabel& named = s.named_label(label);
    named.jumped = true;
    s.settle_lo_unless(State::is_instruction_label(label) && s.lo_narrow_at(label));
    if (State::is_instruction_label(label)) {
        s.widen(~s.narrow_at(label));
        s.as.jmp(named.label);
    } else if (named.placed) {
        // Not made by the front end; a path arriving with a register whole
        // where the label has it narrow could not be reconciled.
        if ((named.narrow & ~s.narrow) != 0) s.error = true;
        s.widen(~named.narrow);
        s.write_back_unclean(named.clean);
        s.as.jmp(named.label);
    } else {
        // Written by hand, so that placing the label right after it can take
        // it back (see emit_label); aimed once the label's place is known.
        static constexpr std::uint8_t jmp_rel32[5] = {0xE9, 0, 0, 0, 0};
        s.as.embed(jmp_rel32, sizeof jmp_rel32);
        named.edges.push_back({s.as.offset(), s.narrow, s.clean});
    }
    s.reachable = false;
}

void LiveGenerator::emit_label(std::string_view label) {
    State& s = *state_;
    State::NamedLabel& named = s.named_label(label);
    if (named.placed) return; // a name placed twice keeps its first place
    // Other paths arrive here knowing nothing of guest memory, nor with
    // the flags of the code before.
    s.forget_words();
    s.compare_flags.reset();
    const bool lo_narrow = State::is_instruction_label(label) && s.lo_narrow_at(label);
    s.settle_lo_unless(lo_narrow);
    std::uint32_t narrow = 0;
    // An instruction's label may be jumped to from further on, by paths not
    // followed yet: none is clean there. Every other label is reached only
    // by the jumps seen so far (or later ones that make their registers
    // clean first; see emit_jump_to_label), and keeps what all know.
    std::uint32_t clean = 0;
    if (State::is_instruction_label(label)) {
        narrow = s.narrow_at(label);
    } else {
        // A jump to here with nothing after it (a call's delay slot that
        // emits nothing) becomes falling through.
        if (!s.reachable && !named.edges.empty() && named.edges.back().end == s.as.offset()) {
            s.as.setOffset(named.edges.back().end - 5);
            s.narrow = named.edges.back().narrow;
            s.clean = named.edges.back().clean;
            s.reachable = true;
            named.edges.pop_back();
        }
        narrow = s.reachable ? s.narrow : ~std::uint32_t{0};
        clean = s.reachable ? s.clean : ~std::uint32_t{0};
        for (const State::Edge& edge : named.edges) {
            narrow &= edge.narrow;
            clean &= edge.clean;
        }
        if (!s.reachable && named.edges.empty()) narrow = clean = 0;
    }
    s.widen(~narrow);
    const auto aim = [&](const State::Edge& edge) {
        std::uint8_t* code = s.code.textSection()->data();
        const std::int32_t displacement = static_cast<std::int32_t>(s.as.offset() - edge.end);
        std::memcpy(code + edge.end - 4, &displacement, sizeof displacement);
    };
    bool settling = false;
    for (const State::Edge& edge : named.edges)
        settling = settling || (edge.narrow & ~narrow) != 0;
    if (settling) {
        if (s.reachable) s.as.jmp(named.label);
        for (const State::Edge& edge : named.edges) {
            if ((edge.narrow & ~narrow) == 0) continue;
            aim(edge);
            s.narrow = edge.narrow;
            s.widen(~narrow);
            s.as.jmp(named.label);
        }
    }
    s.as.bind(named.label);
    for (const State::Edge& edge : named.edges) {
        if ((edge.narrow & ~narrow) == 0) aim(edge);
    }
    named.edges.clear();
    named.placed = true;
    named.narrow = narrow;
    named.clean = clean;
    s.narrow = narrow;
    s.clean = clean;
    s.lo_narrow = lo_narrow;
    s.reachable = true;
}

void LiveGenerator::emit_jump_table_base_add(const JumpTable&, std::uint32_t) {}

void LiveGenerator::begin_conditional_branch(const ConditionalBranch& branch, const InstructionFields& fields) {
    State& s = *state_;
    const std::optional<x86::CondCode> skip = s.compare_for_branch(branch, fields);
    if (!skip) return;
    // The paths meet again after the taken one, whose stores are not followed.
    s.forget_words();
    const asmjit::Label end = s.as.newLabel();
    s.as.j(*skip, end);
    s.pending_branch = end;
    s.branch_narrow = s.narrow;
    s.branch_clean = s.clean;
    s.branch_lo_narrow = s.lo_narrow;
}

void LiveGenerator::emit_conditional_jump(const ConditionalBranch& branch, const InstructionFields& fields,
                                          std::string_view label) {
    if (!State::is_instruction_label(label)) {
        Generator::emit_conditional_jump(branch, fields, label);
        return;
    }
    State& s = *state_;
    const std::optional<x86::CondCode> skip = s.compare_for_branch(branch, fields);
    if (!skip) return;
    State::NamedLabel& named = s.named_label(label);
    named.jumped = true;
    const std::uint32_t settle = s.narrow & ~s.narrow_at(label);
    const bool settle_lo = s.lo_narrow && !s.lo_narrow_at(label);
    if (settle == 0 && !settle_lo) {
        s.as.j(x86::negateCond(*skip), named.label);
        return;
    }
    // What the label needs settled is settled on the taken path alone
    // (mostly a loop's exit), not on every turn of the loop.
    const asmjit::Label end = s.as.newLabel();
    s.as.j(*skip, end);
    const std::uint32_t narrow = s.narrow;
    const bool lo_narrow = s.lo_narrow;
    s.widen(settle);
    s.settle_lo_unless(!settle_lo);
    s.as.jmp(named.label);
    s.as.bind(end);
    s.narrow = narrow;
    s.lo_narrow = lo_narrow;
}

std::optional<x86::CondCode> LiveGenerator::State::compare_for_branch(const ConditionalBranch& branch,
                                                                      const InstructionFields& fields) {
    State& s = *this;
    const UnaryOperationKind first = branch.conversions[0];
    if (s.pending_branch || (first != UnaryOperationKind::none && first != UnaryOperationKind::to_s64) ||
        branch.conversions[1] != UnaryOperationKind::none || fields.reloc_type != 0) {
        s.error = true;
        return std::nullopt;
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
        return std::nullopt;
    }
    // Operands are checked before anything is emitted, so a refused branch
    // leaves no half-built comparison behind.
    if (!has_value(branch.inputs[0]) || !has_value(branch.inputs[1])) {
        s.error = true;
        return std::nullopt;
    }
    // Operands that live in host registers are compared where they are, and
    // a whole register that lives in the context is compared in place; a
    // comparison with zero is a test.
    const auto guest_register = [&](OperandKind kind) {
        switch (kind) {
        case OperandKind::rd:
            return fields.rd;
        case OperandKind::rs:
            return fields.rs;
        case OperandKind::rt:
            return fields.rt;
        default:
            return -1;
        }
    };
    const int xn = guest_register(branch.inputs[0]);
    const int yn = guest_register(branch.inputs[1]);
    const bool against_zero = branch.inputs[1] == OperandKind::zero || yn == 0;
    // beqz or bnez right after the set-on-compare that wrote the register
    // branches on that compare's flags.
    if (const auto flags = s.flags_for(xn); flags && against_zero) {
        if (branch.comparison == BinaryOperationKind::not_equal) return x86::negateCond(*flags);
        if (branch.comparison == BinaryOperationKind::equal) return *flags;
    }
    // Sign-extended values compare as their low halves do, signed or not;
    // a narrow operand against a whole one is widened into a scratch.
    const bool halves = s.is_narrow(xn) && (against_zero || s.is_narrow(yn));
    const auto in_context = [&](int n) { return n > 0 && n < 32 && !s.host_of(n); };
    const auto operand = [&](OperandKind kind, const x86::Gp& scratch) -> x86::Gp {
        const int n = guest_register(kind);
        const auto host = n >= 0 ? s.host_of(n) : std::nullopt;
        if (host && halves) return host->r32();
        if (host && !s.is_narrow(n)) return *host;
        s.load_operand(kind, fields, scratch);
        return scratch;
    };
    if (in_context(xn)) {
        const x86::Mem x = x86::qword_ptr(context, gpr_offset(xn));
        against_zero ? s.as.cmp(x, 0) : s.as.cmp(x, operand(branch.inputs[1], x86::rcx));
    } else {
        const x86::Gp x = operand(branch.inputs[0], x86::rax);
        if (against_zero) {
            s.as.test(x, x);
        } else if (in_context(yn)) {
            s.as.cmp(x, x86::qword_ptr(context, gpr_offset(yn)));
        } else {
            s.as.cmp(x, operand(branch.inputs[1], x86::rcx));
        }
    }
    return skip;
}

void LiveGenerator::end_conditional_branch() {
    State& s = *state_;
    if (!s.pending_branch) {
        s.error = true;
        return;
    }
    s.forget_words();
    s.compare_flags.reset();
    s.clean &= s.branch_clean;
    // The paths meet with lo whole unless it was narrow where they parted.
    if (s.reachable && !s.branch_lo_narrow) s.settle_lo();
    s.lo_copy.reset();
    if (s.reachable) {
        // The taken path runs on into the code after the branch (a call
        // made there returns to it): the two paths meet narrow only where
        // both are.
        s.widen(~s.branch_narrow);
        const std::uint32_t settle = s.branch_narrow & ~s.narrow;
        if (settle != 0) {
            const asmjit::Label join = s.as.newLabel();
            s.as.jmp(join);
            s.as.bind(*s.pending_branch);
            s.narrow = s.branch_narrow;
            s.widen(settle);
            s.as.bind(join);
            s.pending_branch.reset();
            s.lo_narrow = s.branch_lo_narrow;
            return;
        }
    }
    s.as.bind(*s.pending_branch);
    s.pending_branch.reset();
    s.narrow = s.branch_narrow;
    s.lo_narrow = s.branch_lo_narrow;
    s.reachable = true;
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

    s.settle_lo();
    s.forget_words();
    // The cases' labels hold no narrow registers: the paths of a function
    // with a switch are not followed.
    s.widen();
    s.reachable = false;
    // rax = register - the table's guest address: the byte offset of the entry.
    s.load_gpr(x86::rax, reg);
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
    // Every return of a function does the same, so the first one's code
    // serves the others.
    // The shared exit settles nothing narrow: each return does before it.
    s.widen();
    s.reachable = false;
    if (s.function_exit) {
        s.settle_lo(); // for a return hook, which runs after the exit's own settling
        s.jump_back_to(*s.function_exit);
        return;
    }
    s.function_exit = s.as.offset();
    s.write_back_cache(~std::uint32_t{0}, true);
    if (const auto hook = inputs_.return_hooks.find(function_index); hook != inputs_.return_hooks.end()) {
        s.lend_back();
        s.run_hook(inputs_, hook->second);
    }
    s.epilogue();
    s.resume_cache();
}

void LiveGenerator::emit_float_register_mode_check(int) {}
void LiveGenerator::emit_nan_check(int, bool) {}

void LiveGenerator::emit_system_call(std::uint32_t instruction_vram) {
    State& s = *state_;
    if (inputs_.syscall_handler == nullptr) {
        s.error = true;
        return;
    }
    s.before_call();
    s.guest_arguments();
    s.as.mov(x86::edx, instruction_vram);
    s.call_host(address_of(inputs_.syscall_handler));
    s.reload_cache();
}

void LiveGenerator::emit_break(std::uint32_t instruction_vram) {
    State& s = *state_;
    if (inputs_.do_break == nullptr) {
        s.error = true;
        return;
    }
    s.before_call();
    s.as.mov(x86::edi, instruction_vram);
    s.call_host(address_of(inputs_.do_break));
    s.reload_cache();
}

void LiveGenerator::emit_self_jump() {
    State& s = *state_;
    if (inputs_.pause_self == nullptr) {
        s.error = true;
        return;
    }
    s.before_call();
    s.as.mov(x86::rdi, memory_base);
    s.call_host(address_of(inputs_.pause_self));
    s.reload_cache();
}

void LiveGenerator::emit_event_trigger(std::uint32_t local_event_index) {
    State& s = *state_;
    if (inputs_.trigger_event == nullptr) {
        s.error = true;
        return;
    }
    s.before_call();
    s.guest_arguments();
    s.as.mov(x86::edx, inputs_.base_event_index + local_event_index);
    s.call_host(address_of(inputs_.trigger_event));
    s.reload_cache();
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

    // The shared frame and the stubs below, with room to spare.
    s.keep_room_for(State::room_for_function(1) + 64 * s.switch_error_stubs.size());
    if (s.leaf_frame) {
        // The frame that calls from outside into leaf functions get: built
        // here once, around a call of the frameless entry in r11.
        const std::uint64_t start = s.as.offset();
        s.as.bind(*s.leaf_frame);
        s.prologue_and_base();
        s.as.call(x86::r11);
        s.epilogue();
        s.frames.push_back({start, s.as.offset(), false});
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
    JitBlock block = place_code(s.code, s.prologue, s.frames, error, inputs_.memory_pool, &s.reservation);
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
    output.call_sites.reserve(s.call_sites.size());
    for (const State::PendingCallSite& call : s.call_sites)
        output.call_sites.push_back({address(call.returned_to), call.function_offset});
    s.call_sites.clear();
    output.inlined_bodies.reserve(s.inlined_bodies.size());
    for (const State::PendingInlinedBody& body : s.inlined_bodies)
        output.inlined_bodies.push_back(
            {address(body.begin), address(body.end), body.function_index, body.caller_index});
    s.inlined_bodies.clear();
    s.error = false;
    output.good = true;
}

bool recompile_function_entry(LiveGenerator& generator, const RecompProgram& program, std::size_t function_index,
                              std::ostream& text, std::span<std::vector<std::uint32_t>> static_functions,
                              bool tag_reference_relocations, std::string* fault) {
    generator.plan_function(program, function_index);
    // The live generator writes no source text, so none is built.
    return recompile_function(generator, program, function_index, text, static_functions, tag_reference_relocations,
                              front_end_checks_by_default, TextOutput::none, fault);
}

} // namespace Pellarin
