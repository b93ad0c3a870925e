#include "pellarin/function_analysis.h"

#include "pellarin/recomp_program.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace Pellarin {

namespace {

constexpr int reg_zero = 0, reg_gp = 28, reg_sp = 29, reg_ra = 31;

// The big-endian word at `offset` of the ROM bytes; empty when any of its
// four bytes lies beyond them. Offsets are computed in 32 bits, as addresses
// are, so one below the function's section wraps to a large value and is
// refused here too.
std::optional<std::uint32_t> rom_word(const RecompProgram& program, std::uint32_t offset) {
    if (std::uint64_t{offset} + 4 > program.rom.size()) return std::nullopt;
    const std::uint8_t* p = program.rom.data() + offset;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t function_end(const RecompFunction& function) {
    return function.ram_address + static_cast<std::uint32_t>(4 * function.words.size());
}

// An address that can start an instruction of the function.
bool is_code_address(const RecompFunction& function, std::uint32_t address) {
    return address >= function.ram_address && address < function_end(function) &&
           (address - function.ram_address) % 4 == 0;
}

// Register moves (or, daddu, and an addu that matched no pattern).
void move_state(const Instruction& in, RegisterStates& r) {
    const int rs = in.rs(), rt = in.rt(), rd = in.rd();
    if (rs == reg_zero) {
        r[rd] = r[rt];
    } else if (rt == reg_zero) {
        r[rd] = r[rs];
    } else {
        r[rd] = RegisterState{};
    }
}

void analyze_addu(const Instruction& in, RegisterStates& r) {
    const int rs = in.rs(), rt = in.rt(), rd = in.rd();
    const RegisterState a = r[rs], b = r[rt];
    const auto take_with_index = [&](const RegisterState& base, int index_register) {
        r[rd] = base;
        r[rd].addu_address = in.address;
        r[rd].index_register = static_cast<std::uint8_t>(index_register);
        r[rd].has_index = true;
    };
    if (a.has_got_offset != b.has_got_offset) {
        a.has_got_offset ? take_with_index(a, rt) : take_with_index(b, rs);
    } else if ((rs == reg_gp || rt == reg_gp) && a.has_got_loaded != b.has_got_loaded) {
        r[rd] = rs == reg_gp ? b : a;
    } else if (a.has_lui != b.has_lui) {
        a.has_lui ? take_with_index(a, rt) : take_with_index(b, rs);
    } else {
        move_state(in, r);
    }
}

// Checks a $sp offset and makes its slot exist; false after the message.
bool stack_slot(const char* op, const char* direction, std::int32_t offset, std::vector<RegisterState>& stack) {
    if (offset % 4 != 0) {
        std::fprintf(stderr, "Invalid alignment on offset for %s %s stack: %d\n", op, direction, offset);
        return false;
    }
    if (offset < 0) {
        std::fprintf(stderr, "Negative offset for %s %s stack: %d\n", op, direction, offset);
        return false;
    }
    const std::size_t slot = static_cast<std::size_t>(offset / 4);
    if (stack.size() <= slot) stack.resize(slot + 1);
    return true;
}

void analyze_lw(const Instruction& in, RegisterStates& r, bool got_present) {
    const int rs = in.rs(), rt = in.rt();
    const RegisterState base = r[rs];
    RegisterState& out = r[rt];
    out = RegisterState{};
    if (base.has_lui && base.has_index) {
        const bool zero_offset = in.imm16() == 0;
        if (zero_offset || !base.has_addiu) {
            out.loaded_table_address = zero_offset ? base.lui_value + static_cast<std::uint32_t>(base.addiu_offset)
                                                   : base.lui_value + static_cast<std::uint32_t>(in.simm16());
            out.loaded_lw_address = in.address;
            out.loaded_addu_address = base.addu_address;
            out.loaded_index_register = base.index_register;
            out.has_loaded = true;
        }
    } else if (base.has_got_offset && base.has_index) {
        out.got_offset = base.got_offset;
        out.loaded_lw_address = in.address;
        out.loaded_addu_address = base.addu_address;
        out.loaded_table_address = in.imm16();
        out.loaded_index_register = base.index_register;
        out.has_got_loaded = true;
    } else if (rs == reg_gp && got_present) {
        out.got_offset = in.imm16();
        out.has_got_offset = true;
    }
}

void analyze_jr(const Instruction& in, std::vector<JumpTable>& tables, const RegisterStates& r) {
    const int rs = in.rs();
    if (rs == reg_ra) return;
    const RegisterState& s = r[rs];
    if (!s.has_loaded && !s.has_got_loaded) return;
    JumpTable table;
    table.table_address = s.loaded_table_address;
    table.index_register = s.loaded_index_register;
    table.lw_address = s.loaded_lw_address;
    table.addu_address = s.loaded_addu_address;
    table.jr_address = in.address;
    if (!s.has_loaded) table.got_offset = s.got_offset;
    tables.push_back(std::move(table));
}

// The section whose bytes hold a table at `address`: the one a relocation
// of the function's code names with exactly that address (the lui and
// lw/addiu that form it), else the one whose linked bytes hold it. The
// loader places every section of a mod apart, so a table cannot be assumed
// to lie in the function's own section or at its linked distance from it.
std::optional<std::uint16_t> table_section(const RecompProgram& program, const RecompFunction& function,
                                           std::uint32_t address) {
    const std::uint32_t from = function.ram_address, to = function_end(function);
    for (const RecompReloc& reloc : program.sections[function.section_index].relocations) {
        if (reloc.address < from || reloc.address >= to || reloc.reference) continue;
        if (reloc.type != reloc_mips_hi16 && reloc.type != reloc_mips_lo16) continue;
        if (reloc.target_section >= program.sections.size()) continue;
        if (program.sections[reloc.target_section].ram_address + reloc.target_offset == address) {
            return reloc.target_section;
        }
    }
    for (std::size_t i = 0; i < program.sections.size(); ++i) {
        const RecompSection& section = program.sections[i];
        if (address >= section.ram_address && address - section.ram_address < section.size) {
            return static_cast<std::uint16_t>(i);
        }
    }
    return std::nullopt;
}

// Reads the entries of one table: words up to `end` (the next table's
// address) and the end of its section's bytes, while each is an
// instruction address of the function. A table that gets no entry is none
// at all: the jr through it calls what it loaded (a table of function
// pointers, or one in zero-filled memory that the program fills itself).
void size_table(const RecompProgram& program, const RecompFunction& function, JumpTable& table, std::uint32_t end,
                std::optional<std::uint32_t> got_address) {
    const std::optional<std::uint16_t> index = table_section(program, function, table.table_address);
    if (!index) return;
    const RecompSection& section = program.sections[*index];
    const std::uint32_t into = table.table_address - section.ram_address;
    // Words past the section's bytes, or past the ROM bytes when a symbol
    // file claims more than it has, are never read.
    const std::uint64_t bytes_end = std::min<std::uint64_t>(std::uint64_t{section.rom_address} + section.size,
                                                            program.rom.size());
    table.rom_address = section.rom_address + into;
    table.section_index = *index;
    for (std::uint64_t a = table.table_address, at = std::uint64_t{section.rom_address} + into;
         a < end && at + 4 <= bytes_end; a += 4, at += 4) {
        std::uint32_t target = *rom_word(program, static_cast<std::uint32_t>(at));
        if (got_address && table.got_offset) target += *got_address;
        if (!is_code_address(function, target)) break;
        table.entries.push_back(target);
    }
}

} // namespace

bool analyze_instruction(const Instruction& in, std::vector<JumpTable>& tables, RegisterStates& r,
                         std::vector<RegisterState>& stack, bool got_present) {
    const int rs = in.rs(), rt = in.rt();
    switch (in.id) {
    case InstrId::lui:
        r[rt] = RegisterState{};
        r[rt].lui_value = std::uint32_t{in.imm16()} << 16;
        r[rt].has_lui = true;
        return true;
    case InstrId::addiu: {
        const bool had_addiu = r[rs].has_addiu;
        r[rt] = r[rs];
        if (had_addiu) {
            r[rt] = RegisterState{};
        } else {
            r[rt].addiu_offset = in.simm16();
            r[rt].has_addiu = true;
        }
        return true;
    }
    case InstrId::lw:
        if (rs == reg_sp) {
            if (!stack_slot("lw", "from", in.simm16(), stack)) return false;
            r[rt] = stack[static_cast<std::size_t>(in.simm16() / 4)];
        } else {
            analyze_lw(in, r, got_present);
        }
        return true;
    case InstrId::sw:
        if (rs == reg_sp) {
            if (!stack_slot("sw", "to", in.simm16(), stack)) return false;
            stack[static_cast<std::size_t>(in.simm16() / 4)] = r[rt];
        }
        return true;
    case InstrId::addu:
        analyze_addu(in, r);
        return true;
    case InstrId::or_:
    case InstrId::daddu:
        move_state(in, r);
        return true;
    case InstrId::jr:
        analyze_jr(in, tables, r);
        return true;
    default:
        if (in.writes_rd()) r[in.rd()] = RegisterState{};
        if (in.writes_rt()) r[rt] = RegisterState{};
        return true;
    }
}

bool analyze_function(const RecompProgram& program, const RecompFunction& function,
                      std::span<const Instruction> instructions, std::vector<JumpTable>& tables) {
    const RecompSection& section = program.sections[function.section_index];
    const std::optional<std::uint32_t> got_address = section.got_address;
    tables.clear();
    RegisterStates registers{};
    std::vector<RegisterState> stack;
    for (const Instruction& in : instructions) {
        if (!analyze_instruction(in, tables, registers, stack, got_address.has_value())) return false;
    }

    if (got_address) {
        const std::uint32_t got_rom = function.rom_address + *got_address - function.ram_address;
        for (JumpTable& table : tables) {
            if (!table.got_offset) continue;
            const auto entry = rom_word(program, got_rom + *table.got_offset);
            if (!entry) {
                std::printf("GOT entry 0x%X of the jump table for instruction at 0x%08X lies past the end of the "
                            "program's bytes\n",
                            *table.got_offset, table.jr_address);
                return false;
            }
            table.table_address += *entry + section.ram_address;
        }
    }

    std::sort(tables.begin(), tables.end(),
              [](const JumpTable& a, const JumpTable& b) { return a.table_address < b.table_address; });
    for (std::size_t i = 0; i < tables.size(); ++i) {
        // Two jr through one table (gcc copies a dispatch block to shorten
        // a path) share its entries; the table ends at the next other one.
        if (i > 0 && tables[i].table_address == tables[i - 1].table_address) {
            tables[i].rom_address = tables[i - 1].rom_address;
            tables[i].section_index = tables[i - 1].section_index;
            tables[i].entries = tables[i - 1].entries;
            continue;
        }
        std::size_t next = i + 1;
        while (next < tables.size() && tables[next].table_address == tables[i].table_address)
            ++next;
        const std::uint32_t end = next < tables.size() ? tables[next].table_address : 0xFFFFFFFFu;
        size_table(program, function, tables[i], end, got_address);
    }
    std::erase_if(tables, [](const JumpTable& table) { return table.entries.empty(); });
    return true;
}

std::string check_jump_tables(const RecompProgram& program, const RecompFunction& function,
                              std::span<const JumpTable> tables) {
    char text[160];
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const JumpTable& t = tables[i];
        const auto inside = [&](std::uint32_t address) { return is_code_address(function, address); };
        if (t.entries.empty()) {
            std::snprintf(text, sizeof text, "jump table at 0x%08X has no entries", t.table_address);
        } else if (std::uint64_t{t.rom_address} + 4 * t.entries.size() > program.rom.size()) {
            std::snprintf(text, sizeof text, "jump table at 0x%08X (ROM 0x%X, %zu entries) lies beyond the ROM bytes",
                          t.table_address, t.rom_address, t.entries.size());
        } else if (!std::all_of(t.entries.begin(), t.entries.end(), inside)) {
            std::snprintf(text, sizeof text, "jump table at 0x%08X has a target outside the function", t.table_address);
        } else if (!inside(t.lw_address) || !inside(t.addu_address) || !inside(t.jr_address)) {
            std::snprintf(text, sizeof text, "jump table at 0x%08X is used from outside the function", t.table_address);
        } else if (i > 0 && tables[i - 1].table_address > t.table_address) {
            std::snprintf(text, sizeof text, "jump tables out of order at 0x%08X", t.table_address);
        } else {
            continue;
        }
        return text;
    }
    return {};
}

} // namespace Pellarin
