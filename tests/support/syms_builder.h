/*
 * Tests fill the record structs and the builder's lists, then build() serializes them into one
 * byte vector in a fixed order: the magic, the version, nine list counts, the string data length,
 * the zero-padded string data, then each list's records in the order of the counts. Names are
 * (start, size) spans into the builder's one string buffer, so they must come from name() on the
 * same builder. set_u32 patches a built vector afterwards, for headers that disagree with their
 * records.
 */
#pragma once
// Writes mod symbol files ("mod_syms.bin", "PELLSYMS" version 1) for tests:
// records are described field by field and laid out as the format states,
// header counts taken from the lists unless a test overrides them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace syms_test {

// A (start, size) pair into the string data.
struct Name {
    std::uint32_t start = 0;
    std::uint32_t size = 0;
};

struct SymsFunction {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

struct SymsReloc {
    std::uint32_t offset = 0;
    std::uint8_t type = 0;
    std::uint32_t value = 0;
    std::uint32_t target_section = 0;
};

struct SymsSection {
    std::uint32_t flags = 0;
    std::uint32_t rom = 0;
    std::uint32_t ram = 0;
    std::uint32_t size = 0;
    std::uint32_t bss_size = 0;
    std::vector<SymsFunction> functions;
    std::vector<SymsReloc> relocs;
};

// Imports and dependency events: a name and a dependency position.
struct SymsDependent {
    Name name;
    std::uint32_t dependency = 0;
};

// Replacements and hooks.
struct SymsTarget {
    std::uint32_t function = 0;
    std::uint32_t section_rom = 0;
    std::uint32_t function_ram = 0;
    std::uint32_t flags = 0;
};

struct SymsExport {
    std::uint32_t function = 0;
    Name name;
};

struct SymsCallback {
    std::uint32_t dependency_event = 0;
    std::uint32_t function = 0;
};

struct SymsBuilder {
    std::uint32_t version = 1;
    std::string strings;                           // padded with zeros to a multiple of 4 when built
    std::optional<std::uint32_t> string_data_size; // written instead of the padded size
    std::vector<SymsSection> sections;
    std::vector<Name> dependencies;
    std::vector<SymsDependent> imports;
    std::vector<SymsDependent> dependency_events;
    std::vector<SymsTarget> replacements;
    std::vector<SymsExport> exports;
    std::vector<SymsCallback> callbacks;
    std::vector<Name> events;
    std::vector<SymsTarget> hooks;

    // Appends `text` to the string data and names it.
    Name name(std::string_view text) {
        // The span starts at the buffer's length before the append, with no separator: after "ab",
        // name("xyz") yields {2, 3} and the buffer becomes "abxyz".
        const Name named{static_cast<std::uint32_t>(strings.size()), static_cast<std::uint32_t>(text.size())};
        strings += text;
        return named;
    }

    std::vector<std::uint8_t> build() const {
        std::vector<std::uint8_t> out;
        // Every word goes out low byte first: 0x11223344 becomes 44 33 22 11.
        auto u32 = [&](std::uint32_t value) {
            for (int shift = 0; shift < 32; shift += 8)
                out.push_back(static_cast<std::uint8_t>(value >> shift));
        };
        auto name = [&](Name n) {
            u32(n.start);
            u32(n.size);
        };
        auto count = [&](std::size_t n) { u32(static_cast<std::uint32_t>(n)); };
        std::string padded = strings;
        // Rounds up to a multiple of 4: 5 bytes become 8 with three zeros, while 0 and 8 stay as
        // they are; bytes are only appended, so existing name spans still point at the same text.
        padded.resize((padded.size() + 3) / 4 * 4, '\0');

        // The header offsets follow from this order: the version at 8, the section count at 12,
        // one count every 4 bytes up to hooks at 44, the string data size at 48 and the string
        // data from 52.
        out.insert(out.end(), {'P', 'E', 'L', 'L', 'S', 'Y', 'M', 'S'});
        u32(version);
        count(sections.size());
        count(dependencies.size());
        count(imports.size());
        count(dependency_events.size());
        count(replacements.size());
        count(exports.size());
        count(callbacks.size());
        count(events.size());
        count(hooks.size());
        // An override changes only this word; the padded string bytes are still written in full.
        u32(string_data_size.value_or(static_cast<std::uint32_t>(padded.size())));
        out.insert(out.end(), padded.begin(), padded.end());
        // Each section is seven words followed by its own functions (8 bytes each) and relocations
        // (16 bytes each), so its length depends on its two counts.
        for (const SymsSection& section : sections) {
            u32(section.flags);
            u32(section.rom);
            u32(section.ram);
            u32(section.size);
            u32(section.bss_size);
            count(section.functions.size());
            count(section.relocs.size());
            for (const SymsFunction& function : section.functions) {
                u32(function.offset);
                u32(function.size);
            }
            for (const SymsReloc& reloc : section.relocs) {
                u32(reloc.offset);
                out.insert(out.end(), {reloc.type, 0xAA, 0xAA, 0xAA}); // reserved bytes, never read
                u32(reloc.value);
                u32(reloc.target_section);
            }
        }
        for (const Name& dependency : dependencies) {
            u32(0xDEADBEEF); // ignored by readers
            name(dependency);
        }
        // Imports and dependency events share one 12-byte layout: the name, then the dependency
        // position.
        for (const SymsDependent& import : imports) {
            name(import.name);
            u32(import.dependency);
        }
        for (const SymsDependent& event : dependency_events) {
            name(event.name);
            u32(event.dependency);
        }
        auto target = [&](const SymsTarget& t) {
            u32(t.function);
            u32(t.section_rom);
            u32(t.function_ram);
            u32(t.flags);
        };
        for (const SymsTarget& replacement : replacements)
            target(replacement);
        // Exports put the function word before the name, the opposite order from imports.
        for (const SymsExport& exported : exports) {
            u32(exported.function);
            name(exported.name);
        }
        for (const SymsCallback& callback : callbacks) {
            u32(callback.dependency_event);
            u32(callback.function);
        }
        for (const Name& event : events)
            name(event);
        for (const SymsTarget& hook : hooks)
            target(hook);
        return out;
    }
};

// Overwrites the little-endian word at `offset` (a header count, say).
inline void set_u32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    // Writes in the same byte order as build(); indexing is unchecked, so offset + 4 must not
    // exceed the vector's size. For example, offset 12 rewrites the section count.
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace syms_test
