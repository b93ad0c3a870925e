/*
 * Builds 32-bit MIPS instruction words from their fields with constexpr helpers, and lays
 * hand-written functions and data out in one relocatable section with ProgramBuilder. Each
 * add_function or add_data call appends at next_address, so items sit back to back in call order,
 * and the section's size is the only running offset. ROM bytes are written most significant byte
 * first, while each function's own word list holds byte-swapped copies.
 */
#pragma once
// MIPS instruction words for hand-written test functions, encoded from the
// instruction formats (checked against mips-linux-gnu-objdump when written),
// and a builder of one-section programs whose ROM bytes hold the functions
// and data words in the console's byte order.

#include "pellarin/recomp_program.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mips_words {

// Register numbers as they go into the 5-bit register fields; only the registers the tests name
// are listed.
enum Reg : std::uint32_t {
    zero = 0,
    at = 1,
    v0 = 2,
    v1 = 3,
    a0 = 4,
    a1 = 5,
    a2 = 6,
    a3 = 7,
    t0 = 8,
    t1 = 9,
    t2 = 10,
    t3 = 11,
    s0 = 16,
    s1 = 17,
    gp = 28,
    sp = 29,
    ra = 31,
};

constexpr std::uint32_t r_type(std::uint32_t rs, std::uint32_t rt, std::uint32_t rd, std::uint32_t sa,
                               std::uint32_t fn) {
    // Nothing is masked, so each argument must already fit its field (5 bits, or 6 for fn).
    // Example: addu(a0, a1, zero) gives 5<<21 | 4<<11 | 0x21 = 0x00A02021.
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
constexpr std::uint32_t i_type(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::int32_t imm) {
    // Only the immediate is masked to 16 bits, so a negative value keeps its two's complement low
    // half: addiu(sp, sp, -16) gives 0x24000000 | 0x03A00000 | 0x001D0000 | 0xFFF0 = 0x27BDFFF0.
    return op << 26 | rs << 21 | rt << 16 | (static_cast<std::uint32_t>(imm) & 0xFFFF);
}
// PC-relative branch offset from the branch at `from` to `to`.
constexpr std::int32_t offset(std::uint32_t from, std::uint32_t to) {
    // Counts words from the delay slot, not from the branch, and the unsigned difference turns
    // negative after the cast for a backward branch: from 0x80000010 to 0x80000000 gives -20 / 4 =
    // -5.
    return static_cast<std::int32_t>(to - (from + 4)) / 4;
}

constexpr std::uint32_t nop = 0;
constexpr std::uint32_t lui(std::uint32_t rt, std::uint32_t imm) { return i_type(0x0F, 0, rt, imm); }
constexpr std::uint32_t addiu(std::uint32_t rt, std::uint32_t rs, std::int32_t imm) {
    return i_type(0x09, rs, rt, imm);
}
constexpr std::uint32_t ori(std::uint32_t rt, std::uint32_t rs, std::int32_t imm) { return i_type(0x0D, rs, rt, imm); }
constexpr std::uint32_t lw(std::uint32_t rt, std::int32_t off, std::uint32_t base) {
    return i_type(0x23, base, rt, off);
}
constexpr std::uint32_t sw(std::uint32_t rt, std::int32_t off, std::uint32_t base) {
    return i_type(0x2B, base, rt, off);
}
constexpr std::uint32_t addu(std::uint32_t rd, std::uint32_t rs, std::uint32_t rt) {
    return r_type(rs, rt, rd, 0, 0x21);
}
constexpr std::uint32_t or_(std::uint32_t rd, std::uint32_t rs, std::uint32_t rt) {
    return r_type(rs, rt, rd, 0, 0x25);
}
constexpr std::uint32_t jr(std::uint32_t rs) { return r_type(rs, 0, 0, 0, 0x08); }
constexpr std::uint32_t jalr(std::uint32_t rd, std::uint32_t rs) { return r_type(rs, 0, rd, 0, 0x09); }
constexpr std::uint32_t mult(std::uint32_t rs, std::uint32_t rt) { return r_type(rs, rt, 0, 0, 0x18); }
constexpr std::uint32_t syscall_ = 0x0000000C;
constexpr std::uint32_t break_ = 0x0000000D;
// Keeps only target bits 2 to 27; at run time the top four bits come from the jump's own region,
// so the target must share them with the delay slot.
constexpr std::uint32_t j(std::uint32_t target) { return 0x08000000 | ((target >> 2) & 0x03FFFFFF); }
constexpr std::uint32_t jal(std::uint32_t target) { return 0x0C000000 | ((target >> 2) & 0x03FFFFFF); }
constexpr std::uint32_t beq(std::uint32_t rs, std::uint32_t rt, std::uint32_t from, std::uint32_t to) {
    return i_type(0x04, rs, rt, offset(from, to));
}
constexpr std::uint32_t bne(std::uint32_t rs, std::uint32_t rt, std::uint32_t from, std::uint32_t to) {
    return i_type(0x05, rs, rt, offset(from, to));
}
constexpr std::uint32_t beql(std::uint32_t rs, std::uint32_t rt, std::uint32_t from, std::uint32_t to) {
    return i_type(0x14, rs, rt, offset(from, to));
}
constexpr std::uint32_t bgezal(std::uint32_t rs, std::uint32_t from, std::uint32_t to) {
    // REGIMM opcode 1 with 0x11 in the rt field selects the linking form.
    return i_type(0x01, rs, 0x11, offset(from, to));
}
// The coprocessor opcode and move direction are baked into each constant; rt is the general
// register and rd or fs the coprocessor register.
constexpr std::uint32_t mfc0(std::uint32_t rt, std::uint32_t rd) { return 0x40000000 | rt << 16 | rd << 11; }
constexpr std::uint32_t mtc0(std::uint32_t rt, std::uint32_t rd) { return 0x40800000 | rt << 16 | rd << 11; }
constexpr std::uint32_t cfc1(std::uint32_t rt, std::uint32_t fs) { return 0x44400000 | rt << 16 | fs << 11; }
constexpr std::uint32_t ctc1(std::uint32_t rt, std::uint32_t fs) { return 0x44C00000 | rt << 16 | fs << 11; }

// One relocatable section at `base` (ROM offset 0) that functions and data
// are appended to, back to back.
class ProgramBuilder {
public:
    // The section's rom_address keeps RecompSection's default; every builder call below works on
    // this section at index 0.
    explicit ProgramBuilder(std::uint32_t base = 0x80000000) {
        Pellarin::RecompSection section;
        section.ram_address = base;
        section.relocatable = true;
        section.name = "mod_section_0";
        program_.sections.push_back(std::move(section));
    }

    std::uint32_t next_address() const { return section().ram_address + section().size; }

    // The function's RAM and ROM addresses are taken from the current size before add_data grows
    // it, so they point at the function's first word.
    std::size_t add_function(std::string name, const std::vector<std::uint32_t>& words) {
        Pellarin::RecompFunction function;
        function.ram_address = next_address();
        function.rom_address = section().rom_address + section().size;
        function.name = std::move(name);
        // The function's word list gets byte-swapped copies of the host values, while add_data
        // writes the ROM bytes high byte first.
        for (const std::uint32_t w : words)
            function.words.push_back(__builtin_bswap32(w));
        add_data(words);
        return program_.add_function(std::move(function));
    }

    void add_data(const std::vector<std::uint32_t>& words) {
        for (const std::uint32_t w : words) {
            // Shifts 24, 16, 8 and 0 write the high byte first: 0x27BDFFF0 becomes 27 BD FF F0.
            for (int shift = 24; shift >= 0; shift -= 8)
                program_.rom.push_back(static_cast<std::uint8_t>(w >> shift));
        }
        // Grows by four bytes per word with no padding, which moves next_address past the new
        // words.
        program_.sections[0].size += static_cast<std::uint32_t>(4 * words.size());
    }

    Pellarin::RecompProgram& program() { return program_; }

private:
    const Pellarin::RecompSection& section() const { return program_.sections[0]; }
    Pellarin::RecompProgram program_;
};

} // namespace mips_words
