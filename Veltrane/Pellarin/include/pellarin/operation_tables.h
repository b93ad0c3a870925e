#pragma once
// The instruction operation tables: for every MIPS instruction that needs no
// control flow of its own, which abstract operation it performs, on which
// operands and with which conversions. The function recompiler looks an id up
// in the binary, unary, conditional-branch and store tables in that order and
// hands the entry to the generator.

#include "pellarin/mips_decoder.h"

#include <array>
#include <cstdint>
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

// Value 45 is not assigned.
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

// Builds the lookups from the constant rows. Called once during start-up; the
// lookups below build them on first use as well, so calling it only moves
// the work out of the first recompilation.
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
