/*
 * Builds 32-bit MIPS III instruction words for hand-written test functions. Each helper takes its
 * operands in assembler order and places them in the fields of the instruction's format. R-type
 * and I-type words go through mips_words::r_type and i_type, while COP1 arithmetic and moves are
 * assembled here from fixed base words. bc1t gets its branch field from mips_words::offset. Every
 * helper is constexpr, so words can be built at compile time.
 */
#pragma once
// Encodings of the MIPS data instructions (arithmetic, shifts, loads and
// stores, multiply and divide, FPU) for hand-written test functions, from the
// instruction formats of the MIPS III architecture.

#include "mips_words.h"

#include <cstdint>

namespace mips_data_words {

using mips_words::i_type;
using mips_words::r_type;

// Takes the operands in assembler order (rd, rs, rt) and reorders them into r_type's field order;
// sa defaults to zero, and only the shift helpers pass another value.
constexpr std::uint32_t special(std::uint32_t fn, std::uint32_t rd, std::uint32_t rs, std::uint32_t rt,
                                std::uint32_t sa = 0) {
    return r_type(rs, rt, rd, sa, fn);
}
constexpr std::uint32_t daddu(std::uint32_t rd, std::uint32_t rs, std::uint32_t rt) {
    return special(0x2D, rd, rs, rt);
}
// Shifts read only rt, so rs is encoded as zero; for example srl(2, 3, 4) puts rd 2, rt 3 and sa 4
// into the word.
constexpr std::uint32_t srl(std::uint32_t rd, std::uint32_t rt, std::uint32_t sa) {
    return special(0x02, rd, 0, rt, sa);
}
// HI/LO moves use one register field and leave the others zero: mfhi and mflo fill rd, mthi and
// mtlo fill rs.
constexpr std::uint32_t mfhi(std::uint32_t rd) { return special(0x10, rd, 0, 0); }
constexpr std::uint32_t mflo(std::uint32_t rd) { return special(0x12, rd, 0, 0); }
constexpr std::uint32_t mthi(std::uint32_t rs) { return special(0x11, 0, rs, 0); }
constexpr std::uint32_t mtlo(std::uint32_t rs) { return special(0x13, 0, rs, 0); }
// Multiply and divide write only HI and LO, so rd stays zero and the result has to be read back
// with mfhi or mflo.
constexpr std::uint32_t multu(std::uint32_t rs, std::uint32_t rt) { return special(0x19, 0, rs, rt); }
constexpr std::uint32_t div(std::uint32_t rs, std::uint32_t rt) { return special(0x1A, 0, rs, rt); }
constexpr std::uint32_t divu(std::uint32_t rs, std::uint32_t rt) { return special(0x1B, 0, rs, rt); }
constexpr std::uint32_t dmultu(std::uint32_t rs, std::uint32_t rt) { return special(0x1D, 0, rs, rt); }
constexpr std::uint32_t ddiv(std::uint32_t rs, std::uint32_t rt) { return special(0x1E, 0, rs, rt); }

// Takes rt before rs, as the assembler writes it, with a signed immediate.
constexpr std::uint32_t sltiu(std::uint32_t rt, std::uint32_t rs, std::int32_t imm) {
    return i_type(0x0B, rs, rt, imm);
}
// Loads and stores take (rt, offset, base) as in "lb rt, off(base)", and the base register goes
// into the rs field.
constexpr std::uint32_t lb(std::uint32_t rt, std::int32_t off, std::uint32_t base) {
    return i_type(0x20, base, rt, off);
}
constexpr std::uint32_t lh(std::uint32_t rt, std::int32_t off, std::uint32_t base) {
    return i_type(0x21, base, rt, off);
}
// lwl and lwr are the pair that loads an unaligned word; swl and swr below are the matching
// stores.
constexpr std::uint32_t lwl(std::uint32_t rt, std::int32_t off, std::uint32_t base) {
    return i_type(0x22, base, rt, off);
}
constexpr std::uint32_t lwr(std::uint32_t rt, std::int32_t off, std::uint32_t base) {
    return i_type(0x26, base, rt, off);
}
constexpr std::uint32_t ld(std::uint32_t rt, std::int32_t off, std::uint32_t base) {
    return i_type(0x37, base, rt, off);
}
constexpr std::uint32_t sb(std::uint32_t rt, std::int32_t off, std::uint32_t base) {
    return i_type(0x28, base, rt, off);
}
constexpr std::uint32_t sh(std::uint32_t rt, std::int32_t off, std::uint32_t base) {
    return i_type(0x29, base, rt, off);
}
constexpr std::uint32_t swl(std::uint32_t rt, std::int32_t off, std::uint32_t base) {
    return i_type(0x2A, base, rt, off);
}
constexpr std::uint32_t swr(std::uint32_t rt, std::int32_t off, std::uint32_t base) {
    return i_type(0x2E, base, rt, off);
}
constexpr std::uint32_t sd(std::uint32_t rt, std::int32_t off, std::uint32_t base) {
    return i_type(0x3F, base, rt, off);
}
// ft names a floating-point register but is placed in the rt field.
constexpr std::uint32_t lwc1(std::uint32_t ft, std::int32_t off, std::uint32_t base) {
    return i_type(0x31, base, ft, off);
}
constexpr std::uint32_t swc1(std::uint32_t ft, std::int32_t off, std::uint32_t base) {
    return i_type(0x39, base, ft, off);
}

// COP1 arithmetic: fmt 16 single, 17 double, 20 word, 21 long.
constexpr std::uint32_t fmt_s = 16, fmt_d = 17, fmt_w = 20;
// The base word holds the COP1 opcode plus bit 25, which each of fmt 16, 17 and 20 also sets, so
// fmt << 21 only adds its low bits; ft defaults to zero for one-operand forms such as mov.s.
constexpr std::uint32_t cop1(std::uint32_t fmt, std::uint32_t fn, std::uint32_t fd, std::uint32_t fs,
                             std::uint32_t ft = 0) {
    return 0x46000000 | fmt << 21 | ft << 16 | fs << 11 | fd << 6 | fn;
}
constexpr std::uint32_t mov_s(std::uint32_t fd, std::uint32_t fs) { return cop1(fmt_s, 0x06, fd, fs); }
// Compares have no destination, so fd is zero; this leaves the compare's condition-code field at
// 0, the one bc1t tests.
constexpr std::uint32_t c_eq_s(std::uint32_t fs, std::uint32_t ft) { return cop1(fmt_s, 0x32, 0, fs, ft); }
constexpr std::uint32_t c_lt_s(std::uint32_t fs, std::uint32_t ft) { return cop1(fmt_s, 0x3C, 0, fs, ft); }
// The rs field gives the direction of the move: 0x44800000 moves to the FPU and 0x44000000 moves
// from it, with rt the general register and fs the float one.
constexpr std::uint32_t mtc1(std::uint32_t rt, std::uint32_t fs) { return 0x44800000 | rt << 16 | fs << 11; }
constexpr std::uint32_t mfc1(std::uint32_t rt, std::uint32_t fs) { return 0x44000000 | rt << 16 | fs << 11; }
// Branches to `to` from the branch at `from` when condition code 0 is true; the offset is masked
// to 16 bits so that a negative offset's sign bits cannot overwrite the fields above it.
constexpr std::uint32_t bc1t(std::uint32_t from, std::uint32_t to) {
    return 0x45010000 | (static_cast<std::uint32_t>(mips_words::offset(from, to)) & 0xFFFF);
}

} // namespace mips_data_words
