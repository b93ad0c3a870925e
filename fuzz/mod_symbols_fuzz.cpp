// "mod_syms.bin" and "mod_binary.bin" from a mod that anyone may have
// written. The input is a 32-bit little-endian length, that many bytes of
// symbol file (fewer when the input is shorter) and the binary after them.
// Any bytes must give a result code from 0 to 4 without a sanitizer finding;
// a refused file leaves the program empty, and an accepted one holds
// together: every index names a recorded entry, relocations ascend, and
// every function's words are the binary's bytes inside its section.

#include "drummet/mod_symbols.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

// Splits each input into a symbol file and a binary, runs parse_mod_symbols on them and aborts on
// any broken property so that the fuzzer reports it. The entry point first seeds the program with
// a dependency. A refusal must then leave every container empty. An acceptance is walked by
// check_program, which checks that every stored index lies inside its table. check is the only
// failure path, and base_sections hands every run the same map.
void check(bool holds) {
    if (!holds) std::abort();
}

const drummet::BaseSectionMap& base_sections() {
    // The map is built on the first call and then shared, so every input is parsed against the
    // same three entries.
    static const drummet::BaseSectionMap map{{0x00001000, 0}, {0x000A0000, 3}, {0x80000000, 5}};
    return map;
}

bool is_empty(const Pellarin::RecompProgram& p) {
    // All eleven containers are tested, so a refusal must also drop the dependency added before
    // parsing.
    return p.sections.empty() && p.functions.empty() && p.functions_by_ram.empty() && p.dependencies.empty() &&
           p.imports.empty() && p.dependency_events.empty() && p.replacements.empty() && p.exports.empty() &&
           p.callbacks.empty() && p.events.empty() && p.hooks.empty();
}

void check_program(const Pellarin::RecompProgram& p, std::span<const std::uint8_t> binary) {
    for (const Pellarin::RecompSection& section : p.sections) {
        // Widening to 64 bits keeps the sum from wrapping. For example, 0xFFFFFFF0 + 0x20 would
        // wrap to 0x10 in 32 bits and pass.
        check(std::uint64_t{section.rom_address} + section.size <= binary.size());
        for (std::size_t j = 0; j < section.relocations.size(); ++j) {
            const Pellarin::RecompReloc& reloc = section.relocations[j];
            // The unsigned subtraction turns an address below ram_address into a huge offset,
            // which the next check rejects.
            const std::uint32_t offset = reloc.address - section.ram_address;
            check(std::uint64_t{offset} + 4 <= section.size);
            // Offsets must strictly ascend, so two relocations at one address fail.
            if (j > 0)
                check(reloc.address - section.ram_address > section.relocations[j - 1].address - section.ram_address);
            // The index is checked against the table that target_section names. A reference to a
            // section is not checked against the section count.
            if (reloc.target_section == Pellarin::import_section)
                check(reloc.symbol_index < p.imports.size());
            else if (reloc.target_section == Pellarin::event_section)
                check(reloc.symbol_index < p.events.size());
            else if (!reloc.reference)
                check(reloc.target_section < p.sections.size());
        }
    }
    for (const Pellarin::RecompFunction& function : p.functions) {
        check(function.section_index < p.sections.size());
        const Pellarin::RecompSection& section = p.sections[function.section_index];
        const std::uint32_t offset = function.rom_address - section.rom_address;
        check(std::uint64_t{offset} + 4 * function.words.size() <= section.size);
        // Empty words skip memcmp, since data() may be null. Reading binary at rom_address stays
        // in bounds because the section lies inside binary and the words lie inside the section.
        check(function.words.empty() ||
              std::memcmp(function.words.data(), binary.data() + function.rom_address, 4 * function.words.size()) == 0);
        bool listed = false;
        // Comparing addresses requires this exact function to be listed, not just another one at
        // the same RAM address.
        for (std::size_t index : p.functions_at(function.ram_address))
            listed = listed || &p.functions[index] == &function;
        check(listed);
    }
    for (const Pellarin::RecompImport& import : p.imports)
        check(import.dependency_index < p.dependencies.size());
    for (const Pellarin::RecompDependencyEvent& event : p.dependency_events)
        check(event.dependency_index < p.dependencies.size());
    for (const Pellarin::RecompCallback& callback : p.callbacks)
        check(callback.function_index < p.functions.size() &&
              callback.dependency_event_index < p.dependency_events.size());
    for (const Pellarin::RecompReplacement& replacement : p.replacements)
        check(replacement.function_index < p.functions.size());
    for (const Pellarin::RecompHook& hook : p.hooks)
        check(hook.function_index < p.functions.size());
    for (std::size_t i = 0; i < p.exports.size(); ++i) {
        check(p.exports[i] < p.functions.size());
        // Comparing against every earlier entry makes any repeated export fail.
        for (std::size_t k = 0; k < i; ++k)
            check(p.exports[k] != p.exports[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::uint32_t length = 0;
    // The bytes are read as little-endian, so 10 00 00 00 gives a length of 16.
    for (int i = 0; i < 4; ++i)
        length |= std::uint32_t{data[i]} << (8 * i);
    const std::span<const std::uint8_t> rest(data + 4, size - 4);
    // The length is clamped: 0xFFFFFFFF with 10 bytes left gives all 10 to the symbols and leaves
    // the binary empty.
    const std::span<const std::uint8_t> symbols = rest.first(std::min<std::size_t>(length, rest.size()));
    const std::span<const std::uint8_t> binary = rest.subspan(symbols.size());

    Pellarin::RecompProgram program;
    program.add_dependency("left over");
    const drummet::ModSymbolsResult result = drummet::parse_mod_symbols(symbols, binary, base_sections(), program);
    const auto code = static_cast<std::int32_t>(result);
    // The result's numeric code must lie from 0 to 4, even for malformed input.
    check(code >= 0 && code <= 4);
    if (result != drummet::ModSymbolsResult::Good) {
        check(is_empty(program));
        return 0;
    }
    check_program(program, binary);
    return 0;
}
