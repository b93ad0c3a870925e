#pragma once
// The gcc-built code mod of fixtures/mips_mods/corpus, read the way the mod
// loader reads it, and the GNU disassembler's listing of the same code.

#include "drummet/mod_symbols.h"
#include "pellarin/recomp_program.h"
#include "recomp.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace mod_corpus {

inline std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program with its binary as ROM bytes and the loader's flags.
inline Pellarin::RecompProgram load_program(const std::string& folder) {
    const auto symbols = read_file(folder + "/mod_syms.bin");
    const auto binary = read_file(folder + "/mod_binary.bin");
    Pellarin::RecompProgram program;
    if (drummet::parse_mod_symbols(symbols, binary, {}, program) != drummet::ModSymbolsResult::Good) {
        throw std::runtime_error("the corpus's symbol file was refused");
    }
    program.all_references_relocatable = true;
    program.skip_reference_validation = true;
    program.rom = binary;
    return program;
}

// The loader's part: each section's bytes at its linked address in guest
// memory, as host-order words (.bss stays zero). Returns the sections'
// addresses, in section order, for the generator's inputs.
inline std::vector<std::uint32_t> lay_out_sections(const Pellarin::RecompProgram& program, std::uint8_t* rdram) {
    std::vector<std::uint32_t> section_addresses;
    for (const Pellarin::RecompSection& section : program.sections) {
        section_addresses.push_back(section.ram_address);
        for (std::uint32_t at = 0; at + 4 <= section.size; at += 4) {
            const std::uint8_t* b = &program.rom[section.rom_address + at];
            mem_u32(rdram, sign_extend_32(section.ram_address + at)) =
                std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
        }
    }
    return section_addresses;
}

// One line of `objdump -d -m mips:4300 -M no-aliases`.
struct Listed {
    std::uint32_t address = 0;
    std::string mnemonic;
    std::string operands;
    std::optional<std::uint32_t> target; // of a branch or jump, as printed
};

inline std::vector<Listed> read_disassembly(const std::string& path) {
    static const std::regex line_form(R"(^([0-9a-f]{8}):\t[0-9a-f]{8} \t(\S+)\t?(.*)$)");
    static const std::regex target_form(R"(([0-9a-f]{8}) <[^>]*>$)");
    std::vector<Listed> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, line_form)) continue;
        Listed listed{static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16)), m[2], m[3], std::nullopt};
        std::smatch t;
        if (std::regex_search(listed.operands, t, target_form)) {
            listed.target = static_cast<std::uint32_t>(std::stoul(t[1], nullptr, 16));
        }
        out.push_back(std::move(listed));
    }
    return out;
}

} // namespace mod_corpus
