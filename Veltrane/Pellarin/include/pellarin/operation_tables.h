#pragma once
// The instruction operation tables: for every MIPS instruction that needs no
// control flow of its own, which abstract operation it performs, on which
// operands and with which conversions. The function recompiler looks an id up
// in the binary, unary, conditional-branch and store tables in that order and
// hands the entry to the generator.

#include "pellarin/mips_decoder.h"

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace Pellarin {

// What an operand denotes in the guest register state. Values 12 to 14 are
// three further float-register forms of fd, fs and ft that no row uses; they
// have no names, and a generator rejects them.
enum class OperandKind : std::uint32_t {
    rd = 0,
    rs = 1,
    rt = 2,
    fd = 3,
    fs = 4,
    ft = 5,
    fd_double = 6,
    fs_double = 7,
    ft_double = 8,
    fd_word = 9,
    fs_word = 10,
    ft_word = 11,
    fd_doubleword = 15,
    fs_doubleword = 16,
    ft_doubleword = 17,
    imm16_unsigned = 18,
    imm16_signed = 19,
    sa = 20,
    sa_plus_32 = 21,
    fp_condition = 22,
    hi = 23,
    lo = 24,
    zero = 25,
};

// The unary operations, and the conversions applied to the inputs of binary
// operations and branch comparisons.
enum class UnaryOperationKind : std::uint32_t {
    none = 0,
    to_s32 = 1,
    to_u32 = 2,
    to_s64 = 3,
    to_u64 = 4,
    lui = 5,
    mask5 = 6,
    mask6 = 7,
    to_int32 = 8,
    float_neg = 9,
    double_neg = 10,
    float_abs = 11,
    double_abs = 12,
    float_sqrt = 13,
    double_sqrt = 14,
    cvt_s_w = 15,
    cvt_w_s = 16,
    cvt_d_w = 17,
    cvt_w_d = 18,
    cvt_d_s = 19,
    cvt_s_d = 20,
    cvt_d_l = 21,
    cvt_l_d = 22,
    cvt_s_l = 23,
    cvt_l_s = 24,
    trunc_w_s = 25,
    trunc_w_d = 26,
    trunc_l_s = 27,
    trunc_l_d = 28,
    round_w_s = 29,
    round_w_d = 30,
    round_l_s = 31,
    round_l_d = 32,
    ceil_w_s = 33,
    ceil_w_d = 34,
    ceil_l_s = 35,
    ceil_l_d = 36,
    floor_w_s = 37,
    floor_w_d = 38,
    floor_l_s = 39,
    floor_l_d = 40,
};

// Value 45 is not assigned. The values are an interface: kinds added later
// take values after the last one.
enum class BinaryOperationKind : std::uint32_t {
    add32 = 0,
    sub32 = 1,
    add64 = 2,
    sub64 = 3,
    float_add = 4,
    double_add = 5,
    float_sub = 6,
    double_sub = 7,
    float_mul = 8,
    double_mul = 9,
    float_div = 10,
    double_div = 11,
    bitwise_and = 12,
    bitwise_or = 13,
    bitwise_nor = 14,
    bitwise_xor = 15,
    sll32 = 16,
    sll64 = 17,
    srl32 = 18,
    srl64 = 19,
    sra32 = 20,
    sra64 = 21,
    equal = 22,
    not_equal = 23,
    less = 24,
    less_equal = 25,
    greater = 26,
    greater_equal = 27,
    float_equal = 28,
    float_less = 29,
    float_less_equal = 30,
    double_equal = 31,
    double_less = 32,
    double_less_equal = 33,
    ld = 34,
    lw = 35,
    lwu = 36,
    lh = 37,
    lhu = 38,
    lb = 39,
    lbu = 40,
    ldl = 41,
    ldr = 42,
    lwl = 43,
    lwr = 44,
    always_false = 46,
    // The unordered float compares: true for a NaN operand as well.
    float_unordered = 47,
    float_unordered_equal = 48,
    float_unordered_less = 49,
    float_unordered_less_equal = 50,
    double_unordered = 51,
    double_unordered_equal = 52,
    double_unordered_less = 53,
    double_unordered_less_equal = 54,
};

enum class StoreOperationKind : std::uint32_t {
    sd = 0,
    sdl = 1,
    sdr = 2,
    sw = 3,
    swl = 4,
    swr = 5,
    sh = 6,
    sb = 7,
    sdc1 = 8,
    swc1 = 9,
};

struct UnaryOperation {
    UnaryOperationKind kind;
    OperandKind output;
    OperandKind input;
    bool mode_check;
    bool nan_check;
};

struct BinaryOperation {
    BinaryOperationKind kind;
    OperandKind output;
    std::array<UnaryOperationKind, 2> conversions;
    std::array<OperandKind, 2> inputs;
    bool mode_check;
    bool nan_check;
};

struct ConditionalBranch {
    BinaryOperationKind comparison;
    std::array<UnaryOperationKind, 2> conversions;
    std::array<OperandKind, 2> inputs;
    bool link;
    bool likely;
};

struct StoreOperation {
    StoreOperationKind kind;
    OperandKind value;
};

// The outcomes of comparing fs with ft, as the low three bits of a
// c.cond.fmt's cond field name them: the compare sets the FPU condition when
// the pair's outcome is among its bits.
inline constexpr std::uint32_t compare_unordered = 1;
inline constexpr std::uint32_t compare_equal = 2;
inline constexpr std::uint32_t compare_less = 4;

struct FloatCompare {
    bool is_double;
    std::uint32_t outcomes; // compare_ bits
};

// The format and outcomes of a float-compare kind (always_false: no outcome,
// either format); nullopt for a kind that is no float compare. The
// signalling conds (8 to 15) share the kinds of 0 to 7: with the FPU
// exceptions off, as the console runs, they raise nothing.
constexpr std::optional<FloatCompare> float_compare_of(BinaryOperationKind kind) {
    using B = BinaryOperationKind;
    constexpr std::uint32_t un = compare_unordered, eq = compare_equal, lt = compare_less;
    switch (kind) {
    case B::always_false:
        return FloatCompare{false, 0};
    case B::float_unordered:
        return FloatCompare{false, un};
    case B::float_equal:
        return FloatCompare{false, eq};
    case B::float_unordered_equal:
        return FloatCompare{false, un | eq};
    case B::float_less:
        return FloatCompare{false, lt};
    case B::float_unordered_less:
        return FloatCompare{false, un | lt};
    case B::float_less_equal:
        return FloatCompare{false, lt | eq};
    case B::float_unordered_less_equal:
        return FloatCompare{false, un | lt | eq};
    case B::double_unordered:
        return FloatCompare{true, un};
    case B::double_equal:
        return FloatCompare{true, eq};
    case B::double_unordered_equal:
        return FloatCompare{true, un | eq};
    case B::double_less:
        return FloatCompare{true, lt};
    case B::double_unordered_less:
        return FloatCompare{true, un | lt};
    case B::double_less_equal:
        return FloatCompare{true, lt | eq};
    case B::double_unordered_less_equal:
        return FloatCompare{true, un | lt | eq};
    default:
        return std::nullopt;
    }
}

// Whether the float compare `kind` sets the FPU condition for fs and ft: the
// processor's table, for host code that evaluates a compare itself. A NaN
// operand (of either kind, any sign or payload) makes the pair unordered;
// -0 equals +0; denormals compare by value. Both formats order a pair
// alike, so the kind's format is not checked against T; a kind that is no
// float compare gives false.
template <std::floating_point T> bool float_compare_holds(BinaryOperationKind kind, T fs, T ft) {
    const std::optional<FloatCompare> compare = float_compare_of(kind);
    if (!compare) return false;
    const std::uint32_t outcome = std::isunordered(fs, ft) ? compare_unordered
                                  : fs == ft               ? compare_equal
                                  : std::isless(fs, ft)    ? compare_less
                                                           : 0;
    return (compare->outcomes & outcome) != 0;
}

// The lookups are built by the compiler from the constant rows; this is
// kept for callers that prepared them at start-up and does nothing.
void init_operation_tables();

// Constant-time lookups by instruction id; null when the id has no row.
const BinaryOperation* find_binary_operation(InstrId id);
const UnaryOperation* find_unary_operation(InstrId id);
const ConditionalBranch* find_conditional_branch(InstrId id);
const StoreOperation* find_store_operation(InstrId id);

// The constant rows themselves, in table order.
std::span<const std::pair<InstrId, UnaryOperation>> unary_operation_rows();
std::span<const std::pair<InstrId, BinaryOperation>> binary_operation_rows();
std::span<const std::pair<InstrId, ConditionalBranch>> conditional_branch_rows();
std::span<const std::pair<InstrId, StoreOperation>> store_operation_rows();

} // namespace Pellarin
