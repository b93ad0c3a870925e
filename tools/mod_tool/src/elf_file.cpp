/*
 * Parses a whole ELF image in passes, each resting on the one before. It reads the identification
 * and header, then every section header with its byte range checked, then section names from the
 * name table. Next come the single symbol table and its string table, then REL/RELA entries
 * grouped by the section they apply to. Reader holds the input span and does every big-endian
 * read. Its `need` is the bounds check each pass makes before reading a table, so later reads
 * index without checking again. The result keeps a copy of the input, which section_bytes slices
 * by the offsets checked here.
 */
#include "text.h"
#include "mod_tool/elf_file.h"

#include <cstring>

namespace mod_tool {

namespace {

constexpr std::uint16_t em_mips = 8;
// The ELF32 sizes of the file header, a section header and a symbol entry.
constexpr std::size_t header_size = 52, section_header_size = 40, symbol_size = 16;

struct Reader {
    std::span<const std::uint8_t> bytes;

    // Written with a subtraction so that offset + size cannot overflow. The 64-bit parameters keep
    // products such as count * 40 from wrapping.
    void need(std::uint64_t offset, std::uint64_t size, const char* what) const {
        if (offset > bytes.size() || size > bytes.size() - offset) {
            throw ModToolError(text("ELF file is cut short: ", what, " at 0x", hex(offset), " (", size,
                                    " bytes) lies beyond its ", bytes.size(), " bytes"));
        }
    }
    std::uint32_t u32(std::size_t at) const {
        return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
               bytes[at + 3];
    }
    std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]); }
};

// A NUL-ended name inside a string table section.
std::string name_in(const Reader& r, const ElfSection& table, std::uint32_t start, const char* what) {
    // Keeps the memchr length below positive; the table's own byte range was already checked in
    // the section loop.
    if (start >= table.size) {
        throw ModToolError(text(what, " name at ", start, " lies beyond its string table of ", table.size, " bytes"));
    }
    const auto* first = r.bytes.data() + table.offset + start;
    // The search stops at the table's end, so a name that runs off it is refused instead of read
    // past.
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(first, 0, table.size - start));
    if (end == nullptr) throw ModToolError(text(what, " name at ", start, " is not ended in its string table"));
    return std::string(first, end);
}

void check_section_bytes(const Reader& r, const ElfSection& s, std::size_t index) {
    if (s.type == sht_nobits) return;
    r.need(s.offset, s.size, text("section ", index).c_str());
}

} // namespace

// at() throws std::out_of_range, not ModToolError, for a bad index. The slice is within `bytes`
// only because read_elf checked every range that is not NOBITS.
std::span<const std::uint8_t> ElfFile::section_bytes(std::size_t index) const {
    const ElfSection& s = sections.at(index);
    if (s.type == sht_nobits) return {};
    return std::span<const std::uint8_t>(bytes).subspan(s.offset, s.size);
}

ElfFile read_elf(std::span<const std::uint8_t> bytes) {
    const Reader r{bytes};
    if (bytes.size() < 16 || std::memcmp(bytes.data(),
                                         "\x7F"
                                         "ELF",
                                         4) != 0)
        throw ModToolError("Not an ELF file");
    // Bytes 4 (class) and 5 (data) of the 16-byte identification are checked before the full
    // header is needed.
    if (bytes[4] != 1) throw ModToolError("Not a 32-bit ELF file (build with -mabi=32)");
    if (bytes[5] != 2) throw ModToolError("Not a big-endian ELF file (use mips-linux-gnu-gcc, not mipsel)");
    // Covers every header read below, up to the halfword at 50.
    r.need(0, header_size, "the ELF header");
    ElfFile elf;
    elf.type = r.u16(16);
    if (r.u16(18) != em_mips) throw ModToolError("Not a MIPS ELF file");
    if (elf.type != et_rel && elf.type != et_exec) {
        throw ModToolError("ELF file is neither an object (gcc -c) nor a statically linked program");
    }
    elf.flags = r.u32(36);
    const std::uint32_t table = r.u32(32);
    const std::uint16_t entry_size = r.u16(46), count = r.u16(48), names = r.u16(50);
    // The header also holds 0 when the count is kept elsewhere in extended numbering, which is
    // refused here along with a file that really has no sections.
    if (count == 0) throw ModToolError("ELF file has no sections");
    if (entry_size != section_header_size) {
        throw ModToolError(text("ELF section headers are ", entry_size, " bytes, not 40"));
    }
    // With every header checked at once, the loop reads without checking again.
    // check_section_bytes then checks each section's own range, but not NOBITS, which takes no
    // file bytes.
    r.need(table, std::uint64_t{count} * section_header_size, "the section headers");
    elf.sections.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = table + i * section_header_size;
        ElfSection& s = elf.sections[i];
        s.type = r.u32(at + 4);
        s.flags = r.u32(at + 8);
        s.address = r.u32(at + 12);
        s.offset = r.u32(at + 16);
        s.size = r.u32(at + 20);
        s.link = r.u32(at + 24);
        s.info = r.u32(at + 28);
        s.alignment = r.u32(at + 32);
        s.entry_size = r.u32(at + 36);
        check_section_bytes(r, s, i);
    }
    if (names >= count || elf.sections[names].type == sht_nobits) {
        throw ModToolError(text("ELF section name table index ", names, " is not a section with bytes"));
    }
    for (std::size_t i = 0; i < count; ++i) {
        // sh_name is the first word of each section header.
        elf.sections[i].name = name_in(r, elf.sections[names], r.u32(table + i * section_header_size), "Section");
    }

    // Index 0 is the null section, so 0 can stand for "none found".
    std::size_t symbol_table = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (elf.sections[i].type != sht_symtab) continue;
        if (symbol_table != 0) throw ModToolError("ELF file has two symbol tables");
        symbol_table = i;
    }
    if (symbol_table == 0) throw ModToolError("ELF file has no symbol table (was it stripped?)");
    const ElfSection& symtab = elf.sections[symbol_table];
    if (symtab.link >= count || elf.sections[symtab.link].type == sht_nobits) {
        throw ModToolError("ELF symbol table names no string table");
    }
    const ElfSection& strtab = elf.sections[symtab.link];
    // A partial entry at the end is dropped by the division. The symbol table's range was checked,
    // so every entry read stays inside.
    elf.symbols.resize(symtab.size / symbol_size);
    for (std::size_t i = 0; i < elf.symbols.size(); ++i) {
        const std::size_t at = symtab.offset + i * symbol_size;
        ElfSymbol& sym = elf.symbols[i];
        const std::uint32_t name = r.u32(at);
        sym.value = r.u32(at + 4);
        sym.size = r.u32(at + 8);
        // st_info: the low four bits hold the type, the high four the binding.
        sym.type = bytes[at + 12] & 0xF;
        sym.binding = bytes[at + 12] >> 4;
        sym.section = r.u16(at + 14);
        // Indexes from 0xFF00 up are reserved values (shn_abs, shn_common) and pass unchecked.
        if (sym.section != shn_undef && sym.section < 0xFF00 && sym.section >= count) {
            throw ModToolError(
                text("Symbol ", i, " lies in section ", sym.section, ", but the file has ", count, " sections"));
        }
        // Name offset 0 means no name, and the string table is not touched.
        sym.name = name == 0 ? std::string() : name_in(r, strtab, name, "Symbol");
    }

    elf.relocations.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const ElfSection& s = elf.sections[i];
        if (s.type != sht_rel && s.type != sht_rela) continue;
        // Relocation sections tied to another symbol table are skipped, leaving their target's
        // list unchanged.
        if (s.link != symbol_table) continue; // not ours to read (no other table exists in practice)
        if (s.info == 0 || s.info >= count) {
            throw ModToolError(
                text("Relocation section ", s.name, " applies to section ", s.info, ", which does not exist"));
        }
        // A REL entry is offset and info (8 bytes); RELA adds a 4-byte addend.
        const std::size_t size = s.type == sht_rel ? 8 : 12;
        auto& out = elf.relocations[s.info];
        // The size_t sum cannot wrap at 32 bits, and a trailing partial entry is dropped.
        for (std::size_t at = s.offset; at + size <= std::size_t{s.offset} + s.size; at += size) {
            ElfRelocation rel;
            rel.offset = r.u32(at);
            const std::uint32_t info = r.u32(at + 4);
            // r_info keeps the type in its low byte and the symbol index above it: 0x00000504
            // gives symbol 5, type 4.
            rel.type = static_cast<std::uint8_t>(info & 0xFF);
            rel.symbol = info >> 8;
            if (s.type == sht_rela) rel.addend = static_cast<std::int32_t>(r.u32(at + 8));
            if (rel.symbol >= elf.symbols.size()) {
                throw ModToolError(text("A relocation of ", s.name, " names symbol ", rel.symbol, ", but the file has ",
                                        elf.symbols.size(), " symbols"));
            }
            out.push_back(rel);
        }
    }
    // Copied last, so the ElfFile owns bytes that section_bytes can slice after the caller's
    // buffer is gone.
    elf.bytes.assign(bytes.begin(), bytes.end());
    return elf;
}

} // namespace mod_tool
