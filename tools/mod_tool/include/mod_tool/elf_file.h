#pragma once
// A reader of 32-bit big-endian MIPS ELF files, as the Debian cross compiler
// writes them: sections, the symbol table and REL/RELA relocations. The file
// comes from outside, so every offset, size and index is checked against the
// bytes before it is used; a file that does not hold together is refused
// with a ModToolError naming what is wrong.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace mod_tool {

// The one error type of the tool: its text is what the user reads.
class ModToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::uint32_t sht_progbits = 1, sht_symtab = 2, sht_rela = 4, sht_nobits = 8, sht_rel = 9,
                               sht_gnu_attributes = 0x6FFFFFF5, sht_mips_abiflags = 0x7000002A;
inline constexpr std::uint32_t shf_alloc = 2, shf_execinstr = 4;
inline constexpr std::uint16_t shn_undef = 0, shn_abs = 0xFFF1, shn_common = 0xFFF2;
inline constexpr std::uint8_t stt_func = 2, stt_section = 3, stb_local = 0;
inline constexpr std::uint16_t et_rel = 1, et_exec = 2;

struct ElfSection {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint32_t address = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t link = 0;
    std::uint32_t info = 0;
    std::uint32_t alignment = 0;
    std::uint32_t entry_size = 0;
};

struct ElfSymbol {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    std::uint8_t type = 0;
    std::uint8_t binding = 0;
    std::uint16_t section = 0; // a section index, or shn_undef / shn_abs / shn_common
};

struct ElfRelocation {
    std::uint32_t offset = 0; // in the section for an object, an address for a program
    std::uint8_t type = 0;
    std::uint32_t symbol = 0;
    std::int32_t addend = 0; // RELA only; REL keeps its addend in the relocated field
};

struct ElfFile {
    std::uint16_t type = 0;  // et_rel or et_exec
    std::uint32_t flags = 0; // e_flags: the MIPS architecture, its extensions and the ABI
    std::vector<ElfSection> sections;
    std::vector<ElfSymbol> symbols; // index 0 is the null symbol
    // Per section index: the relocations that apply to that section, in the
    // order of the file.
    std::vector<std::vector<ElfRelocation>> relocations;
    std::vector<std::uint8_t> bytes; // the whole file

    // The bytes of a section that has them (not NOBITS); checked on reading.
    std::span<const std::uint8_t> section_bytes(std::size_t index) const;
};

// Reads a whole ELF file from memory. Throws ModToolError.
ElfFile read_elf(std::span<const std::uint8_t> bytes);

} // namespace mod_tool
