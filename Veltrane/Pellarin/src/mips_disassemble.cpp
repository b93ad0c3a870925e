/*
 * Renders one decoded instruction as assembly text. append_disassembly writes the mnemonic, then
 * walks the operand layout named by the instruction's info, sending each field through an
 * OperandWriter that supplies the separators and the register or number formatting. Words the
 * decoder marked invalid come out as a .word directive in hex. Branch and jump operands print
 * either the caller's target text or the absolute target address. disassemble returns the same
 * text in a fresh string.
 */
#include "pellarin/mips_decoder.h"

#include <array>
#include <charconv>

// The text follows the conventions of the GNU disassembler in its no-aliases
// mode (ABI register names, hexadecimal logical immediates and shift amounts,
// decimal arithmetic immediates and offsets, absolute branch targets), so
// that comments in generated code read like the listings people compare them
// with, and the decoder can be checked against that tool word for word.

namespace Pellarin {

namespace {

// Indexed by the 5-bit register number, 0 to 31; entry 30 is written s8.
constexpr std::array<std::string_view, 32> gpr_names{"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                                     "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                                     "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra"};

// Lower-case hex with a 0x prefix and no padding, so 255 becomes 0xff; 16 bytes hold the at most 8
// digits of a 32-bit value.
void put_hex(std::string& out, std::uint32_t value) {
    char buffer[16];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, 16).ptr;
    out += "0x";
    out.append(buffer, end);
}

// Signed decimal with no prefix, so -4 prints as -4; 24 bytes cover any 64-bit value with its
// sign.
void put_dec(std::string& out, std::int64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

// Appends operands one by one: a space before the first, commas between.
class OperandWriter {
public:
    OperandWriter(std::string& out, const Instruction& in, std::string_view target_text)
        : out_(out), in_(in), target_text_(target_text) {}

    // Every operand method calls next() first, so the separator comes before the text; reg must be
    // 0 to 31 to index the name table.
    void gpr(int reg) { next() += gpr_names[static_cast<std::size_t>(reg)]; }
    // The comma operator runs next() and its "$f" first, then put_dec appends the number right
    // after it, giving for example $f12.
    void fpr(int reg) { next() += "$f", put_dec(out_, reg); }
    void copreg(int reg) { next() += '$', put_dec(out_, reg); }
    void hex(std::uint32_t value) { put_hex(next(), value); }
    void dec(std::int64_t value) { put_dec(next(), value); }

    // Only control registers 0 and 31 have names here; any other prints as a plain $n.
    void fcr(int reg) {
        if (reg == 0 || reg == 31) {
            next() += reg == 0 ? "c1_fir" : "c1_fcsr";
        } else {
            copreg(reg);
        }
    }

    // With no caller text, the absolute target taken from the instruction is printed in hex;
    // otherwise the caller's text, such as a label, is printed instead.
    void target() {
        if (target_text_.empty()) {
            hex(in_.target());
        } else {
            next() += target_text_;
        }
    }

    // offset(base)
    void mem() {
        // Only the offset goes through next(), so the parenthesised base follows it directly:
        // simm16 -8 with rs 29 gives -8(sp).
        dec(in_.simm16());
        out_ += '(';
        out_ += gpr_names[static_cast<std::size_t>(in_.rs())];
        out_ += ')';
    }

private:
    // The first operand is set off from the mnemonic by a space, and each later one by a bare
    // comma with no space.
    std::string& next() {
        out_ += first_ ? ' ' : ',';
        first_ = false;
        return out_;
    }

    std::string& out_;
    const Instruction& in_;
    std::string_view target_text_;
    bool first_ = true;
};

} // namespace

// Appends to out rather than replacing it, so a caller can write a prefix first, as
// write_source_text does with the instruction address.
void append_disassembly(std::string& out, const Instruction& in, std::string_view target_text) {
    if (in.id == InstrId::invalid) {
        out += ".word ";
        put_hex(out, in.word);
        return;
    }
    const InstrInfo& info = in.info();
    out += info.mnemonic;
    OperandWriter w(out, in, target_text);
    switch (info.operands) {
    case Operands::none:
        break;
    case Operands::d_s_t:
        w.gpr(in.rd()), w.gpr(in.rs()), w.gpr(in.rt());
        break;
    case Operands::d_t_s:
        w.gpr(in.rd()), w.gpr(in.rt()), w.gpr(in.rs());
        break;
    case Operands::d_t_sa:
        w.gpr(in.rd()), w.gpr(in.rt()), w.hex(std::uint32_t(in.sa()));
        break;
    case Operands::d_s:
        w.gpr(in.rd()), w.gpr(in.rs());
        break;
    case Operands::d_t:
        w.gpr(in.rd()), w.gpr(in.rt());
        break;
    case Operands::d:
        w.gpr(in.rd());
        break;
    case Operands::s:
        w.gpr(in.rs());
        break;
    case Operands::s_t:
        w.gpr(in.rs()), w.gpr(in.rt());
        break;
    case Operands::s_t_code: {
        w.gpr(in.rs()), w.gpr(in.rt());
        // The code is the 10 bits above the function field; a zero code is left out entirely.
        if (const std::uint32_t code = (in.word >> 6) & 0x3FF; code != 0) w.hex(code);
        break;
    }
    case Operands::jalr:
        // A jalr that links through ra prints only the jump register; any other link register is
        // printed first.
        if (in.rd() != 31) w.gpr(in.rd());
        w.gpr(in.rs());
        break;
    case Operands::syscall_code:
        // The syscall code spans bits 6 to 25, 20 bits in all; a zero code prints no operand.
        if (const std::uint32_t code = (in.word >> 6) & 0xFFFFF; code != 0) w.hex(code);
        break;
    case Operands::break_code: {
        // The 20-bit code is split into two 10-bit halves. The high half prints whenever either
        // half is nonzero, so high 0 and low 7 print as 0x0,0x7, while both zero print nothing.
        const std::uint32_t high = (in.word >> 16) & 0x3FF, low = (in.word >> 6) & 0x3FF;
        if (high != 0 || low != 0) w.hex(high);
        if (low != 0) w.hex(low);
        break;
    }
    case Operands::t_s_simm:
        w.gpr(in.rt()), w.gpr(in.rs()), w.dec(in.simm16());
        break;
    case Operands::t_s_uimm:
        w.gpr(in.rt()), w.gpr(in.rs()), w.hex(in.imm16());
        break;
    case Operands::t_uimm:
        w.gpr(in.rt()), w.hex(in.imm16());
        break;
    case Operands::s_simm:
        w.gpr(in.rs()), w.dec(in.simm16());
        break;
    case Operands::s_t_branch:
        w.gpr(in.rs()), w.gpr(in.rt()), w.target();
        break;
    case Operands::s_branch:
        w.gpr(in.rs()), w.target();
        break;
    case Operands::branch:
    case Operands::jump:
        w.target();
        break;
    case Operands::t_mem:
        w.gpr(in.rt()), w.mem();
        break;
    case Operands::ft_mem:
        w.fpr(in.ft()), w.mem();
        break;
    case Operands::cop_mem:
        w.copreg(in.rt()), w.mem();
        break;
    case Operands::cache_mem:
        // The cache operation sits in the rt field and prints as a hex number, not as a register.
        w.hex(std::uint32_t(in.rt())), w.mem();
        break;
    case Operands::t_copreg:
        w.gpr(in.rt()), w.copreg(in.rd());
        break;
    case Operands::t_fs:
        w.gpr(in.rt()), w.fpr(in.fs());
        break;
    case Operands::t_fcr:
        w.gpr(in.rt()), w.fcr(in.cop1_cs());
        break;
    case Operands::fd_fs_ft:
        w.fpr(in.fd()), w.fpr(in.fs()), w.fpr(in.ft());
        break;
    case Operands::fd_fs:
        w.fpr(in.fd()), w.fpr(in.fs());
        break;
    case Operands::fs_ft:
        w.fpr(in.fs()), w.fpr(in.ft());
        break;
    }
}

std::string disassemble(const Instruction& instruction, std::string_view target_text) {
    std::string out;
    append_disassembly(out, instruction, target_text);
    return out;
}

} // namespace Pellarin
