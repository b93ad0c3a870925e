/*
 * Holds the compile-time tables that map each instruction id to the operation the recompiler emits
 * for it: a unary move or conversion; a binary arithmetic, shift, compare or load; a conditional
 * branch; or a store. Each table is an array of (id, operation) pairs. index_rows turns each array
 * into a second array indexed by id during constant evaluation, and the find_ functions read a row
 * through that index or return null. Consteval checks stop compilation when an id is listed twice
 * anywhere, or when a float compare's kind disagrees with its operand format. The row spans let
 * other code walk the tables in source order.
 */
#include "pellarin/operation_tables.h"

#include <algorithm>
#include <cstdint>

namespace Pellarin {

namespace {

using I = InstrId;
using O = OperandKind;
using U = UnaryOperationKind;
using B = BinaryOperationKind;
using S = StoreOperationKind;

// Each row gives the operation kind, the destination operand, the source operand and two flags.
// Rows over float registers set the first flag; neg, abs, sqrt and the conversions that read a
// single or double value also set the second. mfc1 passes its word through to_int32, while dmfc1
// moves the doubleword with no conversion.
constexpr std::pair<InstrId, UnaryOperation> unary_rows[] = {
    {I::lui, {U::lui, O::rt, O::imm16_unsigned, false, false}},
    {I::mthi, {U::none, O::hi, O::rs, false, false}},
    {I::mtlo, {U::none, O::lo, O::rs, false, false}},
    {I::mfhi, {U::none, O::rd, O::hi, false, false}},
    {I::mflo, {U::none, O::rd, O::lo, false, false}},
    {I::mtc1, {U::none, O::fs_word, O::rt, false, false}},
    {I::mfc1, {U::to_int32, O::rt, O::fs_word, false, false}},
    {I::dmtc1, {U::none, O::fs_doubleword, O::rt, false, false}},
    {I::dmfc1, {U::none, O::rt, O::fs_doubleword, false, false}},
    {I::mov_s, {U::none, O::fd, O::fs, true, false}},
    {I::mov_d, {U::none, O::fd_double, O::fs_double, true, false}},
    {I::neg_s, {U::float_neg, O::fd, O::fs, true, true}},
    {I::neg_d, {U::double_neg, O::fd_double, O::fs_double, true, true}},
    {I::abs_s, {U::float_abs, O::fd, O::fs, true, true}},
    {I::abs_d, {U::double_abs, O::fd_double, O::fs_double, true, true}},
    {I::sqrt_s, {U::float_sqrt, O::fd, O::fs, true, true}},
    {I::sqrt_d, {U::double_sqrt, O::fd_double, O::fs_double, true, true}},
    {I::cvt_s_w, {U::cvt_s_w, O::fd, O::fs_word, true, false}},
    {I::cvt_w_s, {U::cvt_w_s, O::fd_word, O::fs, true, false}},
    {I::cvt_d_w, {U::cvt_d_w, O::fd_double, O::fs_word, true, false}},
    {I::cvt_w_d, {U::cvt_w_d, O::fd_word, O::fs_double, true, false}},
    {I::cvt_d_s, {U::cvt_d_s, O::fd_double, O::fs, true, true}},
    {I::cvt_s_d, {U::cvt_s_d, O::fd, O::fs_double, true, true}},
    {I::cvt_d_l, {U::cvt_d_l, O::fd_double, O::fs_doubleword, true, false}},
    {I::cvt_l_d, {U::cvt_l_d, O::fd_doubleword, O::fs_double, true, true}},
    {I::cvt_s_l, {U::cvt_s_l, O::fd, O::fs_doubleword, true, false}},
    {I::cvt_l_s, {U::cvt_l_s, O::fd_doubleword, O::fs, true, true}},
    {I::trunc_w_s, {U::trunc_w_s, O::fd_word, O::fs, true, false}},
    {I::trunc_w_d, {U::trunc_w_d, O::fd_word, O::fs_double, true, false}},
    {I::round_w_s, {U::round_w_s, O::fd_word, O::fs, true, false}},
    {I::round_w_d, {U::round_w_d, O::fd_word, O::fs_double, true, false}},
    {I::ceil_w_s, {U::ceil_w_s, O::fd_word, O::fs, true, false}},
    {I::ceil_w_d, {U::ceil_w_d, O::fd_word, O::fs_double, true, false}},
    {I::floor_w_s, {U::floor_w_s, O::fd_word, O::fs, true, false}},
    {I::floor_w_d, {U::floor_w_d, O::fd_word, O::fs_double, true, false}},
};

// rd = rs op rt, with no input conversions and neither flag set.
constexpr BinaryOperation gpr3(B kind) { return {kind, O::rd, {U::none, U::none}, {O::rs, O::rt}, false, false}; }
// rt = rs op immediate; imm selects a signed reading of the 16 bits (arithmetic and loads) or an
// unsigned one (logical operations).
constexpr BinaryOperation gpr_imm(B kind, O imm) {
    return {kind, O::rt, {U::none, U::none}, {O::rs, imm}, false, false};
}
// The shifted value is rt and the result goes to rd. value_conversion prepares rt (to_u32 or
// to_u64 for logical right shifts, to_s64 for arithmetic ones). Register amounts pass through
// mask5 or mask6, while an immediate sa or sa_plus_32 amount passes through none.
constexpr BinaryOperation shift(B kind, U value_conversion, U amount_conversion, O amount) {
    return {kind, O::rd, {value_conversion, amount_conversion}, {O::rt, amount}, false, false};
}
// All three operands are single or double float registers according to is_double, and both flags
// are set.
constexpr BinaryOperation float3(B kind, bool is_double) {
    const O s = is_double ? O::fs_double : O::fs, t = is_double ? O::ft_double : O::ft;
    return {kind, is_double ? O::fd_double : O::fd, {U::none, U::none}, {s, t}, true, true};
}
// Writes the FP condition rather than a register, and sets only the first flag.
constexpr BinaryOperation compare(B kind, bool is_double) {
    const O s = is_double ? O::fs_double : O::fs, t = is_double ? O::ft_double : O::ft;
    return {kind, O::fp_condition, {U::none, U::none}, {s, t}, true, false};
}
// A load is a binary row: rs plus the signed 16-bit offset, with the result in rt.
constexpr BinaryOperation load(B kind) { return gpr_imm(kind, O::imm16_signed); }

// Several ids share one kind: add and addu, sub and subu, addi and addiu, and the doubleword
// pairs, so no row tells the trapping form from the other. negu shares the sub32 row of subu.
// sltiu converts rs with to_u64 but still reads its immediate as signed. The float loads reuse lw
// and ld with a float destination, and only ldc1 sets the first flag.
constexpr std::pair<InstrId, BinaryOperation> binary_rows[] = {
    {I::addu, gpr3(B::add32)},
    {I::add, gpr3(B::add32)},
    {I::negu, gpr3(B::sub32)},
    {I::subu, gpr3(B::sub32)},
    {I::sub, gpr3(B::sub32)},
    {I::daddu, gpr3(B::add64)},
    {I::dadd, gpr3(B::add64)},
    {I::dsubu, gpr3(B::sub64)},
    {I::dsub, gpr3(B::sub64)},
    {I::addi, gpr_imm(B::add32, O::imm16_signed)},
    {I::addiu, gpr_imm(B::add32, O::imm16_signed)},
    {I::daddi, gpr_imm(B::add64, O::imm16_signed)},
    {I::daddiu, gpr_imm(B::add64, O::imm16_signed)},
    {I::and_, gpr3(B::bitwise_and)},
    {I::or_, gpr3(B::bitwise_or)},
    {I::nor, gpr3(B::bitwise_nor)},
    {I::xor_, gpr3(B::bitwise_xor)},
    {I::andi, gpr_imm(B::bitwise_and, O::imm16_unsigned)},
    {I::ori, gpr_imm(B::bitwise_or, O::imm16_unsigned)},
    {I::xori, gpr_imm(B::bitwise_xor, O::imm16_unsigned)},
    {I::sllv, shift(B::sll32, U::none, U::mask5, O::rs)},
    {I::dsllv, shift(B::sll64, U::none, U::mask6, O::rs)},
    {I::srlv, shift(B::srl32, U::to_u32, U::mask5, O::rs)},
    {I::dsrlv, shift(B::srl64, U::to_u64, U::mask6, O::rs)},
    {I::srav, shift(B::sra32, U::to_s64, U::mask5, O::rs)},
    {I::dsrav, shift(B::sra64, U::to_s64, U::mask6, O::rs)},
    {I::sll, shift(B::sll32, U::none, U::none, O::sa)},
    {I::dsll, shift(B::sll64, U::none, U::none, O::sa)},
    {I::dsll32, shift(B::sll64, U::none, U::none, O::sa_plus_32)},
    {I::srl, shift(B::srl32, U::to_u32, U::none, O::sa)},
    {I::dsrl, shift(B::srl64, U::to_u64, U::none, O::sa)},
    {I::dsrl32, shift(B::srl64, U::to_u64, U::none, O::sa_plus_32)},
    {I::sra, shift(B::sra32, U::to_s64, U::none, O::sa)},
    {I::dsra, shift(B::sra64, U::to_s64, U::none, O::sa)},
    {I::dsra32, shift(B::sra64, U::to_s64, U::none, O::sa_plus_32)},
    {I::slt, {B::less, O::rd, {U::to_s64, U::to_s64}, {O::rs, O::rt}, false, false}},
    {I::sltu, {B::less, O::rd, {U::to_u64, U::to_u64}, {O::rs, O::rt}, false, false}},
    {I::slti, {B::less, O::rt, {U::to_s64, U::none}, {O::rs, O::imm16_signed}, false, false}},
    {I::sltiu, {B::less, O::rt, {U::to_u64, U::none}, {O::rs, O::imm16_signed}, false, false}},
    {I::add_s, float3(B::float_add, false)},
    {I::add_d, float3(B::double_add, true)},
    {I::sub_s, float3(B::float_sub, false)},
    {I::sub_d, float3(B::double_sub, true)},
    {I::mul_s, float3(B::float_mul, false)},
    {I::mul_d, float3(B::double_mul, true)},
    {I::div_s, float3(B::float_div, false)},
    {I::div_d, float3(B::double_div, true)},
    // A compare's kind follows the low three bits of its cond (unordered,
    // equal, less); the signalling forms, 8 to 15, take the kinds of 0 to 7
    // because the console runs with the FPU exceptions off.
    {I::c_f_s, compare(B::always_false, false)},
    {I::c_sf_s, compare(B::always_false, false)},
    {I::c_un_s, compare(B::float_unordered, false)},
    {I::c_ngle_s, compare(B::float_unordered, false)},
    {I::c_eq_s, compare(B::float_equal, false)},
    {I::c_seq_s, compare(B::float_equal, false)},
    {I::c_ueq_s, compare(B::float_unordered_equal, false)},
    {I::c_ngl_s, compare(B::float_unordered_equal, false)},
    {I::c_olt_s, compare(B::float_less, false)},
    {I::c_lt_s, compare(B::float_less, false)},
    {I::c_ult_s, compare(B::float_unordered_less, false)},
    {I::c_nge_s, compare(B::float_unordered_less, false)},
    {I::c_ole_s, compare(B::float_less_equal, false)},
    {I::c_le_s, compare(B::float_less_equal, false)},
    {I::c_ule_s, compare(B::float_unordered_less_equal, false)},
    {I::c_ngt_s, compare(B::float_unordered_less_equal, false)},
    {I::c_f_d, compare(B::always_false, true)},
    {I::c_sf_d, compare(B::always_false, true)},
    {I::c_un_d, compare(B::double_unordered, true)},
    {I::c_ngle_d, compare(B::double_unordered, true)},
    {I::c_eq_d, compare(B::double_equal, true)},
    {I::c_seq_d, compare(B::double_equal, true)},
    {I::c_ueq_d, compare(B::double_unordered_equal, true)},
    {I::c_ngl_d, compare(B::double_unordered_equal, true)},
    {I::c_olt_d, compare(B::double_less, true)},
    {I::c_lt_d, compare(B::double_less, true)},
    {I::c_ult_d, compare(B::double_unordered_less, true)},
    {I::c_nge_d, compare(B::double_unordered_less, true)},
    {I::c_ole_d, compare(B::double_less_equal, true)},
    {I::c_le_d, compare(B::double_less_equal, true)},
    {I::c_ule_d, compare(B::double_unordered_less_equal, true)},
    {I::c_ngt_d, compare(B::double_unordered_less_equal, true)},
    {I::ld, load(B::ld)},
    {I::lw, load(B::lw)},
    {I::lwu, load(B::lwu)},
    {I::lh, load(B::lh)},
    {I::lhu, load(B::lhu)},
    {I::lb, load(B::lb)},
    {I::lbu, load(B::lbu)},
    {I::ldl, load(B::ldl)},
    {I::ldr, load(B::ldr)},
    {I::lwl, load(B::lwl)},
    {I::lwr, load(B::lwr)},
    {I::lwc1, {B::lw, O::ft_word, {U::none, U::none}, {O::rs, O::imm16_signed}, false, false}},
    {I::ldc1, {B::ld, O::ft_doubleword, {U::none, U::none}, {O::rs, O::imm16_signed}, true, false}},
};

// rs passes through to_s64 and is compared with the zero operand; link marks the al forms and
// likely marks the l forms.
constexpr ConditionalBranch compare_zero(B comparison, bool link, bool likely) {
    return {comparison, {U::to_s64, U::none}, {O::rs, O::zero}, link, likely};
}
// Compares the register pair unconverted and never links.
constexpr ConditionalBranch compare_regs(B comparison, bool likely) {
    return {comparison, {U::none, U::none}, {O::rs, O::rt}, false, likely};
}
// bc1f branches when the FP condition equals zero, and bc1t when it does not.
constexpr ConditionalBranch fp_condition(B comparison, bool likely) {
    return {comparison, {U::none, U::none}, {O::fp_condition, O::zero}, false, likely};
}

constexpr std::pair<InstrId, ConditionalBranch> branch_rows[] = {
    {I::beq, compare_regs(B::equal, false)},
    {I::beql, compare_regs(B::equal, true)},
    {I::bne, compare_regs(B::not_equal, false)},
    {I::bnel, compare_regs(B::not_equal, true)},
    {I::bgez, compare_zero(B::greater_equal, false, false)},
    {I::bgezl, compare_zero(B::greater_equal, false, true)},
    {I::bgtz, compare_zero(B::greater, false, false)},
    {I::bgtzl, compare_zero(B::greater, false, true)},
    {I::blez, compare_zero(B::less_equal, false, false)},
    {I::blezl, compare_zero(B::less_equal, false, true)},
    {I::bltz, compare_zero(B::less, false, false)},
    {I::bltzl, compare_zero(B::less, false, true)},
    {I::bgezal, compare_zero(B::greater_equal, true, false)},
    {I::bgezall, compare_zero(B::greater_equal, true, true)},
    {I::bltzal, compare_zero(B::less, true, false)},
    {I::bltzall, compare_zero(B::less, true, true)},
    {I::bc1f, fp_condition(B::equal, false)},
    {I::bc1fl, fp_condition(B::equal, true)},
    {I::bc1t, fp_condition(B::not_equal, false)},
    {I::bc1tl, fp_condition(B::not_equal, true)},
};

// Each store names its kind and the operand holding the value; the float stores take ft as a word
// or a doubleword, and every other store takes rt.
constexpr std::pair<InstrId, StoreOperation> store_rows[] = {
    {I::sd, {S::sd, O::rt}},          {I::sdl, {S::sdl, O::rt}}, {I::sdr, {S::sdr, O::rt}},
    {I::sw, {S::sw, O::rt}},          {I::swl, {S::swl, O::rt}}, {I::swr, {S::swr, O::rt}},
    {I::sh, {S::sh, O::rt}},          {I::sb, {S::sb, O::rt}},   {I::sdc1, {S::sdc1, O::ft_doubleword}},
    {I::swc1, {S::swc1, O::ft_word}},
};

// No id may have two rows, within a table or across tables: the recompiler
// takes the first table that knows an id.
consteval bool ids_unique() {
    // A single counter per id is shared by all four tables, so a second row for an id in any table
    // fails the check.
    std::array<int, instr_id_count> seen{};
    auto mark = [&](const auto& rows) {
        for (const auto& row : rows) {
            // Post-increment: the first sighting reads 0 and any later one reads nonzero.
            if (seen[static_cast<std::size_t>(row.first)]++ != 0) return false;
        }
        return true;
    };
    return mark(unary_rows) && mark(binary_rows) && mark(branch_rows) && mark(store_rows);
}
// A failed check stops compilation, so find never meets a duplicate id.
static_assert(ids_unique());

// A compare row's kind is of the row's format.
consteval bool compare_formats_match() {
    // always_false is skipped because c.f.s and c.f.d share that one kind. For every other compare
    // kind, its is_double must match whether the first input is fs_double; kinds that are not
    // compares yield no value and pass.
    for (const auto& row : binary_rows) {
        const BinaryOperation& op = row.second;
        const auto compare = float_compare_of(op.kind);
        if (compare && op.kind != B::always_false && compare->is_double != (op.inputs[0] == O::fs_double)) return false;
    }
    return true;
}
static_assert(compare_formats_match());

// -1 marks an id with no row in a table; the int16_t entries limit each table to 32767 rows.
constexpr std::int16_t no_row = -1;
using RowIndex = std::array<std::int16_t, instr_id_count>;

template <typename Rows> consteval RowIndex index_rows(const Rows& rows) {
    RowIndex index{};
    // Every id starts as no_row, and each row writes its own position, so an id absent from the
    // table stays -1.
    index.fill(no_row);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        index[static_cast<std::size_t>(rows[i].first)] = static_cast<std::int16_t>(i);
    }
    return index;
}

// Built by the compiler: a lookup is an index and a load, with no guard of a
// function-local static on every one of the front end's many lookups.
struct OperationTables {
    RowIndex unary;
    RowIndex binary;
    RowIndex branch;
    RowIndex store;
};

constexpr OperationTables built_tables{index_rows(unary_rows), index_rows(binary_rows), index_rows(branch_rows),
                                       index_rows(store_rows)};

constexpr const OperationTables& tables() { return built_tables; }

// An id at or past instr_id_count, or one with no row, gives null. Otherwise the result points
// into the static row array and stays valid for the whole run. The return type follows the table's
// operation type.
template <typename Rows> auto find(const RowIndex& index, const Rows& rows, InstrId id) -> decltype(&rows[0].second) {
    const auto i = static_cast<std::size_t>(id);
    if (i >= instr_id_count || index[i] == no_row) return nullptr;
    return &rows[static_cast<std::size_t>(index[i])].second;
}

} // namespace

void init_operation_tables() {}

// Because ids_unique holds, at most one of these four lookups returns non-null for a given id.
const BinaryOperation* find_binary_operation(InstrId id) { return find(tables().binary, binary_rows, id); }
const UnaryOperation* find_unary_operation(InstrId id) { return find(tables().unary, unary_rows, id); }
const ConditionalBranch* find_conditional_branch(InstrId id) { return find(tables().branch, branch_rows, id); }
const StoreOperation* find_store_operation(InstrId id) { return find(tables().store, store_rows, id); }

// Each span covers its static array in source order.
std::span<const std::pair<InstrId, UnaryOperation>> unary_operation_rows() { return unary_rows; }
std::span<const std::pair<InstrId, BinaryOperation>> binary_operation_rows() { return binary_rows; }
std::span<const std::pair<InstrId, ConditionalBranch>> conditional_branch_rows() { return branch_rows; }
std::span<const std::pair<InstrId, StoreOperation>> store_operation_rows() { return store_rows; }

} // namespace Pellarin
