/*
 * Turns 32-bit MIPS words into Instruction values. select follows the opcode field through the
 * primary, special, regimm, coprocessor, cop0-function and float-format tables, and reports which
 * bits it used to choose. decode_packed then calls any word invalid if it sets a bit outside those
 * bits and the operand bits of the chosen layout, and can rename some forms as
 * pseudo-instructions. The pseudo-instruction choices are packed into one flag byte, either passed
 * with the call or read from a process-wide atomic. The all-zero word is caught first and always
 * decodes as nop.
 */
#include "pellarin/mips_decoder.h"

#include <array>
#include <atomic>

namespace Pellarin {

namespace {

using namespace instr_flag;

// Built by expanding the instruction list macro once, so entry k describes the InstrId whose value
// is k; instr_info and decode_packed index it by that value.
constexpr std::array<InstrInfo, instr_id_count> info_table{{
#define PELLARIN_INFO(id, text, operands, flags) InstrInfo{text, Operands::operands, static_cast<std::uint16_t>(flags)},
    PELLARIN_MIPS_INSTRUCTIONS(PELLARIN_INFO)
#undef PELLARIN_INFO
}};

// Bits of the word that each operand layout reads. Together with the bits of
// the opcode fields that selected the instruction they must cover the word:
// anything else set makes the word invalid, as the VR4300 reserves it.
constexpr std::uint32_t rs_bits = 0x03E00000, rt_bits = 0x001F0000, rd_bits = 0x0000F800, sa_bits = 0x000007C0,
                        imm_bits = 0x0000FFFF;

// Example: d_s_t accepts 0x03FFF800; with the special selector 0xFC00003F that leaves only the sa
// bits 0x7C0, so any set sa bit makes such a word invalid.
constexpr std::uint32_t operand_bits(Operands operands) {
    switch (operands) {
    case Operands::none:
        return 0;
    case Operands::d_s_t:
    case Operands::d_t_s:
        return rd_bits | rs_bits | rt_bits;
    case Operands::d_t_sa:
    case Operands::fd_fs_ft:
        return rd_bits | rt_bits | sa_bits;
    case Operands::d_s:
    case Operands::jalr:
        return rd_bits | rs_bits;
    case Operands::d_t:
    case Operands::t_copreg:
    case Operands::t_fs:
    case Operands::t_fcr:
    case Operands::fs_ft:
        return rd_bits | rt_bits;
    case Operands::fd_fs:
        return rd_bits | sa_bits;
    case Operands::d:
        return rd_bits;
    case Operands::s:
        return rs_bits;
    case Operands::s_t:
        return rs_bits | rt_bits;
    case Operands::s_t_code:
        return rs_bits | rt_bits | 0x0000FFC0;
    case Operands::syscall_code:
    case Operands::break_code:
        return 0x03FFFFC0;
    case Operands::t_s_simm:
    case Operands::t_s_uimm:
    case Operands::s_t_branch:
    case Operands::t_mem:
    case Operands::ft_mem:
    case Operands::cop_mem:
    case Operands::cache_mem:
        return rs_bits | rt_bits | imm_bits;
    case Operands::t_uimm:
        return rt_bits | imm_bits;
    case Operands::s_simm:
    case Operands::s_branch:
        return rs_bits | imm_bits;
    case Operands::branch:
        return imm_bits;
    case Operands::jump:
        return 0x03FFFFFF;
    }
    // Only reached if operands holds a value outside the named cases; it then accepts no operand
    // bits.
    return 0;
}

template <std::size_t N> using IdTable = std::array<InstrId, N>;

// Filling with invalid makes every slot a table does not assign decode as invalid.
template <std::size_t N> constexpr IdTable<N> empty_table() {
    IdTable<N> table{};
    table.fill(InstrId::invalid);
    return table;
}

using enum InstrId;

constexpr IdTable<64> primary_table = [] {
    auto t = empty_table<64>();
    t[0x02] = j, t[0x03] = jal, t[0x04] = beq, t[0x05] = bne, t[0x06] = blez, t[0x07] = bgtz;
    t[0x08] = addi, t[0x09] = addiu, t[0x0A] = slti, t[0x0B] = sltiu;
    t[0x0C] = andi, t[0x0D] = ori, t[0x0E] = xori, t[0x0F] = lui;
    t[0x14] = beql, t[0x15] = bnel, t[0x16] = blezl, t[0x17] = bgtzl;
    t[0x18] = daddi, t[0x19] = daddiu, t[0x1A] = ldl, t[0x1B] = ldr;
    t[0x20] = lb, t[0x21] = lh, t[0x22] = lwl, t[0x23] = lw, t[0x24] = lbu, t[0x25] = lhu, t[0x26] = lwr, t[0x27] = lwu;
    t[0x28] = sb, t[0x29] = sh, t[0x2A] = swl, t[0x2B] = sw, t[0x2C] = sdl, t[0x2D] = sdr, t[0x2E] = swr,
    t[0x2F] = cache;
    t[0x30] = ll, t[0x31] = lwc1, t[0x32] = lwc2, t[0x34] = lld, t[0x35] = ldc1, t[0x36] = ldc2, t[0x37] = ld;
    t[0x38] = sc, t[0x39] = swc1, t[0x3A] = swc2, t[0x3C] = scd, t[0x3D] = sdc1, t[0x3E] = sdc2, t[0x3F] = sd;
    return t;
}();

constexpr IdTable<64> special_table = [] {
    auto t = empty_table<64>();
    t[0x00] = sll, t[0x02] = srl, t[0x03] = sra, t[0x04] = sllv, t[0x06] = srlv, t[0x07] = srav;
    t[0x08] = jr, t[0x09] = jalr, t[0x0C] = syscall, t[0x0D] = break_, t[0x0F] = sync;
    t[0x10] = mfhi, t[0x11] = mthi, t[0x12] = mflo, t[0x13] = mtlo, t[0x14] = dsllv, t[0x16] = dsrlv, t[0x17] = dsrav;
    t[0x18] = mult, t[0x19] = multu, t[0x1A] = div, t[0x1B] = divu;
    t[0x1C] = dmult, t[0x1D] = dmultu, t[0x1E] = ddiv, t[0x1F] = ddivu;
    t[0x20] = add, t[0x21] = addu, t[0x22] = sub, t[0x23] = subu;
    t[0x24] = and_, t[0x25] = or_, t[0x26] = xor_, t[0x27] = nor;
    t[0x2A] = slt, t[0x2B] = sltu, t[0x2C] = dadd, t[0x2D] = daddu, t[0x2E] = dsub, t[0x2F] = dsubu;
    t[0x30] = tge, t[0x31] = tgeu, t[0x32] = tlt, t[0x33] = tltu, t[0x34] = teq, t[0x36] = tne;
    t[0x38] = dsll, t[0x3A] = dsrl, t[0x3B] = dsra, t[0x3C] = dsll32, t[0x3E] = dsrl32, t[0x3F] = dsra32;
    return t;
}();

constexpr IdTable<32> regimm_table = [] {
    auto t = empty_table<32>();
    t[0x00] = bltz, t[0x01] = bgez, t[0x02] = bltzl, t[0x03] = bgezl;
    t[0x08] = tgei, t[0x09] = tgeiu, t[0x0A] = tlti, t[0x0B] = tltiu, t[0x0C] = teqi, t[0x0E] = tnei;
    t[0x10] = bltzal, t[0x11] = bgezal, t[0x12] = bltzall, t[0x13] = bgezall;
    return t;
}();

// Coprocessor z: the moves by rs, then the four branches by rt.
struct CopTables {
    IdTable<32> moves;
    IdTable<4> branches;
};

constexpr CopTables cop_table(InstrId mf, InstrId dmf, InstrId cf, InstrId mt, InstrId dmt, InstrId ct, InstrId bf,
                              InstrId bt, InstrId bfl, InstrId btl) {
    CopTables c{empty_table<32>(), {bf, bt, bfl, btl}};
    c.moves[0x00] = mf, c.moves[0x01] = dmf, c.moves[0x02] = cf;
    c.moves[0x04] = mt, c.moves[0x05] = dmt, c.moves[0x06] = ct;
    return c;
}

// Indexed by op minus 0x10, so COP0, COP1 and COP2 share one layout.
constexpr std::array<CopTables, 3> cop_tables{
    cop_table(mfc0, dmfc0, cfc0, mtc0, dmtc0, ctc0, bc0f, bc0t, bc0fl, bc0tl),
    cop_table(mfc1, dmfc1, cfc1, mtc1, dmtc1, ctc1, bc1f, bc1t, bc1fl, bc1tl),
    cop_table(mfc2, dmfc2, cfc2, mtc2, dmtc2, ctc2, bc2f, bc2t, bc2fl, bc2tl),
};

constexpr IdTable<64> cop0_function_table = [] {
    auto t = empty_table<64>();
    t[0x01] = tlbr, t[0x02] = tlbwi, t[0x06] = tlbwr, t[0x08] = tlbp, t[0x18] = eret;
    return t;
}();

// The arithmetic and conversion functions of one float format; the compares
// c.cond.fmt occupy functions 48 to 63 in both S and D.
constexpr IdTable<64> float_table(bool is_double) {
    auto t = empty_table<64>();
    const InstrId s[] = {add_s,     sub_s,     mul_s,    div_s,     sqrt_s,    abs_s,     mov_s,    neg_s,
                         round_l_s, trunc_l_s, ceil_l_s, floor_l_s, round_w_s, trunc_w_s, ceil_w_s, floor_w_s};
    const InstrId d[] = {add_d,     sub_d,     mul_d,    div_d,     sqrt_d,    abs_d,     mov_d,    neg_d,
                         round_l_d, trunc_l_d, ceil_l_d, floor_l_d, round_w_d, trunc_w_d, ceil_w_d, floor_w_d};
    const InstrId cs[] = {c_f_s,  c_un_s,   c_eq_s,  c_ueq_s, c_olt_s, c_ult_s, c_ole_s, c_ule_s,
                          c_sf_s, c_ngle_s, c_seq_s, c_ngl_s, c_lt_s,  c_nge_s, c_le_s,  c_ngt_s};
    const InstrId cd[] = {c_f_d,  c_un_d,   c_eq_d,  c_ueq_d, c_olt_d, c_ult_d, c_ole_d, c_ule_d,
                          c_sf_d, c_ngle_d, c_seq_d, c_ngl_d, c_lt_d,  c_nge_d, c_le_d,  c_ngt_d};
    for (std::size_t i = 0; i < 16; ++i) {
        t[i] = is_double ? d[i] : s[i];
        t[48 + i] = is_double ? cd[i] : cs[i];
    }
    if (is_double) {
        t[0x20] = cvt_s_d, t[0x24] = cvt_w_d, t[0x25] = cvt_l_d;
    } else {
        t[0x21] = cvt_d_s, t[0x24] = cvt_w_s, t[0x25] = cvt_l_s;
    }
    return t;
}

constexpr IdTable<64> single_table = float_table(false);
constexpr IdTable<64> double_table = float_table(true);

constexpr IdTable<64> word_table = [] {
    auto t = empty_table<64>();
    t[0x20] = cvt_s_w, t[0x21] = cvt_d_w;
    return t;
}();

constexpr IdTable<64> long_table = [] {
    auto t = empty_table<64>();
    t[0x20] = cvt_s_l, t[0x21] = cvt_d_l;
    return t;
}();

// Opcode fields that select an instruction at each level.
constexpr std::uint32_t op_bits = 0xFC000000, function_bits = 0x0000003F;

struct Selection {
    InstrId id;
    std::uint32_t selector_bits;
};

// selector_bits is the set of bits that picked the entry, so decode_packed does not count them as
// stray. Example: op 0x11 with rs 0x11 and fn 0x05 reads double_table[5], abs_d, with op, rs and
// function bits as selectors.
Selection select(std::uint32_t word) {
    const std::uint32_t op = word >> 26;
    const std::uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31, fn = word & 63;
    switch (op) {
    case 0x00:
        return {special_table[fn], op_bits | function_bits};
    case 0x01:
        return {regimm_table[rt], op_bits | rt_bits};
    case 0x10:
    case 0x11:
    case 0x12: {
        const CopTables& cop = cop_tables[op - 0x10];
        // rs 8 is the branch group. Only rt 0 to 3 exist, and the whole rt field counts as
        // selector, so other rt values are invalid.
        if (rs == 0x08) {
            return {rt < 4 ? cop.branches[rt] : InstrId::invalid, op_bits | rs_bits | rt_bits};
        }
        if (op == 0x10 && rs == 0x10) {
            return {cop0_function_table[fn], op_bits | rs_bits | function_bits};
        }
        // Only rs 0x10, 0x11, 0x14 and 0x15 (S, D, W, L) have function tables. Any other rs at or
        // above 0x10 is invalid here.
        if (op == 0x11 && rs >= 0x10) {
            const IdTable<64>* table = rs == 0x10   ? &single_table
                                       : rs == 0x11 ? &double_table
                                       : rs == 0x14 ? &word_table
                                       : rs == 0x15 ? &long_table
                                                    : nullptr;
            return {table ? (*table)[fn] : InstrId::invalid, op_bits | rs_bits | function_bits};
        }
        // The move tables fill only rs 0 to 6, so any other rs, including COP2's float-format
        // range, decodes as invalid.
        return {cop.moves[rs], op_bits | rs_bits};
    }
    default:
        return {primary_table[op], op_bits};
    }
}

// Bit per pseudo form in the packed process-wide options.
enum : std::uint8_t {
    opt_enabled = 1 << 0,
    opt_b = 1 << 1,
    opt_beqz = 1 << 2,
    opt_bnez = 1 << 3,
    opt_bal = 1 << 4,
    opt_move = 1 << 5,
    opt_not = 1 << 6,
    opt_negu = 1 << 7,
};

// Gives each DecoderOptions field its own bit, so the whole setting fits one atomic byte.
constexpr std::uint8_t pack(const DecoderOptions& o) {
    return static_cast<std::uint8_t>((o.enabled ? opt_enabled : 0) | (o.b ? opt_b : 0) | (o.beqz ? opt_beqz : 0) |
                                     (o.bnez ? opt_bnez : 0) | (o.bal ? opt_bal : 0) | (o.move ? opt_move : 0) |
                                     (o.not_ ? opt_not : 0) | (o.negu ? opt_negu : 0));
}

// Starts from a default-constructed DecoderOptions. Relaxed loads and stores keep each read a
// whole byte but order nothing else.
std::atomic<std::uint8_t> process_options{pack(DecoderOptions{})};

InstrId pseudo_form(InstrId id, std::uint32_t word, std::uint8_t options) {
    // With the enabled bit clear, no pseudo form is produced whatever the other bits say.
    if (!(options & opt_enabled)) return id;
    const std::uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31;
    switch (id) {
    case beq:
        // b is tested before beqz, so beq $0,$0 becomes b when both are on and beqz when only beqz
        // is on.
        if (rs == 0 && rt == 0 && (options & opt_b)) return b;
        if (rt == 0 && (options & opt_beqz)) return beqz;
        return id;
    case bne:
        return rt == 0 && (options & opt_bnez) ? bnez : id;
    case bgezal:
        return rs == 0 && (options & opt_bal) ? bal : id;
    case or_:
        return rt == 0 && (options & opt_move) ? move : id;
    case nor:
        return rt == 0 && (options & opt_not) ? not_ : id;
    case subu:
        return rs == 0 && (options & opt_negu) ? negu : id;
    default:
        return id;
    }
}

Instruction decode_packed(std::uint32_t word, std::uint32_t address, std::uint8_t options) {
    Instruction result{word, address, InstrId::invalid};
    // Caught before the tables, so zero is nop rather than sll $0,$0,0.
    if (word == 0) {
        result.id = nop;
        return result;
    }
    const Selection selection = select(word);
    // Computed even for an invalid id; the check below then discards it.
    const std::uint32_t accepted =
        selection.selector_bits | operand_bits(info_table[std::size_t(selection.id)].operands);
    if (selection.id == InstrId::invalid || (word & ~accepted) != 0) return result;
    result.id = pseudo_form(selection.id, word, options);
    return result;
}

} // namespace

const InstrInfo& instr_info(InstrId id) {
    const auto index = static_cast<std::size_t>(id);
    // An id outside the table falls back to entry 0 instead of reading past the end.
    return info_table[index < instr_id_count ? index : 0];
}

void set_decoder_options(const DecoderOptions& options) {
    process_options.store(pack(options), std::memory_order_relaxed);
}

DecoderOptions decoder_options() {
    const std::uint8_t o = process_options.load(std::memory_order_relaxed);
    return DecoderOptions{(o & opt_enabled) != 0, (o & opt_b) != 0,    (o & opt_beqz) != 0, (o & opt_bnez) != 0,
                          (o & opt_bal) != 0,     (o & opt_move) != 0, (o & opt_not) != 0,  (o & opt_negu) != 0};
}

void configure_instruction_decoder() {
    DecoderOptions options;
    // Turns off beqz, bnez, move, not and bal. enabled, b and negu keep their default-constructed
    // values.
    options.beqz = options.bnez = options.move = options.not_ = options.bal = false;
    set_decoder_options(options);
}

std::uint32_t Instruction::target() const {
    // Jump example: address 0x80001000 with index field 0x400 gives (0x80001004 & 0xF0000000) |
    // 0x1000 = 0x80001000.
    if (info().operands == Operands::jump) {
        return ((address + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
    }
    // Branches count from the delay slot. When simm16() gives -1, a branch at 0x1000 targets
    // 0x1000 + 4 - 4 = 0x1000.
    return address + 4 + static_cast<std::uint32_t>(simm16() * 4);
}

Instruction decode_instruction(std::uint32_t word, std::uint32_t address, const DecoderOptions& options) {
    // Uses the given options for this call only and leaves the process-wide byte unchanged.
    return decode_packed(word, address, pack(options));
}

Instruction decode_instruction(std::uint32_t word, std::uint32_t address) {
    // Uses whatever set_decoder_options stored last, read once for this decode.
    return decode_packed(word, address, process_options.load(std::memory_order_relaxed));
}

} // namespace Pellarin
