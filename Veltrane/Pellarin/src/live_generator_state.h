#pragma once
// What the live generator's source files share: the host registers that hold
// guest state inside generated functions, operand access, and the state one
// recompilation accumulates. Internal to the library.

#include "jit_placement.h"
#include "platform/address_space.h"
#include "pellarin/live_generator.h"
#include "pellarin/operation_tables.h"
#include "recomp.h"

#include <asmjit/x86.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <type_traits>
#include <utility>
#include <limits>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

namespace Pellarin {

namespace x86 = asmjit::x86;

namespace live_detail {

// Register roles. The five saved registers keep their values across every
// call the generated code makes; rbp is the frame pointer the unwind
// information is written against.
// rdram. Guest address A (32 bits) is at memory_base + (A ^ 0x80000000), the
// offset zero-extended: the same byte as rdram + 0x80000000 + A with A
// sign-extended, but a 32-bit instruction that forms the offset already
// leaves it ready for the access.
inline const x86::Gp memory_base = x86::rbx;
inline const x86::Gp context = x86::r12;
inline const x86::Gp hi_register = x86::r13;
inline const x86::Gp lo_register = x86::r14;
// Like hi and lo, the FPU condition passes from a generated caller into its
// callee in this register and is restored on return, so a callee reads what
// its caller left and its own compares do not reach the caller.
inline const x86::Gp condition_register = x86::r15;

// Host registers that hold the guest registers a function caches (see
// LiveGenerator::plan_function), in the order of the plan. Every call out of
// generated code writes them back first and reloads them after, so
// caller-saved registers serve; none of them is a scratch register of the
// data operations (the unaligned accesses borrow r8 and r9 and give them
// back). Functions that make calls take them from the start of the list,
// leaf functions from the end, so that a call into a leaf leaves the
// caller's most used registers where they are.
inline const x86::Gp cache_registers[] = {x86::rsi, x86::rdi, x86::r10, x86::r11, x86::r8, x86::r9};
constexpr std::size_t cache_register_count = std::size(cache_registers);
// A function that never touches hi and lo, or the FPU condition, has
// nothing of its own to keep in their registers and lends them to its
// cache after the six above. They are saved registers, so what a callee
// must find in them (its caller's hi, lo and condition; see lend_back) goes
// back before the call, and the cached values come back from the context
// after it.
inline const x86::Gp borrowable_registers[] = {hi_register, lo_register, condition_register};
constexpr std::size_t most_cached = cache_register_count + std::size(borrowable_registers);

// The displacement that forms the offset (see memory_base) of A + c in one
// 32-bit lea or add: adding 2^31 modulo 2^32 flips the top bit.
constexpr std::int32_t offset_displacement(std::int32_t c) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(c) ^ 0x80000000u);
}

// What a function's words (as stored, big-endian) show before it is
// emitted.
struct FunctionShape {
    // Up to `most` guest general registers worth keeping in host registers
    // for the whole function, the most used first.
    std::vector<int> cached;
    // Bit n: the function's code may read or write guest register n.
    std::uint32_t named = 0;
    // Bit n: the function's own code may write guest register n (counted
    // generously). A cached register outside it always holds what its
    // context slot holds, so it never needs writing back.
    std::uint32_t written = ~std::uint32_t{0};
    // Makes no call of any kind (runtime entries and helpers included),
    // so it needs no frame of its own when generated code calls it.
    bool leaf = false;
    bool uses_hi_lo = false;
    bool reads_hi = false;         // holds an mfhi
    bool writes_condition = false; // a float compare sets the FPU condition
    bool touches_condition = false; // writes it, or branches or moves on it
    // Registers the straight run of instructions from the entry (up to the
    // first branch, jump or anything less plain) writes before anything
    // reads them: every run of the function writes them first, so their
    // values on entry are never seen.
    std::uint32_t written_first = 0;
    // How much each guest register is named, instructions in loops counting
    // more (at most 2^32 - 1: a shape is kept for every function of the
    // block, so it stays small).
    std::array<std::uint32_t, 32> uses{};
};
// The host registers that hold a function's cached guest registers, slot by
// slot: the six cache registers (a leaf from the end of the list, see
// cache_registers), then the borrowable ones the function lends itself.
struct CacheHosts {
    std::array<x86::Gp, most_cached> hosts{};
    std::size_t count = 0;
    std::size_t shared = 0;    // slots in cache_registers
    std::uint8_t borrowed = 0; // bit k: borrowable_registers[k] holds a slot
};

inline CacheHosts cache_hosts(const FunctionShape& shape) {
    CacheHosts plan;
    const std::size_t wanted = shape.cached.size();
    plan.shared = std::min(wanted, cache_register_count);
    for (; plan.count < plan.shared; ++plan.count)
        plan.hosts[plan.count] = cache_registers[shape.leaf ? cache_register_count - 1 - plan.count : plan.count];
    const bool lendable[] = {!shape.uses_hi_lo, !shape.uses_hi_lo, !shape.touches_condition};
    for (std::size_t k = 0; k < std::size(borrowable_registers) && plan.count < wanted; ++k) {
        if (!lendable[k]) continue;
        plan.hosts[plan.count++] = borrowable_registers[k];
        plan.borrowed |= static_cast<std::uint8_t>(1u << k);
    }
    return plan;
}

// A callable borrowed for the length of one call: the analyses below take
// lambdas with several captures once per function, for which a
// std::function would allocate.
template <typename Signature> class FunctionRef;
template <typename R, typename... Args> class FunctionRef<R(Args...)> {
public:
    FunctionRef() = default;
    template <typename F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
    FunctionRef(F&& f) noexcept
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* object, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
          }) {}

    explicit operator bool() const noexcept { return call_ != nullptr; }
    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

private:
    void* object_ = nullptr;
    R (*call_)(void*, Args...) = nullptr;
};

// `placed_callee(i)`, when given, is the shape of a callee whose body goes
// in place of the jal at instruction i (null for a real call): its
// registers count as the caller's.
FunctionShape shape_of_function(std::span<const std::uint32_t> big_endian_words, std::size_t most,
                                FunctionRef<const FunctionShape*(std::size_t)> placed_callee = {});

// Entry i: bit n set when guest register n of the function at `vram` may be
// narrow (see State::narrow) on entry to instruction i: on every path there
// it holds a sign-extended 32-bit value, or no path from there reads its
// upper half before writing it. Bit 0, `lo_fact` (register 0 is never
// narrow), says the same of lo (see State::lo_narrow). Empty when not every
// path of the function could be followed. `call_touches(i)` gives the
// registers the callee of the jal at i may read or write (all when not
// known).
constexpr std::uint32_t lo_fact = 1;

// How control leaves an instruction, for the analyses of a function's
// words: a branch (its delay slot, then the target or the next
// instruction), a likely branch (its delay slot runs only when taken), j, a
// call (jal, jalr, the linking branches), jr ra, and jr of another register.
enum class Flow : std::uint8_t { plain, branch, likely, jump, call, leave, indirect };
Flow flow_of(std::uint32_t word);

std::vector<std::uint32_t> sign_extended_on_entry(std::span<const std::uint32_t> big_endian_words, std::uint32_t vram,
                                                  FunctionRef<std::uint32_t(std::size_t)> call_touches);

// One instruction of a leaf placed in its caller, with its table entry.
struct InlineStep {
    Instruction in;
    const BinaryOperation* binary = nullptr;
    const UnaryOperation* unary = nullptr;
    const StoreOperation* store = nullptr;
};

// Pushed in this order after rbp; one more 8 bytes keeps rsp 16-byte aligned
// at every call.
inline const x86::Gp saved_registers[] = {x86::rbx, x86::r12, x86::r13, x86::r14, x86::r15};
inline const platform::SavedRegister saved_dwarf[] = {platform::SavedRegister::rbx, platform::SavedRegister::r12,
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

inline bool writes_register_zero(OperandKind output, const InstructionFields& fields) {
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
inline bool has_value(OperandKind kind) {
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

inline std::string case_label(std::uint32_t vram) { return hex_label(vram); }

template <typename F> inline std::uint64_t address_of(F* function) {
    return reinterpret_cast<std::uintptr_t>(function);
}

// Bytes for one recompilation, taken in one piece and backed in one request:
// a first load in a process meets only fresh pages. Given back with it.
class ModArena {
public:
    explicit ModArena(std::size_t size) : size_(size), bytes_(new std::byte[size]) {
        platform::populate_pages(bytes_.get(), size_, true);
    }
    std::byte* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    std::unique_ptr<std::byte[]> bytes_;
};

} // namespace live_detail

using namespace live_detail;

struct LiveGenerator::State {
    ErrorRecorder errors; // outlives the holder that reports to it
    // Where the code is written from the first planned function on (see
    // plan_function), until it needs more room than is left.
    CodeReservation reservation;
    // Memory for what grows with the mod (the shapes of its functions, and
    // the assembler's labels, their links and relocations), taken in one
    // block and backed in one request: grown piece by piece, each piece met
    // fresh heap pages one fault at a time. Made before the holder and the
    // shapes, which keep using it.
    ModArena arena;
    std::pmr::monotonic_buffer_resource shape_memory;
    asmjit::CodeHolder code;
    x86::Assembler as;
    bool error = false;
    bool finished = false;

    platform::FramePrologue prologue;
    std::vector<CodeFrame> frames;

    std::string function_name;
    std::size_t function_index = 0;
    bool in_function = false;
    std::uint64_t function_start = 0;

    // A jump to a label not placed yet: the code offset just past it and
    // the narrow registers it arrives with (see emit_label).
    struct Edge {
        std::size_t end = 0;
        std::uint32_t narrow = 0;
        std::uint32_t clean = 0;
    };
    struct NamedLabel {
        asmjit::Label label;
        bool placed = false;
        bool jumped = false;
        std::uint32_t narrow = 0; // once placed
        std::uint32_t clean = 0;  // once placed
        std::vector<Edge> edges;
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
    // Every call through a slot: bound where the call returns to.
    struct PendingCallSite {
        asmjit::Label returned_to;
        std::uint32_t function_offset;
    };
    std::vector<PendingCallSite> call_sites;
    // Every leaf body placed in its caller, from its first instruction to
    // just past its last.
    struct PendingInlinedBody {
        asmjit::Label begin;
        asmjit::Label end;
        std::size_t function_index;
        std::size_t caller_index;
    };
    std::vector<PendingInlinedBody> inlined_bodies;

    struct SwitchErrorStub {
        std::uint32_t vram;
        std::uint32_t table_vram;
        asmjit::Label label;
        const char* function_name;
    };
    std::vector<SwitchErrorStub> switch_error_stubs;
    std::vector<std::unique_ptr<char[]>> function_names;

    std::optional<asmjit::Label> pending_branch;

    // The guest registers the current function keeps in host registers:
    // cache slot of each guest register (-1: in the context only), the
    // guest register of each slot, and the plan for the next function.
    // While `cache_live` the host register holds the value and the context
    // slot may be stale; while a call is being made it is the other way.
    std::array<std::int8_t, 32> cache_slot_of = empty_cache();
    std::vector<int> cached;
    bool cache_live = false;
    std::uint32_t written = ~std::uint32_t{0}; // of the current function (see FunctionShape)
    // Bit n: cached guest register n's host register holds what its context
    // slot holds, as a reload left it, so a call need not write it back.
    // Learnt only in straight code: any write of the register forgets it,
    // and where paths meet only what both paths know stays (a label, whose
    // other paths are not followed, knows nothing).
    std::uint32_t clean = 0;
    // `clean` where the pending branch's not-taken path begins.
    std::uint32_t branch_clean = 0;
    void dirty(int n) {
        if (n > 0 && n < 32) clean &= ~(std::uint32_t{1} << n);
    }

    // What each function's words show, found when the function is planned
    // or first called; the function planned to be begun next.
    std::pmr::vector<std::optional<FunctionShape>> shapes{&shape_memory};
    // By function index, once asked: the steps of a leaf short and plain
    // enough to be placed in its callers, or nothing.
    std::vector<std::optional<std::optional<std::vector<InlineStep>>>> inline_bodies;
    std::optional<std::size_t> planned;
    // Leaf functions have a second entry, for calls from generated code:
    // it builds no frame, since the caller's memory base and context
    // registers are already in place and nothing is called from inside.
    // Made when first needed, for leaf functions only: every label costs
    // the assembler memory for the whole block.
    std::vector<asmjit::Label> leaf_entries;
    const asmjit::Label& leaf_entry(std::size_t function_index) {
        asmjit::Label& entry = leaf_entries[function_index];
        if (!entry.isValid()) entry = as.newLabel();
        return entry;
    }
    std::vector<bool> laid_out_as_leaf;         // by function index, once begun
    std::optional<asmjit::Label> leaf_frame;    // shared by the entries from outside
    std::optional<std::uint64_t> function_exit; // where the current function's return code is, once emitted
    bool leaf = false;
    bool leaf_saves_hi_lo = false;
    bool leaf_saves_condition = false;
    // A leaf without mfhi: nothing can see what it writes to hi, since it
    // calls nothing and its caller gets its own hi back.
    bool hi_unread = false;

    // A 32-bit multiply leaves lo's low half in lo_register and its upper
    // half unsettled; settle_lo sign-extends it before anything reads lo
    // whole and wherever control leaves the function's code, and where
    // paths meet unless the words show it may stay so there (`lo_fact`).
    bool lo_narrow = false;
    // The guest register an mflo just wrote: while nothing has been emitted
    // since (`end`), its low half is also in lo_register, so a 32-bit
    // operation reading it need not wait for its sign extension. When the
    // mflo was a plain copy into a host register (made from `start`), an
    // operation that overwrites the register takes the copy back.
    struct LoCopy {
        int reg = 0;
        std::uint64_t end = 0;
        std::optional<std::uint64_t> start;
    };
    std::optional<LoCopy> lo_copy;
    // The set-on-compare that wrote guest register `reg` (0 or 1) ended at
    // `end`, leaving the flags of its compare, under which `condition`
    // holds exactly when it wrote 1. Good while the code goes on from
    // there with nothing emitted and no label bound (a label lets other
    // paths in with other flags).
    struct CompareFlags {
        int reg = 0;
        x86::CondCode condition{};
        std::uint64_t end = 0;
    };
    std::optional<CompareFlags> compare_flags;
    std::optional<x86::CondCode> flags_for(int n) const {
        if (!compare_flags || compare_flags->reg != n || compare_flags->end != as.offset()) return std::nullopt;
        return compare_flags->condition;
    }

    void settle_lo() {
        if (lo_narrow) as.movsxd(lo_register, lo_register.r32());
        lo_narrow = false;
        lo_copy.reset();
    }
    // Where lo may stay narrow (`keep`), only forgets what an mflo left in it.
    void settle_lo_unless(bool keep) {
        if (keep) {
            lo_copy.reset();
        } else {
            settle_lo();
        }
    }

    // Bit n: cached guest register n holds a sign-extended 32-bit value of
    // which only the low half of its host register is settled, the upper
    // half left as a 32-bit operation left it. widen() settles it; whatever
    // reads the whole register or lets code outside see it does so first,
    // and where paths meet only registers that the words show sign-extended
    // on every path (sign_extended_on_entry) stay narrow.
    std::uint32_t narrow = 0;
    std::vector<std::uint32_t> sign_extended; // of the current function, by instruction index, cached registers only
    std::uint32_t function_vram = 0;
    // The same facts and the address of the function planned to be begun next.
    std::vector<std::uint32_t> planned_sign_extended;
    std::optional<std::uint32_t> planned_vram;
    // The section of the current function (and of the planned one) when it
    // is placed in guest memory at load: its slot in the local section-address
    // table and the address it was linked at. Unset when the code stays where
    // it was linked, or the function was not planned.
    struct PlacedSection {
        std::uint64_t slot = 0;
        std::uint32_t linked = 0;
    };
    std::optional<PlacedSection> function_section;
    std::optional<PlacedSection> planned_section;
    // False after an unconditional jump, until a label is placed.
    bool reachable = true;
    // `narrow` and `lo_narrow` where the pending branch's not-taken path begins.
    std::uint32_t branch_narrow = 0;
    bool branch_lo_narrow = false;

    bool is_narrow(int n) const { return n > 0 && n < 32 && ((narrow >> n) & 1) != 0; }
    void set_narrow(int n, bool value) {
        if (n <= 0 || n > 31) return;
        narrow = value ? narrow | (std::uint32_t{1} << n) : narrow & ~(std::uint32_t{1} << n);
    }

    // The compare of a conditional branch, emitted; the host condition
    // under which the branch is not taken, or nothing (the error flag set)
    // for a form that cannot be translated.
    std::optional<x86::CondCode> compare_for_branch(const ConditionalBranch& branch, const InstructionFields& fields);

    // Settles the upper halves of the narrow registers among `which`.
    void widen(std::uint32_t which = ~std::uint32_t{0}) {
        const std::uint32_t settle = narrow & which;
        if (settle == 0) return;
        for (std::size_t i = 0; i < cached.size(); ++i) {
            if ((settle >> cached[i]) & 1) as.movsxd(cache_host(i), cache_host(i).r32());
        }
        narrow &= ~settle;
    }

    // The cached registers that may stay narrow at the label named `name`:
    // an instruction's label, "L_" and its address, when the words showed
    // them sign-extended there; none at any other label.
    static bool is_instruction_label(std::string_view name) { return name.size() == 10 && name.substr(0, 2) == "L_"; }

    std::uint32_t narrow_at(std::string_view name) const { return facts_at(name) & ~lo_fact; }
    // Whether lo may stay narrow there.
    bool lo_narrow_at(std::string_view name) const { return (facts_at(name) & lo_fact) != 0; }

    std::uint32_t facts_at(std::string_view name) const {
        if (sign_extended.empty() || !is_instruction_label(name)) return 0;
        std::uint32_t address = 0;
        for (const char c : name.substr(2)) {
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) return 0;
            address = address << 4 | static_cast<std::uint32_t>(digit);
        }
        const std::uint32_t offset = address - function_vram;
        if (offset % 4 != 0 || offset / 4 >= sign_extended.size()) return 0;
        return sign_extended[offset / 4];
    }

    // lo_register when it holds the low half of guest register n now.
    std::optional<x86::Gp> low_half_in_lo(int n) const {
        if (lo_copy && lo_copy->reg == n && lo_copy->end == as.offset()) return lo_register;
        return std::nullopt;
    }

    // Takes back the mflo into guest register n just emitted, which the
    // operation about to be emitted overwrites after reading n from lo.
    void take_back_lo_copy(int n) {
        if (!low_half_in_lo(n) || !lo_copy->start) return;
        compare_flags.reset();
        as.setOffset(*lo_copy->start);
        lo_copy->end = *lo_copy->start;
        lo_copy->start.reset();
    }

    static std::array<std::int8_t, 32> empty_cache() {
        std::array<std::int8_t, 32> slots;
        slots.fill(-1);
        return slots;
    }

    // The host register of cache slot i (see CacheHosts), and the
    // borrowable registers the current function holds slots in.
    CacheHosts hosts;
    const x86::Gp& cache_host(std::size_t i) const { return hosts.hosts[i]; }

    // The borrowable registers of `which` (bit k: borrowable_registers[k])
    // get their values from the caller back from the frame, for a call whose
    // callee may read them; the cached registers they held come back from
    // the context after it, with the rest.
    void lend_back(std::uint8_t which = 0xFF) {
        which &= hosts.borrowed;
        for (std::size_t k = 0; k < std::size(borrowable_registers); ++k) {
            if (((which >> k) & 1) == 0) continue;
            // A leaf calls nothing, so only functions with a frame get here.
            if (leaf) error = true;
            std::int32_t saved_at = 0;
            for (std::size_t r = 0; r < std::size(saved_registers); ++r) {
                if (saved_registers[r] == borrowable_registers[k]) saved_at = -8 * static_cast<std::int32_t>(r + 1);
            }
            as.mov(borrowable_registers[k], x86::qword_ptr(x86::rbp, saved_at));
        }
    }

    // Whether hi, lo or the condition register (`role`) is lent to the
    // cache; reading or writing it there fails the recompilation instead.
    bool lent(const x86::Gp& role) {
        for (std::size_t k = 0; k < std::size(borrowable_registers); ++k) {
            if (borrowable_registers[k] == role && ((hosts.borrowed >> k) & 1) != 0) error = true;
        }
        return error;
    }

    // The guest registers cached in the borrowable registers of `which`.
    std::uint32_t cached_in_borrowed(std::uint8_t which) const {
        std::uint32_t guests = 0;
        for (std::size_t i = 0; i < cached.size(); ++i) {
            for (std::size_t k = 0; k < std::size(borrowable_registers); ++k) {
                if (((which & hosts.borrowed) >> k & 1) != 0 && hosts.hosts[i] == borrowable_registers[k])
                    guests |= std::uint32_t{1} << cached[i];
            }
        }
        return guests;
    }

    // Whether `reg` holds one of the current function's cached registers.
    bool caches_in(const x86::Gp& reg) const {
        for (std::size_t i = 0; i < cached.size(); ++i) {
            if (cache_host(i) == reg) return true;
        }
        return false;
    }

    // The host register that holds guest register n now, if any.
    std::optional<x86::Gp> host_of(int n) const {
        if (!cache_live || n <= 0 || n > 31 || cache_slot_of[n] < 0) return std::nullopt;
        return cache_host(static_cast<std::size_t>(cache_slot_of[n]));
    }

    void take_plan(std::size_t function_index) {
        cached.clear();
        sign_extended.clear();
        hosts = CacheHosts();
        written = ~std::uint32_t{0};
        if (planned == function_index && shapes[function_index]) {
            hosts = cache_hosts(*shapes[function_index]);
            written = shapes[function_index]->written;
            cached = shapes[function_index]->cached;
            cached.resize(hosts.count);
            sign_extended = std::move(planned_sign_extended);
            function_vram = planned_vram.value_or(0);
        }
        function_section = planned == function_index ? planned_section : std::nullopt;
        planned_section.reset();
        planned.reset();
        planned_vram.reset();
        planned_sign_extended.clear();
        narrow = 0;
        clean = 0;
        compare_flags.reset();
        reachable = true;
        forget_words();
        cache_slot_of = empty_cache();
        std::uint32_t cached_bits = 0;
        for (std::size_t i = 0; i < cached.size(); ++i) {
            cache_slot_of[cached[i]] = static_cast<std::int8_t>(i);
            cached_bits |= std::uint32_t{1} << cached[i];
        }
        // Only registers held in host registers are ever narrow.
        for (std::uint32_t& facts : sign_extended)
            facts &= cached_bits | lo_fact;
    }

    void drop_cache() {
        forget_words();
        narrow = 0;
        clean = 0;
        sign_extended.clear();
        lo_narrow = false;
        lo_copy.reset();
        cached.clear();
        hosts = CacheHosts();
        written = ~std::uint32_t{0};
        cache_slot_of = empty_cache();
        cache_live = false;
        leaf = false;
        hi_unread = false;
    }

    // Before code outside the function can read or write the context (every
    // call, and the return): the cached values go back to their slots, and
    // until reload_cache the context is where guest registers are. Only
    // the guest registers of `which` (bit n: register n) when a call is
    // known to touch no others. Registers still clean are skipped, unless
    // `shared`: code that other paths jump into (the function's exit) may
    // be reached with them written.
    void write_back_cache(std::uint32_t which = ~std::uint32_t{0}, bool shared = false) {
        forget_words();
        settle_lo();
        if (!cache_live) return;
        widen(which);
        const std::uint32_t stale = which & written & (shared ? ~std::uint32_t{0} : ~clean);
        for (std::size_t i = 0; i < cached.size(); ++i) {
            if (stale >> cached[i] & 1) as.mov(x86::qword_ptr(context, gpr_offset(cached[i])), cache_host(i));
        }
        clean |= which;
        cache_live = false;
    }

    // Before a jump to code that was emitted taking the registers of
    // `assumed` as clean: those written here since go back to the context,
    // which makes them so.
    void write_back_unclean(std::uint32_t assumed) {
        if (!cache_live) return;
        const std::uint32_t stale = assumed & written & ~clean;
        widen(stale);
        for (std::size_t i = 0; i < cached.size(); ++i) {
            if (stale >> cached[i] & 1) as.mov(x86::qword_ptr(context, gpr_offset(cached[i])), cache_host(i));
        }
        clean |= stale;
    }

    // After such a call: the callee may have changed any guest register
    // (or those of `which`) and any host register of the cache.
    void reload_cache(std::uint32_t which = ~std::uint32_t{0}) {
        for (std::size_t i = 0; i < cached.size(); ++i) {
            if ((which >> cached[i]) & 1) as.mov(cache_host(i), x86::qword_ptr(context, gpr_offset(cached[i])));
        }
        narrow &= ~which;
        clean |= which;
        cache_live = !cached.empty();
    }

    // Words of guest memory whose values host registers hold, learnt in the
    // straight code since the last label, branch or call: the word at
    // guest register `base` + `offset` is the low half of guest register
    // `value` (register 0: the word is zero), which is cached or zero. A lw
    // of it takes the register instead of a trip through memory, as -O0
    // code reloads each variable it has just stored. A write to either
    // register forgets it, and so does any store that may touch its bytes,
    // which is every store through another base; so does anything that
    // leaves the straight code or lets other code run (see forget_words).
    struct KnownWord {
        int base = 0;
        std::int32_t offset = 0;
        int value = 0;
    };
    static constexpr std::size_t most_known_words = 16;
    std::vector<KnownWord> known_words;
    // What the load or store being emitted leaves known, once the write of
    // its output register has been accounted for.
    std::optional<KnownWord> word_to_remember;

    void forget_words() { known_words.clear(); }
    void forget_register(int n) {
        std::erase_if(known_words, [&](const KnownWord& k) { return k.base == n || k.value == n; });
    }
    // A store that may write the bytes [first, last) from guest register
    // `base`'s value; the bytes of a known word at `base` + `offset` are
    // [offset, offset + 4).
    void forget_stored(int base, std::int32_t first, std::int32_t last) {
        std::erase_if(known_words,
                      [&](const KnownWord& k) { return k.base != base || (k.offset < last && first < k.offset + 4); });
    }
    const KnownWord* known_word(int base, std::int32_t offset) const {
        for (const KnownWord& k : known_words) {
            if (k.base == base && k.offset == offset) return &k;
        }
        return nullptr;
    }
    void remember_word(const KnownWord& word) {
        if (word.value != 0 && !host_of(word.value)) return;
        std::erase_if(known_words, [&](const KnownWord& k) { return k.base == word.base && k.offset == word.offset; });
        if (known_words.size() == most_known_words) known_words.erase(known_words.begin());
        known_words.push_back(word);
    }

    // The FPU condition's register, to be written. A leaf that was planned
    // not to write it does not save it, so writing it there fails the
    // recompilation instead of changing the caller's condition.
    x86::Gp condition_to_write() {
        if (leaf && !leaf_saves_condition) error = true;
        lent(condition_register);
        return condition_register;
    }

    // Before every call out of generated code. A leaf was planned to make
    // none and has no frame to make one from, so such a call fails the
    // recompilation instead.
    void before_call() {
        if (leaf) error = true;
        write_back_cache();
        lend_back();
    }

    // Code placed after a return or a jump that never comes back is reached
    // only from places where the cache was live.
    void resume_cache() {
        cache_live = !cached.empty();
        clean = 0;
    }

    // Guest register n (0 reads as 0) into `reg`.
    void load_gpr(const x86::Gp& reg, int n) {
        if (n == 0) {
            as.xor_(reg.r32(), reg.r32());
        } else if (const auto host = host_of(n)) {
            is_narrow(n) ? as.movsxd(reg, host->r32()) : as.mov(reg, *host);
        } else {
            as.mov(reg, x86::qword_ptr(context, gpr_offset(n)));
        }
    }

    // `reg` into guest register n; register 0 keeps its zero.
    void store_gpr(int n, const x86::Gp& reg) {
        if (n == 0) return;
        if (const auto host = host_of(n)) {
            if (*host != reg) as.mov(*host, reg);
            set_narrow(n, false);
            dirty(n);
        } else {
            as.mov(x86::qword_ptr(context, gpr_offset(n)), reg);
        }
    }

    // Host code bytes a guest instruction takes, with room to spare (about
    // 14 in mods of small functions).
    static constexpr std::size_t bytes_per_guest_instruction = 16;
    bool buffer_reserved = false;
    // Room kept free for a function of `words` before it is begun, far
    // more than any takes (the code of a reservation cannot grow while it
    // is written, and a function that ran past its end would fail).
    static constexpr std::size_t room_for_function(std::size_t words) { return 4096 + 512 * words; }
    // Keeps `room` free for what comes next, or fails the recompilation.
    void keep_room_for(std::size_t room) {
        if (!keep_room(code, reservation, room)) error = true;
    }

    // The shapes' vector with room for its alignment; the assembler's part,
    // from what a mod of small functions was seen to need (a label or two
    // per function and one per few instructions), and more than its first
    // block of its own would be.
    static std::size_t shapes_bytes(std::size_t function_count) {
        return function_count * sizeof(std::optional<FunctionShape>) + alignof(std::max_align_t);
    }
    static std::size_t assembler_bytes(std::size_t function_count) {
        return std::max<std::size_t>(512 * function_count, 16384);
    }

    explicit State(std::size_t function_count)
        : arena(shapes_bytes(function_count) + assembler_bytes(function_count)),
          shape_memory(arena.data(), shapes_bytes(function_count)),
          code(asmjit::Support::Temporary(arena.data() + shapes_bytes(function_count),
                                          arena.size() - shapes_bytes(function_count))) {
        code.init(asmjit::Environment::host());
        code.setErrorHandler(&errors);
        code.attach(&as);
        function_labels.reserve(function_count);
        for (std::size_t i = 0; i < function_count; ++i)
            function_labels.push_back(as.newLabel());
        leaf_entries.resize(function_count);
        shapes.resize(function_count);
        inline_bodies.resize(function_count);
        laid_out_as_leaf.assign(function_count, false);
        begun.assign(function_count, false);
    }

    bool failed() const { return error || errors.failed; }

    NamedLabel& named_label(std::string_view name) {
        auto [it, inserted] = labels.try_emplace(std::string(name));
        if (inserted) it->second.label = as.newLabel();
        return it->second;
    }

    // A jump back to code emitted at `target`, in the form the assembler
    // gives a jump to a placed label, but without one: each label costs
    // the assembler memory for the rest of the block.
    void jump_back_to(std::uint64_t target) {
        const std::int64_t short_distance = static_cast<std::int64_t>(target - (as.offset() + 2));
        if (short_distance >= std::numeric_limits<std::int8_t>::min()) {
            const std::uint8_t jmp_rel8[2] = {0xEB, static_cast<std::uint8_t>(short_distance)};
            as.embed(jmp_rel8, sizeof jmp_rel8);
            return;
        }
        const auto distance = static_cast<std::int32_t>(target - (as.offset() + 5));
        std::uint8_t jmp_rel32[5] = {0xE9};
        std::memcpy(jmp_rel32 + 1, &distance, sizeof distance);
        as.embed(jmp_rel32, sizeof jmp_rel32);
    }

    // rdi = rdram, rsi = context: the first two arguments of every guest call.
    void guest_arguments() {
        as.mov(x86::rdi, memory_base);
        as.mov(x86::rsi, context);
    }

    void call_host(std::uint64_t address) {
        as.mov(x86::rax, address);
        as.call(x86::rax);
    }

    // Into `reg32`: where the current function's instruction linked at
    // `vram` lies in guest memory as the code was placed (see
    // function_section). Uses rcx.
    void placed_address(const x86::Gp& reg32, std::uint32_t vram, const LiveGeneratorInputs& inputs) {
        if (!function_section) {
            as.mov(reg32, vram);
            return;
        }
        as.mov(x86::rcx, reinterpret_cast<std::uintptr_t>(inputs.local_section_addresses + function_section->slot));
        as.mov(reg32, x86::dword_ptr(x86::rcx));
        as.add(reg32, static_cast<std::int32_t>(vram - function_section->linked));
    }

    // The low 32 bits of general register n, zero-extended, into `reg`.
    void load_word(const x86::Gp& reg32, int n) {
        if (n == 0) {
            as.xor_(reg32, reg32);
        } else if (const auto host = host_of(n)) {
            as.mov(reg32, host->r32());
        } else {
            as.mov(reg32, x86::dword_ptr(context, gpr_offset(n)));
        }
    }

    // The 64-bit value of an operand into `reg`; false, with nothing
    // emitted, for a kind without one (see has_value).
    bool load_operand(OperandKind kind, const InstructionFields& f, const x86::Gp& reg) {
        const auto gpr = [&](int n) { load_gpr(reg, n); };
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
            lent(condition_register);
            as.mov(reg, condition_register);
            return true;
        case OperandKind::hi:
            lent(hi_register);
            as.mov(reg, hi_register);
            return true;
        case OperandKind::lo:
            lent(lo_register);
            if (lo_narrow) {
                as.movsxd(reg, lo_register.r32());
            } else {
                as.mov(reg, lo_register);
            }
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
        as.mov(memory_base, x86::rdi);
        as.mov(context, x86::rsi);
    }

    void epilogue() {
        if (leaf) {
            for (std::size_t k = std::size(borrowable_registers); k-- > 0;) {
                if ((hosts.borrowed >> k) & 1) as.pop(borrowable_registers[k]);
            }
            if (leaf_saves_condition) as.pop(condition_register);
            if (leaf_saves_hi_lo) {
                as.pop(lo_register);
                as.pop(hi_register);
            }
            as.ret();
            return;
        }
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

} // namespace Pellarin
