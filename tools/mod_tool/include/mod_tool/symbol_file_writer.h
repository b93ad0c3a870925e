#pragma once
// The records of a symbol file, and their writer. Names are kept as text
// here; the writer puts them in the string data in the order it meets them.

#include <cstdint>
#include <string>
#include <vector>

namespace mod_tool {

struct SymbolFileReloc {
    std::uint32_t offset = 0;
    std::uint8_t type = 0;
    std::uint32_t target_value = 0;
    std::uint32_t target_section = 0;
};

struct SymbolFileFunction {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

struct SymbolFileSection {
    std::uint32_t flags = 0;
    std::uint32_t rom = 0;
    std::uint32_t ram = 0;
    std::uint32_t size = 0;
    std::uint32_t bss_size = 0;
    std::vector<SymbolFileFunction> functions;
    std::vector<SymbolFileReloc> relocs;
};

struct NamedIndex {
    std::string name;
    std::uint32_t index = 0; // dependency index, or function index for exports
};

struct SymbolFileHook { // also a replacement: the same four words
    std::uint32_t function = 0;
    std::uint32_t section_rom = 0;
    std::uint32_t ram = 0;
    std::uint32_t flags = 0;
};

struct SymbolFileCallback {
    std::uint32_t dependency_event = 0;
    std::uint32_t function = 0;
};

struct SymbolFileContents {
    std::vector<SymbolFileSection> sections;
    std::vector<std::string> dependencies;
    std::vector<NamedIndex> imports;           // index: dependency
    std::vector<NamedIndex> dependency_events; // index: dependency
    std::vector<SymbolFileHook> replacements;
    std::vector<NamedIndex> exports; // index: function
    std::vector<SymbolFileCallback> callbacks;
    std::vector<std::string> events;
    std::vector<SymbolFileHook> hooks;
};

// The file's bytes. Throws ModToolError when a count or the string data
// does not fit its 32-bit field.
std::vector<std::uint8_t> write_symbol_file(const SymbolFileContents& contents);

} // namespace mod_tool
