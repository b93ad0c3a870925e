// The live generator's data operations: each call emits the host code of one
// MIPS instruction of the operation tables, or of a multiply, divide or
// coprocessor move, into the current function.
//
// Scratch use: rax and rcx carry the two inputs (the shift count must be in
// cl), rdx the result; an odd-float pointer goes into the register about to
// be loaded, else rcx (rdx when rcx holds the value to store); xmm0 the
// first float input, the second read from its slot. The other caller-saved
// registers may hold cached guest registers, so every host call goes between
// before_call and reload_cache.
// Unaligned accesses, which need two more, borrow r8 and r9 for the value
// and mask of the aligned unit, saved on the stack around their use when
// they cache guest registers.

#include "live_generator_state.h"
#include "pellarin/gen_helpers.h"

#include <cstdint>
#include <optional>

namespace Pellarin {

namespace {

constexpr std::int32_t odd_floats_offset = offsetof(GuestContext, odd_floats);
constexpr std::uint8_t reloc_hi16 = 5;
constexpr std::uint8_t reloc_lo16 = 6;

using B = BinaryOperationKind;
using U = UnaryOperationKind;
using O = OperandKind;

// Where an operand that lives in memory is: a base register and an offset.
struct Place {
    x86::Gp base;
    std::int32_t offset;
    x86::Mem dword() const { return x86::dword_ptr(base, offset); }
    x86::Mem qword() const { return x86::qword_ptr(base, offset); }
};

// The host condition of a compare operation, signed or unsigned.
x86::CondCode compare_condition(B kind, bool is_signed) {
    switch (kind) {
    case B::not_equal: return x86::CondCode::kNE;
    case B::less: return is_signed ? x86::CondCode::kL : x86::CondCode::kB;
    case B::less_equal: return is_signed ? x86::CondCode::kLE : x86::CondCode::kBE;
    case B::greater: return is_signed ? x86::CondCode::kG : x86::CondCode::kA;
    case B::greater_equal: return is_signed ? x86::CondCode::kGE : x86::CondCode::kAE;
    default: return x86::CondCode::kE;
    }
}

bool is_word_kind(O kind) { return kind == O::fd_word || kind == O::fs_word || kind == O::ft_word; }

bool is_gpr_kind(O kind) { return kind == O::rd || kind == O::rs || kind == O::rt; }

bool is_immediate_kind(O kind) { return kind == O::imm16_signed || kind == O::imm16_unsigned; }

// The float register an fd, fs or ft kind of any form names; -1 for others.
int float_register(O kind, const InstructionFields& f) {
    switch (kind) {
    case O::fd:
    case O::fd_double:
    case O::fd_word:
    case O::fd_doubleword:
        return f.fd;
    case O::fs:
    case O::fs_double:
    case O::fs_word:
    case O::fs_doubleword:
        return f.fs;
    case O::ft:
    case O::ft_double:
    case O::ft_word:
    case O::ft_doubleword:
        return f.ft;
    default:
        return -1;
    }
}

int general_register(O kind, const InstructionFields& f) {
    switch (kind) {
    case O::rd:
        return f.rd;
    case O::rs:
        return f.rs;
    case O::rt:
        return f.rt;
    default:
        return -1;
    }
}

bool is_single_conversion(U kind) {
    switch (kind) {
    case U::cvt_w_s:
    case U::cvt_l_s:
    case U::round_w_s:
    case U::round_l_s:
    case U::ceil_w_s:
    case U::ceil_l_s:
    case U::floor_w_s:
    case U::floor_l_s:
        return true;
    default:
        return false;
    }
}

// The helper that rounds a float kind to an integer where no host
// instruction rounds the same way; 0 for other kinds.
std::uint64_t rounding_helper(U kind) {
    switch (kind) {
    case U::cvt_w_s:
        return address_of(&convert_single_to_word);
    case U::cvt_w_d:
        return address_of(&convert_double_to_word);
    case U::cvt_l_s:
        return address_of(&convert_single_to_long);
    case U::cvt_l_d:
        return address_of(&convert_double_to_long);
    case U::round_w_s:
        return address_of(&round_single_to_word);
    case U::round_w_d:
        return address_of(&round_double_to_word);
    case U::round_l_s:
        return address_of(&round_single_to_long);
    case U::round_l_d:
        return address_of(&round_double_to_long);
    case U::ceil_w_s:
        return address_of(&ceil_single_to_word);
    case U::ceil_w_d:
        return address_of(&ceil_double_to_word);
    case U::ceil_l_s:
        return address_of(&ceil_single_to_long);
    case U::ceil_l_d:
        return address_of(&ceil_double_to_long);
    case U::floor_w_s:
        return address_of(&floor_single_to_word);
    case U::floor_w_d:
        return address_of(&floor_double_to_word);
    case U::floor_l_s:
        return address_of(&floor_single_to_long);
    case U::floor_l_d:
        return address_of(&floor_double_to_long);
    default:
        return 0;
    }
}

bool is_word_result(U kind) {
    switch (kind) {
    case U::cvt_w_s:
    case U::cvt_w_d:
    case U::round_w_s:
    case U::round_w_d:
    case U::ceil_w_s:
    case U::ceil_w_d:
    case U::floor_w_s:
    case U::floor_w_d:
    case U::trunc_w_s:
    case U::trunc_w_d:
        return true;
    default:
        return false;
    }
}

// The operations whose result, for sign-extended inputs, is the same when
// worked out on the low halves alone.
bool logic_or_compare(B kind) {
    switch (kind) {
    case B::bitwise_and:
    case B::bitwise_or:
    case B::bitwise_xor:
    case B::equal:
    case B::not_equal:
    case B::less:
    case B::less_equal:
    case B::greater:
    case B::greater_equal:
        return true;
    default:
        return false;
    }
}

bool is_load(B kind) {
    const auto k = static_cast<std::uint32_t>(kind);
    return k >= static_cast<std::uint32_t>(B::ld) && k <= static_cast<std::uint32_t>(B::lwr);
}

} // namespace

// Emits through the generator's state; every method returns false, with the
// error flag left to its caller, for a form it cannot translate.
class DataEmitter {
public:
    DataEmitter(LiveGenerator::State& state, const LiveGeneratorInputs& inputs, const InstructionFields& fields)
        : s_(state), as_(state.as), inputs_(inputs), f_(fields) {}

    // Where a float operand's slot or word is. An odd _word register goes
    // through the context's odd-float pointer, loaded into `pointer` first.
    std::optional<Place> float_place(O kind, const x86::Gp& pointer = x86::rcx) {
        const int n = float_register(kind, f_);
        if (n < 0 || n > 31) return std::nullopt;
        if (is_word_kind(kind) && (n & 1) != 0) {
            as_.mov(pointer, x86::qword_ptr(context, odd_floats_offset));
            return Place{pointer, 8 * (n - 1)};
        }
        return Place{context, fpr_offset(n)};
    }

    // The 64-bit value of an operand into `reg`; a _word operand reads as
    // its 32 bits zero-extended.
    bool load(O kind, const x86::Gp& reg) {
        if (is_word_kind(kind)) {
            const auto place = float_place(kind, reg);
            if (!place) return false;
            as_.mov(reg.r32(), place->dword());
            return true;
        }
        return has_value(kind) && s_.load_operand(kind, f_, reg);
    }

    // Writes `reg` to an output operand: 64 bits, or the low 32 bits into a
    // _word operand. Register 0 keeps its zero.
    bool store(O kind, const x86::Gp& reg) {
        if (is_gpr_kind(kind)) {
            s_.store_gpr(general_register(kind, f_), reg);
            return true;
        }
        switch (kind) {
        case O::hi:
            s_.lent(hi_register);
            as_.mov(hi_register, reg);
            return true;
        case O::lo:
            s_.lent(lo_register);
            as_.mov(lo_register, reg);
            s_.lo_narrow = false;
            return true;
        case O::fp_condition:
            as_.mov(s_.condition_to_write(), reg);
            return true;
        default:
            break;
        }
        const auto place = float_place(kind, reg == x86::rcx ? x86::rdx : x86::rcx);
        if (!place) return false;
        if (is_word_kind(kind)) {
            as_.mov(place->dword(), reg.r32());
        } else {
            as_.mov(place->qword(), reg);
        }
        return true;
    }

    // The load address of a section, from the section-address table the
    // relocation names, plus the target's offset into it, into `reg`.
    // Plus `extra`, when given.
    bool relocated_address(const x86::Gp& reg, std::uint64_t extra = 0) {
        const std::uint32_t* table =
            f_.reloc_tag_as_reference ? inputs_.reference_section_addresses : inputs_.local_section_addresses;
        if (table == nullptr) return false;
        as_.mov(reg, reinterpret_cast<std::uintptr_t>(table + f_.reloc_section_index));
        as_.movsxd(reg, x86::dword_ptr(reg));
        // Added as immediates, which x86 sign-extends from 32 bits.
        std::uint64_t offset = std::uint64_t{f_.reloc_target_section_offset} + extra;
        for (; offset > 0x7FFFFFFFu; offset -= 0x7FFFFFFFu)
            as_.add(reg, 0x7FFFFFFF);
        if (offset != 0) as_.add(reg, static_cast<std::int32_t>(offset));
        return true;
    }

    // addiu, daddiu and the whole loads whose immediate is the low half of
    // a relocated address (the second half of a global's address or
    // access), straight on the host registers as direct_integer does. False,
    // with nothing emitted, for the other forms.
    bool direct_relocated(const BinaryOperation& op) {
        if (f_.reloc_type != reloc_lo16 || !is_gpr_kind(op.inputs[0]) || !is_immediate_kind(op.inputs[1]) ||
            !is_gpr_kind(op.output) || op.conversions[0] != U::none) {
            return false;
        }
        const bool load =
            is_load(op.kind) && op.kind != B::lwl && op.kind != B::lwr && op.kind != B::ldl && op.kind != B::ldr;
        if (!load && op.kind != B::add32 && op.kind != B::add64) return false;
        if (!load_second_input(op)) return false;
        const int xn = general_register(op.inputs[0], f_);
        const int dn = general_register(op.output, f_);
        // A 64-bit addition reads x whole; the others only its low half.
        x86::Gp x = x86::rax;
        if (op.kind == B::add64 && s_.is_narrow(xn)) {
            s_.load_gpr(x, xn);
        } else {
            x = source(xn, x86::rax);
        }
        if (load) {
            as_.lea(x86::eax, x86::ptr(x, x86::rcx, 0, offset_displacement(0)));
            return load_memory(op);
        }
        const std::optional<x86::Gp> host = s_.host_of(dn);
        if (op.kind == B::add32) {
            if (host) {
                as_.lea(host->r32(), x86::ptr(x, x86::rcx));
                s_.set_narrow(dn, true);
                return true;
            }
            as_.lea(x86::eax, x86::ptr(x, x86::rcx));
            as_.movsxd(x86::rax, x86::eax);
            s_.store_gpr(dn, x86::rax);
            return true;
        }
        const x86::Gp d = host ? *host : x86::rax;
        as_.lea(d, x86::ptr(x, x86::rcx));
        s_.store_gpr(dn, d);
        return true;
    }

    // rcx = the second input, or for an R_MIPS_LO16 instruction the low 16
    // bits of the relocated address, sign-extended.
    bool load_second_input(const BinaryOperation& op) {
        if (f_.reloc_type == 0) return load(op.inputs[1], x86::rcx);
        if (f_.reloc_type != reloc_lo16 || !is_immediate_kind(op.inputs[1])) return false;
        if (!relocated_address(x86::rcx)) return false;
        as_.movsx(x86::rcx, x86::cx);
        return true;
    }

    // The second input when it is known while generating: an immediate,
    // shift amount or zero without a relocation, its mask applied.
    std::optional<std::int32_t> constant_second(const BinaryOperation& op) const {
        if (f_.reloc_type != 0) return std::nullopt;
        std::int32_t value = 0;
        switch (op.inputs[1]) {
        case O::imm16_unsigned:
            value = f_.imm16;
            break;
        case O::imm16_signed:
            value = static_cast<std::int16_t>(f_.imm16);
            break;
        case O::sa:
            value = f_.sa;
            break;
        case O::sa_plus_32:
            value = f_.sa + 32;
            break;
        case O::zero:
            break;
        default:
            return std::nullopt;
        }
        if (op.conversions[1] == U::mask5) value &= 31;
        if (op.conversions[1] == U::mask6) value &= 63;
        return value;
    }

    // rax = the offset of A = x + y (see memory_base), formed in 32 bits,
    // so the host access stays inside the 4 GB reservation whatever the
    // upper halves of 64-bit registers hold. y is `constant` when known,
    // else ecx.
    void effective_address(std::optional<std::int32_t> constant = std::nullopt) {
        if (constant) {
            as_.add(x86::eax, offset_displacement(*constant));
        } else {
            as_.lea(x86::eax, x86::ptr(x86::rax, x86::rcx, 0, offset_displacement(0)));
        }
    }

    // Calls f(y32, y64, count) with the second input as 32-bit, 64-bit and
    // shift-count operands: immediates when it is known, else ecx, rcx, cl.
    template <typename F> void with_second(std::optional<std::int32_t> constant, F f) {
        if (constant) {
            f(asmjit::Imm(*constant), asmjit::Imm(*constant), asmjit::Imm(*constant));
        } else {
            f(x86::ecx, x86::rcx, x86::cl);
        }
    }

    x86::Mem guest(std::uint32_t size) const { return x86::ptr(memory_base, x86::rax, 0, 0, size); }

    // Unaligned accesses borrow r8 and r9 (see above): pushed here when they
    // hold guest registers, popped by give_back_unaligned_scratch, with no
    // guest register read or written between the two.
    bool borrows_cache() const { return s_.caches_in(x86::r8) || s_.caches_in(x86::r9); }
    void borrow_unaligned_scratch() {
        if (!borrows_cache()) return;
        as_.push(x86::r8);
        as_.push(x86::r9);
    }
    void give_back_unaligned_scratch() {
        if (!borrows_cache()) return;
        as_.pop(x86::r9);
        as_.pop(x86::r8);
    }

    // The aligned unit of an unaligned access at rax: r8 = its value (a word
    // sign-extended, or a doubleword with halves swapped), ecx = 8 × k for
    // left forms or 8 × (W − 1 − k) for right forms, rax = its address.
    // A store reads the unit with an exchange that adds nothing, which the
    // host takes for a write: one out of guest memory then faults as the
    // write it is, not as a read (a store's word is zero-extended).
    void unaligned_unit(std::int32_t width, bool left, bool store) {
        as_.mov(x86::ecx, x86::eax);
        as_.and_(x86::ecx, width - 1);
        if (!left) as_.xor_(x86::ecx, width - 1);
        as_.shl(x86::ecx, 3);
        as_.and_(x86::rax, -width);
        if (store) {
            as_.xor_(x86::r8d, x86::r8d);
            if (width == 4) {
                as_.xadd(guest(4), x86::r8d);
            } else {
                as_.xadd(guest(8), x86::r8);
                as_.rol(x86::r8, 32);
            }
        } else if (width == 4) {
            as_.movsxd(x86::r8, guest(4));
        } else {
            as_.mov(x86::r8, guest(8));
            as_.rol(x86::r8, 32);
        }
    }

    // r9 = the mask of an unaligned access shifted by cl: all ones of the
    // width, shifted left or right, a word mask sign-extended.
    void unaligned_mask(std::int32_t width, bool shift_left) {
        if (width == 4) {
            as_.mov(x86::r9d, -1);
            shift_left ? as_.shl(x86::r9d, x86::cl) : as_.shr(x86::r9d, x86::cl);
            as_.movsxd(x86::r9, x86::r9d);
        } else {
            as_.mov(x86::r9, -1);
            shift_left ? as_.shl(x86::r9, x86::cl) : as_.shr(x86::r9, x86::cl);
        }
    }

    // rdx = (data AND mask) OR (old AND NOT mask), data in `data`, mask in r9.
    void merge(const x86::Gp& data, const x86::Gp& old) {
        as_.and_(data, x86::r9);
        as_.not_(x86::r9);
        as_.and_(old, x86::r9);
        as_.or_(data, old);
        if (data != x86::rdx) as_.mov(x86::rdx, data);
    }

    bool binary(const BinaryOperation& op) {
        const U first = op.conversions[0];
        const U second = op.conversions[1];
        if (is_word_kind(op.inputs[0]) || is_word_kind(op.inputs[1])) return false;
        if (is_word_kind(op.output) && op.kind != B::lw) return false;
        if (first != U::none && first != U::to_u32 && first != U::to_s64 && first != U::to_u64) return false;
        if (second != U::none && second != U::to_s64 && second != U::to_u64 && second != U::mask5 && second != U::mask6)
            return false;
        if (f_.reloc_type != 0 && op.kind != B::add32 && op.kind != B::add64 && !is_load(op.kind)) return false;
        if (direct_integer(op) || direct_relocated(op)) return true;

        switch (op.kind) {
        case B::float_add:
        case B::float_sub:
        case B::float_mul:
        case B::float_div:
        case B::double_add:
        case B::double_sub:
        case B::double_mul:
        case B::double_div:
            return float_arithmetic(op);
        case B::float_unordered:
        case B::float_equal:
        case B::float_unordered_equal:
        case B::float_less:
        case B::float_unordered_less:
        case B::float_less_equal:
        case B::float_unordered_less_equal:
        case B::double_unordered:
        case B::double_equal:
        case B::double_unordered_equal:
        case B::double_less:
        case B::double_unordered_less:
        case B::double_less_equal:
        case B::double_unordered_less_equal:
            return float_compare(op);
        case B::always_false:
            as_.xor_(x86::edx, x86::edx);
            return store(op.output, x86::rdx);
        default:
            break;
        }

        if (!load(op.inputs[0], x86::rax)) return false;
        const std::optional<std::int32_t> constant = constant_second(op);
        if (!constant) {
            if (!load_second_input(op)) return false;
            if (second == U::mask5) as_.and_(x86::ecx, 31);
            if (second == U::mask6) as_.and_(x86::ecx, 63);
        }
        if (first == U::to_u32) as_.mov(x86::eax, x86::eax);
        if (is_load(op.kind)) return load_memory(op, constant);

        const bool is_signed = first == U::to_s64;
        bool done = true;
        with_second(constant, [&](const auto& y32, const auto& y64, const auto& count) {
            switch (op.kind) {
            case B::add32:
                as_.add(x86::eax, y32);
                as_.movsxd(x86::rax, x86::eax);
                break;
            case B::sub32:
                as_.sub(x86::eax, y32);
                as_.movsxd(x86::rax, x86::eax);
                break;
            case B::add64:
                as_.add(x86::rax, y64);
                break;
            case B::sub64:
                as_.sub(x86::rax, y64);
                break;
            case B::bitwise_and:
                as_.and_(x86::rax, y64);
                break;
            case B::bitwise_or:
                as_.or_(x86::rax, y64);
                break;
            case B::bitwise_xor:
                as_.xor_(x86::rax, y64);
                break;
            case B::bitwise_nor:
                as_.or_(x86::rax, y64);
                as_.not_(x86::rax);
                break;
            // The host masks 32-bit shift counts to 5 bits and 64-bit ones to
            // 6, as the guest does.
            case B::sll32:
                as_.shl(x86::eax, count);
                as_.movsxd(x86::rax, x86::eax);
                break;
            case B::srl32:
                as_.shr(x86::eax, count);
                as_.movsxd(x86::rax, x86::eax);
                break;
            case B::sra32:
                // A 64-bit shift whose count the host would mask to 6 bits.
                if (constant) {
                    as_.sar(x86::rax, *constant & 31);
                } else {
                    as_.and_(x86::ecx, 31);
                    as_.sar(x86::rax, x86::cl);
                }
                as_.movsxd(x86::rax, x86::eax);
                break;
            case B::sll64:
                as_.shl(x86::rax, count);
                break;
            case B::srl64:
                as_.shr(x86::rax, count);
                break;
            case B::sra64:
                as_.sar(x86::rax, count);
                break;
            case B::equal:
            case B::not_equal:
            case B::less:
            case B::less_equal:
            case B::greater:
            case B::greater_equal: {
                const x86::CondCode condition = compare_condition(op.kind, is_signed);
                as_.cmp(x86::rax, y64);
                as_.set(condition, x86::al);
                as_.movzx(x86::eax, x86::al);
                break;
            }
            default:
                done = false;
                break;
            }
        });
        if (!done) return false;
        return store(op.output, x86::rax);
    }

    // General register n as a source operand: the host register that
    // caches it, else `scratch` loaded with it (register 0 as 0).
    x86::Gp source(int n, const x86::Gp& scratch) {
        if (const auto host = s_.host_of(n)) return *host;
        s_.load_gpr(scratch, n);
        return scratch;
    }

    // The common integer forms on general registers and constants, straight
    // on the host registers that cache guest registers: the same results
    // as the general path below with fewer moves through scratch registers.
    // False, with nothing emitted, for any other form.
    bool direct_integer(const BinaryOperation& op) {
        if (f_.reloc_type != 0 || !is_gpr_kind(op.inputs[0])) return false;
        const bool load = is_load(op.kind);
        if (!load && !is_gpr_kind(op.output)) return false;
        if (load && (op.kind == B::lwl || op.kind == B::lwr || op.kind == B::ldl || op.kind == B::ldr)) return false;
        std::optional<std::int32_t> constant = constant_second(op);
        int yn = 0;
        if (!constant) {
            // Shifts by a register take the general path with its mask; the
            // other conversions of a 64-bit value to 64 bits change nothing.
            const U second = op.conversions[1];
            if (!is_gpr_kind(op.inputs[1]) || (second != U::none && second != U::to_s64 && second != U::to_u64))
                return false;
            yn = general_register(op.inputs[1], f_);
            if (yn == 0) constant = 0;
        }
        switch (op.kind) {
        case B::add32:
        case B::sub32:
        case B::add64:
        case B::sub64:
            break;
        case B::sll32:
        case B::srl32:
        case B::sra32:
            if (!constant) return false;
            break;
        default:
            if (!logic_or_compare(op.kind) && (!load || !constant)) return false;
            break;
        }
        const int dn = general_register(op.output, f_);
        const int xn = general_register(op.inputs[0], f_);
        // Narrow inputs (see State::narrow): the operations on words read
        // only their low halves, and logic and compares of two sign-extended
        // values work on the low halves and give the same result; the others
        // read them widened into a scratch.
        const bool x_narrow = s_.is_narrow(xn);
        const bool y_narrow = !constant && s_.is_narrow(yn);
        const bool halves = logic_or_compare(op.kind) && x_narrow && (constant || y_narrow);
        const bool word_operation = load || op.kind == B::add32 || op.kind == B::sub32 || op.kind == B::sll32 ||
                                    op.kind == B::srl32 || (op.kind == B::sra32 && x_narrow);
        const auto input = [&](int n, const x86::Gp& scratch) {
            if (word_operation || halves || !s_.is_narrow(n)) return source(n, scratch);
            s_.load_gpr(scratch, n);
            return scratch;
        };
        if (op.kind == B::sub32 && xn == 0 && !constant) {
            // negu: y's low half negated, with no zero made first.
            const x86::Gp y = source(yn, x86::rcx);
            const std::optional<x86::Gp> host = s_.host_of(dn);
            const x86::Gp w = host ? host->r32() : x86::eax;
            if (y.r32() != w) as_.mov(w, y.r32());
            as_.neg(w);
            if (host) {
                s_.set_narrow(dn, true);
            } else {
                as_.movsxd(x86::rax, x86::eax);
                s_.store_gpr(dn, x86::rax);
            }
            return true;
        }
        const bool makes_constant =
            op.kind == B::add32 || op.kind == B::add64 || op.kind == B::bitwise_or || op.kind == B::bitwise_xor;
        if (makes_constant && xn == 0 && constant) {
            // li and the like: the constant, whole, written where d lives.
            if (const std::optional<x86::Gp> host = s_.host_of(dn)) {
                as_.mov(*host, std::int64_t{*constant});
                s_.set_narrow(dn, false);
            } else {
                as_.mov(x86::qword_ptr(context, gpr_offset(dn)), *constant);
            }
            return true;
        }
        // An addition reads only the low half of x, which may be in lo.
        const std::optional<x86::Gp> x_in_lo = op.kind == B::add32 ? s_.low_half_in_lo(xn) : std::nullopt;
        // An mflo into d just before d = lo + y: the copy goes unread.
        if (x_in_lo && dn == xn && (constant || yn != xn)) s_.take_back_lo_copy(xn);
        if (op.kind == B::lw && !is_word_kind(op.output)) {
            // A word known to be in a register needs no trip through memory;
            // the word loaded is known from here on (while its base stays).
            const LiveGenerator::State::KnownWord* known = s_.known_word(xn, *constant);
            if (dn != xn) s_.word_to_remember = LiveGenerator::State::KnownWord{xn, *constant, dn};
            if (known != nullptr) {
                known_word_into(dn, known->value);
                return true;
            }
        }
        const x86::Gp x = x_in_lo ? *x_in_lo : input(xn, x86::rax);
        if (load) {
            as_.lea(x86::eax, x86::ptr(x, offset_displacement(*constant)));
            return load_memory(op);
        }

        const x86::Gp y = constant ? x86::Gp() : input(yn, x86::rcx);
        const auto y32 = [&]() -> asmjit::Operand {
            return constant ? asmjit::Operand(asmjit::Imm(*constant)) : asmjit::Operand(y.r32());
        };
        const auto y64 = [&]() -> asmjit::Operand {
            return constant ? asmjit::Operand(asmjit::Imm(*constant)) : asmjit::Operand(y);
        };
        const std::optional<x86::Gp> host = s_.host_of(dn);
        const x86::Gp d = host ? *host : x86::rax;
        const auto finish = [&](const x86::Gp& result) {
            if (!host) {
                s_.store_gpr(dn, result);
            } else if (result != *host) {
                as_.mov(*host, result);
            }
            s_.set_narrow(dn, false);
            return true;
        };
        // A 32-bit result: left narrow in d's host register when it has
        // one, else sign-extended from eax into the context.
        const auto finish_word = [&](const auto& operate) {
            if (host) {
                operate(host->r32());
                s_.set_narrow(dn, true);
            } else {
                operate(x86::eax);
                as_.movsxd(x86::rax, x86::eax);
                s_.store_gpr(dn, x86::rax);
            }
            return true;
        };
        // d = x op y on low halves, for the two-operand forms.
        const auto two_operand_word = [&](asmjit::InstId id) {
            return finish_word([&](const x86::Gp& w) {
                if (!constant && y.r32() == w && x.r32() != w) {
                    as_.mov(x86::eax, x.r32());
                    as_.emit(id, x86::eax, y32());
                    as_.mov(w, x86::eax);
                    return;
                }
                if (x.r32() != w) as_.mov(w, x.r32());
                as_.emit(id, w, y32());
            });
        };
        // rax = x op y, 64 bits, for the operations x86 has in two-operand form.
        const auto two_operand = [&](asmjit::InstId id) {
            if (d == x && (constant || y != d)) {
                as_.emit(id, d, y64());
                return finish(d);
            }
            if (host && (constant || y != d)) {
                as_.mov(d, x);
                as_.emit(id, d, y64());
                return finish(d);
            }
            if (x != x86::rax) as_.mov(x86::rax, x);
            as_.emit(id, x86::rax, y64());
            return finish(x86::rax);
        };
        const bool is_signed = op.conversions[0] == U::to_s64;

        switch (op.kind) {
        case B::add32:
            return finish_word(
                [&](const x86::Gp& w) { constant ? as_.lea(w, x86::ptr(x, *constant)) : as_.lea(w, x86::ptr(x, y)); });
        case B::sub32:
            return two_operand_word(x86::Inst::kIdSub);
        case B::add64:
            constant ? as_.lea(d, x86::ptr(x, *constant)) : as_.lea(d, x86::ptr(x, y));
            return finish(d);
        case B::bitwise_or:
        case B::bitwise_xor:
            if (constant && *constant == 0) {
                if (halves && !host) {
                    as_.movsxd(x86::rax, x.r32());
                    s_.store_gpr(dn, x86::rax);
                    return true;
                }
                if (halves) {
                    return finish_word([&](const x86::Gp& w) {
                        if (x.r32() != w) as_.mov(w, x.r32());
                    });
                }
                // A move: d's context slot takes x straight from its register.
                if (!host) return finish(x);
                if (d != x) as_.mov(d, x);
                return finish(d);
            }
            if (halves) return two_operand_word(op.kind == B::bitwise_or ? x86::Inst::kIdOr : x86::Inst::kIdXor);
            return two_operand(op.kind == B::bitwise_or ? x86::Inst::kIdOr : x86::Inst::kIdXor);
        case B::bitwise_and:
            if (halves) return two_operand_word(x86::Inst::kIdAnd);
            return two_operand(x86::Inst::kIdAnd);
        case B::sub64:
            return two_operand(x86::Inst::kIdSub);
        case B::sll32:
        case B::srl32:
            // Only the low 32 bits take part.
            return finish_word([&](const x86::Gp& w) {
                // Doubling into another register is one instruction instead of two.
                if (op.kind == B::sll32 && *constant == 1 && x.r32() != w) {
                    as_.lea(w, x86::ptr(x, x));
                    return;
                }
                if (x.r32() != w) as_.mov(w, x.r32());
                if (*constant != 0) op.kind == B::sll32 ? as_.shl(w, *constant) : as_.shr(w, *constant);
            });
        case B::sra32:
            // The whole 64-bit value shifts, as in the general path; a
            // narrow one is its low half sign-extended, so that half shifts.
            return finish_word([&](const x86::Gp& w) {
                if (x_narrow) {
                    if (x.r32() != w) as_.mov(w, x.r32());
                    as_.sar(w, *constant & 31);
                } else {
                    as_.mov(x86::rax, x);
                    as_.sar(x86::rax, *constant & 31);
                    if (w != x86::eax) as_.mov(w, x86::eax);
                }
            });
        case B::equal:
        case B::not_equal:
        case B::less:
        case B::less_equal:
        case B::greater:
        case B::greater_equal: {
            const x86::CondCode condition = compare_condition(op.kind, is_signed);
            as_.xor_(x86::edx, x86::edx);
            halves ? as_.emit(x86::Inst::kIdCmp, x.r32(), y32()) : as_.emit(x86::Inst::kIdCmp, x, y64());
            as_.set(condition, x86::dl);
            finish(x86::rdx);
            // Only moves follow the compare, so its flags still tell the
            // result to a branch on it emitted right after.
            s_.compare_flags = LiveGenerator::State::CompareFlags{dn, condition, as_.offset()};
            return true;
        }
        default:
            return false; // not reached: the kinds were sorted out above
        }
    }

    // Guest register dn = the low half of guest register vn (cached, or
    // register 0), sign-extended: a lw of a word that vn holds.
    void known_word_into(int dn, int vn) {
        const std::optional<x86::Gp> host = s_.host_of(dn);
        if (vn == 0) {
            as_.xor_(x86::eax, x86::eax);
            s_.store_gpr(dn, x86::rax);
            return;
        }
        const x86::Gp value = *s_.host_of(vn);
        if (host) {
            // Left narrow: its low half is the word.
            if (dn != vn) as_.mov(host->r32(), value.r32());
            s_.set_narrow(dn, true);
            return;
        }
        as_.movsxd(x86::rax, value.r32());
        s_.store_gpr(dn, x86::rax);
    }

    bool load_memory(const BinaryOperation& op, std::optional<std::int32_t> constant) {
        effective_address(constant);
        return load_memory(op);
    }

    // A load from the guest address in rax.
    bool load_memory(const BinaryOperation& op) {
        // A whole value goes straight into the host register that caches
        // its destination, if any (the address is in rax, never one of them).
        std::optional<x86::Gp> host;
        if (is_gpr_kind(op.output)) host = s_.host_of(general_register(op.output, f_));
        x86::Gp result = host ? *host : x86::Gp(x86::rdx);
        switch (op.kind) {
        case B::lw:
            if (is_word_kind(op.output)) {
                as_.mov(x86::edx, guest(4));
                return store(op.output, x86::rdx);
            }
            as_.movsxd(result, guest(4));
            break;
        case B::lwu:
            as_.mov(result.r32(), guest(4));
            break;
        case B::lh:
        case B::lhu:
            as_.xor_(x86::rax, 2);
            op.kind == B::lh ? as_.movsx(result, guest(2)) : as_.movzx(result.r32(), guest(2));
            break;
        case B::lb:
        case B::lbu:
            as_.xor_(x86::rax, 3);
            op.kind == B::lb ? as_.movsx(result, guest(1)) : as_.movzx(result.r32(), guest(1));
            break;
        case B::ld:
            as_.mov(result, guest(8));
            as_.rol(result, 32);
            break;
        case B::lwl:
        case B::lwr:
        case B::ldl:
        case B::ldr: {
            const bool left = op.kind == B::lwl || op.kind == B::ldl;
            const std::int32_t width = op.kind == B::lwl || op.kind == B::lwr ? 4 : 8;
            // The register's old value, before r8 and r9 (which may cache it)
            // are borrowed; the merged value is stored after they are back.
            if (!load(op.output, x86::rdx)) return false;
            borrow_unaligned_scratch();
            unaligned_unit(width, left, false);
            unaligned_mask(width, left);
            if (left) {
                as_.shl(x86::r8, x86::cl);
                if (width == 4) as_.movsxd(x86::r8, x86::r8d);
            } else {
                as_.shr(x86::r8, x86::cl);
            }
            merge(x86::r8, x86::rdx);
            give_back_unaligned_scratch();
            result = x86::rdx;
            break;
        }
        default:
            return false;
        }
        return store(op.output, result);
    }

    bool float_arithmetic(const BinaryOperation& op) {
        const bool is_double = op.kind == B::double_add || op.kind == B::double_sub || op.kind == B::double_mul ||
                               op.kind == B::double_div;
        const auto x = float_place(op.inputs[0]);
        if (!x) return false;
        is_double ? as_.movsd(x86::xmm0, x->qword()) : as_.movss(x86::xmm0, x->dword());
        const auto y = float_place(op.inputs[1]);
        if (!y) return false;
        const x86::Mem ym = is_double ? y->qword() : y->dword();
        switch (op.kind) {
        case B::float_add:
            as_.addss(x86::xmm0, ym);
            break;
        case B::float_sub:
            as_.subss(x86::xmm0, ym);
            break;
        case B::float_mul:
            as_.mulss(x86::xmm0, ym);
            break;
        case B::float_div:
            as_.divss(x86::xmm0, ym);
            break;
        case B::double_add:
            as_.addsd(x86::xmm0, ym);
            break;
        case B::double_sub:
            as_.subsd(x86::xmm0, ym);
            break;
        case B::double_mul:
            as_.mulsd(x86::xmm0, ym);
            break;
        default:
            as_.divsd(x86::xmm0, ym);
            break;
        }
        const auto d = float_place(op.output);
        if (!d) return false;
        // A single result leaves the high half of its slot as it was.
        is_double ? as_.movsd(d->qword(), x86::xmm0) : as_.movss(d->dword(), x86::xmm0);
        return true;
    }

    // ucomiss/ucomisd of a with b leave CF for a < b, ZF for a = b and all of
    // CF, ZF and PF for an unordered pair (a NaN operand), so each outcome set
    // but "equal" alone is one condition, with the operands in the order
    // that keeps the unordered case in or out as the compare asks.
    bool float_compare(const BinaryOperation& op) {
        const std::optional<FloatCompare> compare = float_compare_of(op.kind);
        if (!compare) return false;
        constexpr std::uint32_t un = compare_unordered, eq = compare_equal, lt = compare_less;
        // x < y as y above x, so that unordered (carry set) gives false.
        const bool swapped = compare->outcomes == lt || compare->outcomes == (lt | eq);
        const auto first = float_place(op.inputs[swapped ? 1 : 0]);
        if (!first) return false;
        compare->is_double ? as_.movsd(x86::xmm0, first->qword()) : as_.movss(x86::xmm0, first->dword());
        const auto second = float_place(op.inputs[swapped ? 0 : 1]);
        if (!second) return false;
        compare->is_double ? as_.ucomisd(x86::xmm0, second->qword()) : as_.ucomiss(x86::xmm0, second->dword());
        switch (compare->outcomes) {
        case un:
            as_.setp(x86::al);
            break;
        case eq:
            as_.sete(x86::al);
            as_.setnp(x86::cl);
            as_.and_(x86::al, x86::cl);
            break;
        case un | eq:
            as_.sete(x86::al);
            break;
        case lt:
            as_.seta(x86::al);
            break;
        case un | lt:
            as_.setb(x86::al);
            break;
        case lt | eq:
            as_.setae(x86::al);
            break;
        case un | lt | eq:
            as_.setbe(x86::al);
            break;
        default:
            return false;
        }
        as_.movzx(x86::edx, x86::al);
        return store(op.output, x86::rdx);
    }

    bool unary(const UnaryOperation& op) {
        if (is_word_kind(op.input) && is_word_kind(op.output)) return false;
        if (f_.reloc_type != 0 && (op.kind != U::lui || op.input != O::imm16_unsigned || f_.reloc_type != reloc_hi16))
            return false;
        switch (op.kind) {
        case U::none:
            if (is_gpr_kind(op.output) && op.input == O::hi) {
                s_.lent(hi_register);
                s_.store_gpr(general_register(op.output, f_), hi_register); // mfhi
                return true;
            }
            if (is_gpr_kind(op.output) && op.input == O::lo) {
                // mflo
                s_.lent(lo_register);
                const int n = general_register(op.output, f_);
                std::optional<std::uint64_t> start;
                if (!s_.lo_narrow) {
                    s_.store_gpr(n, lo_register);
                } else if (const auto host = s_.host_of(n)) {
                    start = as_.offset();
                    as_.mov(host->r32(), lo_register.r32());
                    s_.set_narrow(n, true);
                } else {
                    as_.movsxd(x86::rax, lo_register.r32());
                    s_.store_gpr(n, x86::rax);
                }
                s_.lo_copy = LiveGenerator::State::LoCopy{n, as_.offset(), start};
                return true;
            }
            if (!load(op.input, x86::rax)) return false;
            return store(op.output, x86::rax);
        case U::to_s32:
        case U::to_int32:
            if (!load(op.input, x86::rax)) return false;
            as_.movsxd(x86::rax, x86::eax);
            return store(op.output, x86::rax);
        case U::lui:
            if (!is_immediate_kind(op.input)) return false;
            if (f_.reloc_type != 0) {
                // The high part that a following LO16 addition completes:
                // address minus its sign-extended low 16 bits, which is
                // (address + 0x8000) with those 16 bits cleared.
                const std::optional<x86::Gp> host =
                    is_gpr_kind(op.output) ? s_.host_of(general_register(op.output, f_)) : std::nullopt;
                const x86::Gp d = host ? *host : x86::rax;
                if (!relocated_address(d, 0x8000)) return false;
                as_.and_(d, -0x10000);
                if (host) {
                    s_.set_narrow(general_register(op.output, f_), false);
                    return true;
                }
            } else {
                const std::int64_t value = static_cast<std::int32_t>(std::uint32_t{f_.imm16} << 16);
                if (is_gpr_kind(op.output)) {
                    if (const auto host = s_.host_of(general_register(op.output, f_))) {
                        as_.mov(*host, value);
                        s_.set_narrow(general_register(op.output, f_), false);
                        return true;
                    }
                }
                as_.mov(x86::rax, value);
            }
            return store(op.output, x86::rax);
        case U::float_neg:
        case U::float_abs:
        case U::double_neg:
        case U::double_abs:
            return sign_operation(op);
        case U::float_sqrt:
        case U::double_sqrt:
        case U::cvt_s_w:
        case U::cvt_d_w:
        case U::cvt_d_s:
        case U::cvt_s_d:
        case U::cvt_d_l:
        case U::cvt_s_l:
            return float_result(op);
        case U::trunc_w_s:
        case U::trunc_w_d:
        case U::trunc_l_s:
        case U::trunc_l_d:
            return truncate(op);
        default:
            break;
        }
        const std::uint64_t helper = rounding_helper(op.kind);
        if (helper == 0) return false;
        const auto x = float_place(op.input);
        if (!x) return false;
        is_single_conversion(op.kind) ? as_.movss(x86::xmm0, x->dword()) : as_.movsd(x86::xmm0, x->qword());
        s_.before_call();
        s_.call_host(helper);
        const bool stored = store_integer(op, is_word_result(op.kind));
        s_.reload_cache();
        return stored;
    }

    // The integer result in rax: a word kind result as the 32-bit word of a
    // float output, else 64 bits.
    bool store_integer(const UnaryOperation& op, bool word) {
        if (is_gpr_kind(op.output)) {
            if (word) as_.movsxd(x86::rax, x86::eax);
            return store(op.output, x86::rax);
        }
        const auto d = float_place(op.output);
        if (!d) return false;
        word ? as_.mov(d->dword(), x86::eax) : as_.mov(d->qword(), x86::rax);
        return true;
    }

    bool sign_operation(const UnaryOperation& op) {
        const auto x = float_place(op.input);
        if (!x) return false;
        switch (op.kind) {
        case U::float_neg:
            as_.mov(x86::eax, x->dword());
            as_.xor_(x86::eax, 0x80000000u);
            break;
        case U::float_abs:
            as_.mov(x86::eax, x->dword());
            as_.and_(x86::eax, 0x7FFFFFFF);
            break;
        case U::double_neg:
            as_.mov(x86::rax, x->qword());
            as_.btc(x86::rax, 63);
            break;
        default:
            as_.mov(x86::rax, x->qword());
            as_.btr(x86::rax, 63);
            break;
        }
        const auto d = float_place(op.output);
        if (!d) return false;
        const bool single = op.kind == U::float_neg || op.kind == U::float_abs;
        single ? as_.mov(d->dword(), x86::eax) : as_.mov(d->qword(), x86::rax);
        return true;
    }

    // Square roots and conversions with a float result, in the host's
    // current rounding mode (the guest's, through the FCSR helpers).
    bool float_result(const UnaryOperation& op) {
        const auto x = float_place(op.input);
        if (!x) return false;
        bool single_result = true;
        switch (op.kind) {
        case U::float_sqrt:
            as_.sqrtss(x86::xmm0, x->dword());
            break;
        case U::double_sqrt:
            as_.sqrtsd(x86::xmm0, x->qword());
            single_result = false;
            break;
        case U::cvt_s_w:
            as_.cvtsi2ss(x86::xmm0, x->dword());
            break;
        case U::cvt_d_w:
            as_.cvtsi2sd(x86::xmm0, x->dword());
            single_result = false;
            break;
        case U::cvt_d_s:
            as_.cvtss2sd(x86::xmm0, x->dword());
            single_result = false;
            break;
        case U::cvt_s_d:
            as_.cvtsd2ss(x86::xmm0, x->qword());
            break;
        case U::cvt_d_l:
            as_.cvtsi2sd(x86::xmm0, x->qword());
            single_result = false;
            break;
        default: // cvt_s_l
            as_.cvtsi2ss(x86::xmm0, x->qword());
            break;
        }
        const auto d = float_place(op.output);
        if (!d) return false;
        single_result ? as_.movss(d->dword(), x86::xmm0) : as_.movsd(d->qword(), x86::xmm0);
        return true;
    }

    bool truncate(const UnaryOperation& op) {
        const auto x = float_place(op.input);
        if (!x) return false;
        switch (op.kind) {
        case U::trunc_w_s:
            as_.cvttss2si(x86::eax, x->dword());
            break;
        case U::trunc_w_d:
            as_.cvttsd2si(x86::eax, x->qword());
            break;
        case U::trunc_l_s:
            as_.cvttss2si(x86::rax, x->dword());
            break;
        default:
            as_.cvttsd2si(x86::rax, x->qword());
            break;
        }
        return store_integer(op, is_word_result(op.kind));
    }

    // sw, sh and sb of a general register at a constant offset, straight
    // from the host registers that cache the base and the value. False,
    // with nothing emitted, for the other forms.
    bool direct_store(const StoreOperation& op) {
        using S = StoreOperationKind;
        if (f_.reloc_type != 0 || !is_gpr_kind(op.value)) return false;
        if (op.kind != S::sw && op.kind != S::sh && op.kind != S::sb) return false;
        const x86::Gp base = source(f_.rs, x86::rax);
        as_.lea(x86::eax, x86::ptr(base, offset_displacement(static_cast<std::int16_t>(f_.imm16))));
        const x86::Gp value = source(general_register(op.value, f_), x86::rdx);
        switch (op.kind) {
        case S::sw:
            as_.mov(guest(4), value.r32());
            break;
        case S::sh:
            as_.xor_(x86::rax, 2);
            as_.mov(guest(2), value.r16());
            break;
        default:
            as_.xor_(x86::rax, 3);
            as_.mov(guest(1), value.r8());
            break;
        }
        return true;
    }

    // What a store may overwrite of the words known to be in registers, and
    // what a sw leaves known (see State::KnownWord).
    void account_for_store(const StoreOperation& op) {
        using S = StoreOperationKind;
        if (f_.reloc_type != 0) {
            s_.forget_words();
            return;
        }
        const std::int32_t p = static_cast<std::int16_t>(f_.imm16);
        // A halfword or byte lies in the word of its address, at A ^ 2 or
        // A ^ 3; the unaligned forms write the aligned unit around A.
        switch (op.kind) {
        case S::sw:
        case S::swc1:
            s_.forget_stored(f_.rs, p, p + 4);
            break;
        case S::sh:
        case S::sb:
            s_.forget_stored(f_.rs, p - 3, p + 4);
            break;
        case S::sd:
        case S::sdc1:
            s_.forget_stored(f_.rs, p, p + 8);
            break;
        default:
            s_.forget_stored(f_.rs, p - 7, p + 8);
            break;
        }
        if (op.kind == S::sw && is_gpr_kind(op.value))
            s_.word_to_remember = LiveGenerator::State::KnownWord{f_.rs, p, general_register(op.value, f_)};
    }

    bool store_value(const StoreOperation& op) {
        const auto kind = op.kind;
        using S = StoreOperationKind;
        account_for_store(op);
        if (direct_store(op)) return true;
        if (!s_.load_operand(O::rs, f_, x86::rax)) return false;
        if (f_.reloc_type == 0) {
            as_.mov(x86::rcx, std::int64_t{static_cast<std::int16_t>(f_.imm16)});
        } else {
            if (f_.reloc_type != reloc_lo16 || !relocated_address(x86::rcx)) return false;
            as_.movsx(x86::rcx, x86::cx);
        }
        if (!load(op.value, x86::rdx)) return false;
        effective_address();
        switch (kind) {
        case S::sd:
        case S::sdc1:
            as_.rol(x86::rdx, 32);
            as_.mov(guest(8), x86::rdx);
            return true;
        case S::sw:
        case S::swc1:
            as_.mov(guest(4), x86::edx);
            return true;
        case S::sh:
            as_.xor_(x86::rax, 2);
            as_.mov(guest(2), x86::dx);
            return true;
        case S::sb:
            as_.xor_(x86::rax, 3);
            as_.mov(guest(1), x86::dl);
            return true;
        case S::swl:
        case S::swr:
        case S::sdl:
        case S::sdr: {
            const bool left = kind == S::swl || kind == S::sdl;
            const std::int32_t width = kind == S::swl || kind == S::swr ? 4 : 8;
            borrow_unaligned_scratch();
            unaligned_unit(width, left, true);
            // Left forms move the value right into the unit, right forms left.
            unaligned_mask(width, !left);
            left ? as_.shr(x86::rdx, x86::cl) : as_.shl(x86::rdx, x86::cl);
            merge(x86::rdx, x86::r8);
            if (width == 4) {
                as_.mov(guest(4), x86::edx);
            } else {
                as_.rol(x86::rdx, 32);
                as_.mov(guest(8), x86::rdx);
            }
            give_back_unaligned_scratch();
            return true;
        }
        default:
            return false;
        }
    }

    // hi and lo from the operands in rax (rs) and rcx (rt).
    bool multiply_divide(InstrId id, int rs, int rt) {
        if (s_.lent(hi_register) || s_.lent(lo_register)) return false;
        if (id == InstrId::mult || id == InstrId::multu) {
            const x86::Gp x = source(rs, x86::rax);
            const x86::Gp y = source(rt, x86::rcx);
            // lo from a 32-bit multiply (the low half is the same signed or
            // not), so that it does not wait for the widening of the inputs.
            // rt is copied and rs multiplied in: compiled loops keep their
            // running value in rs and a constant in rt, and the copy of the
            // constant then stays out of the loop's chain of dependencies.
            as_.mov(lo_register.r32(), y.r32());
            as_.imul(lo_register.r32(), x.r32());
            s_.lo_narrow = true;
            if (s_.hi_unread) return true;
            if (id == InstrId::mult) {
                as_.movsxd(x86::rax, x.r32());
                as_.movsxd(x86::rcx, y.r32());
            } else {
                as_.mov(x86::eax, x.r32());
                as_.mov(x86::ecx, y.r32());
            }
            as_.imul(x86::rax, x86::rcx);
            as_.shr(x86::rax, 32);
            as_.movsxd(hi_register, x86::eax);
            return true;
        }
        s_.settle_lo();
        const auto read = [&](int n, const x86::Gp& reg) { s_.load_gpr(reg, n); };
        read(rs, x86::rax);
        read(rt, x86::rcx);
        const asmjit::Label by_zero = as_.newLabel();
        const asmjit::Label done = as_.newLabel();
        switch (id) {
        case InstrId::dmult:
            as_.imul(x86::rdx, x86::rax, x86::rcx);
            as_.mov(lo_register, x86::rax);
            as_.mov(hi_register, x86::rdx);
            return true;
        case InstrId::dmultu:
            as_.mul(x86::rdx, x86::rax, x86::rcx);
            as_.mov(lo_register, x86::rax);
            as_.mov(hi_register, x86::rdx);
            return true;
        case InstrId::div:
            as_.movsxd(x86::rax, x86::eax);
            as_.movsxd(x86::rcx, x86::ecx);
            as_.test(x86::rcx, x86::rcx);
            as_.jz(by_zero);
            // As 64-bit values -2^31 / -1 does not trap; its low half is -2^31.
            as_.cqo(x86::rdx, x86::rax);
            as_.idiv(x86::rdx, x86::rax, x86::rcx);
            as_.movsxd(lo_register, x86::eax);
            as_.movsxd(hi_register, x86::edx);
            as_.jmp(done);
            signed_by_zero(by_zero);
            break;
        case InstrId::divu:
            as_.test(x86::ecx, x86::ecx);
            as_.jz(by_zero);
            as_.xor_(x86::edx, x86::edx);
            as_.div(x86::edx, x86::eax, x86::ecx);
            as_.movsxd(lo_register, x86::eax);
            as_.movsxd(hi_register, x86::edx);
            as_.jmp(done);
            as_.bind(by_zero);
            as_.movsxd(hi_register, x86::eax);
            as_.mov(lo_register, -1);
            break;
        case InstrId::ddiv: {
            as_.test(x86::rcx, x86::rcx);
            as_.jz(by_zero);
            // The one quotient that does not fit: dividing by 1 instead gives
            // the dividend and remainder 0, and no host trap.
            const asmjit::Label divide = as_.newLabel();
            as_.cmp(x86::rcx, -1);
            as_.jne(divide);
            as_.mov(x86::rdx, std::numeric_limits<std::int64_t>::min());
            as_.cmp(x86::rax, x86::rdx);
            as_.jne(divide);
            as_.mov(x86::ecx, 1);
            as_.bind(divide);
            as_.cqo(x86::rdx, x86::rax);
            as_.idiv(x86::rdx, x86::rax, x86::rcx);
            as_.mov(lo_register, x86::rax);
            as_.mov(hi_register, x86::rdx);
            as_.jmp(done);
            signed_by_zero(by_zero);
            break;
        }
        case InstrId::ddivu:
            as_.test(x86::rcx, x86::rcx);
            as_.jz(by_zero);
            as_.xor_(x86::edx, x86::edx);
            as_.div(x86::rdx, x86::rax, x86::rcx);
            as_.mov(lo_register, x86::rax);
            as_.mov(hi_register, x86::rdx);
            as_.jmp(done);
            as_.bind(by_zero);
            as_.mov(hi_register, x86::rax);
            as_.mov(lo_register, -1);
            break;
        default:
            return true; // any other id emits nothing
        }
        as_.bind(done);
        return true;
    }

    // A signed division by zero: hi = the dividend (rax), lo = 1 for a
    // negative dividend and -1 otherwise.
    void signed_by_zero(const asmjit::Label& by_zero) {
        as_.bind(by_zero);
        as_.mov(hi_register, x86::rax);
        as_.mov(lo_register, -1);
        as_.mov(x86::edx, 1);
        as_.test(x86::rax, x86::rax);
        as_.cmovs(lo_register, x86::rdx);
    }

private:
    LiveGenerator::State& s_;
    x86::Assembler& as_;
    const LiveGeneratorInputs& inputs_;
    const InstructionFields& f_;
};

// Data operations where nothing can run them (after an unconditional jump,
// before the next label: mostly a call's delay slot, which the front end
// places again after the call) are left out, so that the jump before them
// can become falling through.
// Each keeps the words known to be in registers true (see
// State::KnownWord): what the operation's output register held is no
// longer known, then what the operation itself made known is.
void LiveGenerator::emit_binary_operation(const BinaryOperation& operation, const InstructionFields& fields) {
    State& s = *state_;
    if (writes_register_zero(operation.output, fields) || !s.reachable) return;
    s.word_to_remember.reset();
    if (!DataEmitter(s, inputs_, fields).binary(operation)) s.error = true;
    if (is_gpr_kind(operation.output)) {
        s.forget_register(general_register(operation.output, fields));
        s.dirty(general_register(operation.output, fields));
    }
    if (s.word_to_remember) s.remember_word(*s.word_to_remember);
}

void LiveGenerator::emit_unary_operation(const UnaryOperation& operation, const InstructionFields& fields) {
    State& s = *state_;
    if (writes_register_zero(operation.output, fields) || !s.reachable) return;
    if (!DataEmitter(s, inputs_, fields).unary(operation)) s.error = true;
    if (is_gpr_kind(operation.output)) {
        s.forget_register(general_register(operation.output, fields));
        s.dirty(general_register(operation.output, fields));
    }
}

void LiveGenerator::emit_store_operation(const StoreOperation& operation, const InstructionFields& fields) {
    State& s = *state_;
    if (!s.reachable) return;
    s.word_to_remember.reset();
    if (!DataEmitter(s, inputs_, fields).store_value(operation)) s.error = true;
    if (s.word_to_remember) s.remember_word(*s.word_to_remember);
}

void LiveGenerator::emit_multiply_divide(InstrId id, int rs, int rt) {
    if (rs < 0 || rs > 31 || rt < 0 || rt > 31) {
        state_->error = true;
        return;
    }
    if (!state_->reachable) return;
    InstructionFields none;
    DataEmitter(*state_, inputs_, none).multiply_divide(id, rs, rt);
}

void LiveGenerator::emit_status_register_read(int reg) {
    State& s = *state_;
    if (reg == 0) return;
    if (inputs_.cop0_status_read == nullptr || reg < 0 || reg > 31) {
        s.error = true;
        return;
    }
    s.before_call();
    s.as.mov(x86::rdi, context);
    s.call_host(address_of(inputs_.cop0_status_read));
    s.store_gpr(reg, x86::rax);
    s.reload_cache();
}

void LiveGenerator::emit_status_register_write(int reg) {
    State& s = *state_;
    if (inputs_.cop0_status_write == nullptr || reg < 0 || reg > 31) {
        s.error = true;
        return;
    }
    s.before_call();
    s.as.mov(x86::rdi, context);
    s.load_word(x86::esi, reg);
    s.call_host(address_of(inputs_.cop0_status_write));
    s.reload_cache();
}

void LiveGenerator::emit_fp_control_read(int reg) {
    State& s = *state_;
    if (reg == 0) return;
    if (reg < 0 || reg > 31) {
        s.error = true;
        return;
    }
    s.before_call();
    s.call_host(address_of(&read_rounding_mode));
    s.as.movsxd(x86::rax, x86::eax);
    s.store_gpr(reg, x86::rax);
    s.reload_cache();
}

void LiveGenerator::emit_fp_control_write(int reg) {
    State& s = *state_;
    if (reg < 0 || reg > 31) {
        s.error = true;
        return;
    }
    s.before_call();
    s.load_word(x86::edi, reg);
    s.call_host(address_of(&write_rounding_mode));
    s.reload_cache();
}

} // namespace Pellarin
