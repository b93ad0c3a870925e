/*
 * Serializes SymbolFileContents into a little-endian binary file: a header of counts, then the
 * string data, then the tables. The section tables go into one buffer first. The name-bearing
 * tables go into others, so that the names enter one shared string pool. The header can only be
 * written last, once the pool's final size is known, and the pieces are then concatenated in file
 * order. Every count, offset and name size passes through fits, so a value over 32 bits throws
 * ModToolError.
 */
#include "text.h"
#include "mod_tool/symbol_file_writer.h"

#include "mod_tool/elf_file.h"

#include <limits>

namespace mod_tool {

namespace {

constexpr std::uint64_t field_max = std::numeric_limits<std::uint32_t>::max();

// Narrows a 64-bit size to a field, e.g. 2^32 throws and 2^32 - 1 passes.
std::uint32_t fits(std::uint64_t value, const char* what) {
    if (value > field_max) throw ModToolError(text(what, " (", value, ") does not fit the symbol file's 32 bits"));
    return static_cast<std::uint32_t>(value);
}

struct Out {
    std::vector<std::uint8_t> bytes;
    std::string strings;

    // Least significant byte first: 0x01020304 gives 04 03 02 01.
    void u32(std::uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    // A name is stored as its offset in the pool and its length, without a NUL, e.g. "foo" after 5
    // pooled bytes gives 5 then 3.
    void name(const std::string& text) {
        u32(fits(strings.size(), "The string data"));
        u32(fits(text.size(), "A name's size"));
        strings += text;
    }
};

} // namespace

std::vector<std::uint8_t> write_symbol_file(const SymbolFileContents& c) {
    // The tables first, without the header and strings, which depend on them.
    Out body;
    for (const SymbolFileSection& s : c.sections) {
        // Five words per section, then the two counts that tell a reader how many function and
        // reloc records follow.
        for (std::uint32_t v : {s.flags, s.rom, s.ram, s.size, s.bss_size})
            body.u32(v);
        body.u32(fits(s.functions.size(), "A section's number of functions"));
        body.u32(fits(s.relocs.size(), "A section's number of relocations"));
        for (const SymbolFileFunction& f : s.functions) {
            body.u32(f.offset);
            body.u32(f.size);
        }
        for (const SymbolFileReloc& r : s.relocs) {
            body.u32(r.offset);
            // The one-byte relocation type is padded with three zero bytes to a whole word.
            body.bytes.insert(body.bytes.end(), {r.type, 0, 0, 0});
            body.u32(r.target_value);
            body.u32(r.target_section);
        }
    }
    // Names go into the string data in the order of the strings' first use
    // by the tables below: exports, dependencies, imports, then the rest.
    Out names;
    std::vector<std::uint8_t> exports, dependencies, imports, dependency_events, events;
    for (const NamedIndex& e : c.exports) {
        // names is a scratch buffer: its bytes are cleared for each entry while its strings keep
        // growing, so every offset points into one pool.
        names.bytes.clear();
        names.u32(e.index);
        names.name(e.name);
        exports.insert(exports.end(), names.bytes.begin(), names.bytes.end());
    }
    for (const std::string& d : c.dependencies) {
        names.bytes.clear();
        // Each dependency is written as a zero word followed by its name.
        names.u32(0);
        names.name(d);
        dependencies.insert(dependencies.end(), names.bytes.begin(), names.bytes.end());
    }
    for (const NamedIndex& i : c.imports) {
        names.bytes.clear();
        names.name(i.name);
        names.u32(i.index);
        imports.insert(imports.end(), names.bytes.begin(), names.bytes.end());
    }
    for (const NamedIndex& e : c.dependency_events) {
        names.bytes.clear();
        names.name(e.name);
        names.u32(e.index);
        dependency_events.insert(dependency_events.end(), names.bytes.begin(), names.bytes.end());
    }
    for (const std::string& e : c.events) {
        names.bytes.clear();
        names.name(e);
        events.insert(events.end(), names.bytes.begin(), names.bytes.end());
    }
    // Pads the pool to a multiple of 4, e.g. 13 bytes become 16, so the tables after it start
    // word-aligned.
    names.strings.resize((names.strings.size() + 3) / 4 * 4, '\0');

    Out file;
    // An eight-byte tag, the word 1, nine table counts and the pool size, all ahead of the data
    // they describe.
    file.bytes.assign({'P', 'E', 'L', 'L', 'S', 'Y', 'M', 'S'});
    file.u32(1);
    file.u32(fits(c.sections.size(), "The number of sections"));
    file.u32(fits(c.dependencies.size(), "The number of dependencies"));
    file.u32(fits(c.imports.size(), "The number of imports"));
    file.u32(fits(c.dependency_events.size(), "The number of dependency events"));
    file.u32(fits(c.replacements.size(), "The number of replacements"));
    file.u32(fits(c.exports.size(), "The number of exports"));
    file.u32(fits(c.callbacks.size(), "The number of callbacks"));
    file.u32(fits(c.events.size(), "The number of events"));
    file.u32(fits(c.hooks.size(), "The number of hooks"));
    file.u32(fits(names.strings.size(), "The string data"));
    file.bytes.insert(file.bytes.end(), names.strings.begin(), names.strings.end());
    // The file order differs from the order in which names entered the pool: exports are pooled
    // first but written after replacements.
    file.bytes.insert(file.bytes.end(), body.bytes.begin(), body.bytes.end());
    file.bytes.insert(file.bytes.end(), dependencies.begin(), dependencies.end());
    file.bytes.insert(file.bytes.end(), imports.begin(), imports.end());
    file.bytes.insert(file.bytes.end(), dependency_events.begin(), dependency_events.end());
    // Replacements and hooks share this four-word layout.
    const auto four_words = [&](const SymbolFileHook& h) {
        for (std::uint32_t v : {h.function, h.section_rom, h.ram, h.flags})
            file.u32(v);
    };
    for (const SymbolFileHook& r : c.replacements)
        four_words(r);
    file.bytes.insert(file.bytes.end(), exports.begin(), exports.end());
    // Two words per callback: the dependency event index, then the function.
    for (const SymbolFileCallback& cb : c.callbacks) {
        file.u32(cb.dependency_event);
        file.u32(cb.function);
    }
    file.bytes.insert(file.bytes.end(), events.begin(), events.end());
    for (const SymbolFileHook& h : c.hooks)
        four_words(h);
    return file.bytes;
}

} // namespace mod_tool
