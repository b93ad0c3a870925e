#pragma once
// The records that guest/cvmod.h puts in ".cvmod", as the compiler laid them
// out (big-endian, 148 bytes each).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mod_tool {

enum class MarkKind : std::uint32_t { hook = 1, replace = 2, callback = 3, event = 4, import = 5 };

struct Mark {
    MarkKind kind = MarkKind::hook;
    std::uint32_t offset = 0;   // of the record in its section
    std::uint32_t function = 0; // the word as the section holds it once relocated
    std::uint32_t section_rom = 0;
    std::uint32_t ram = 0;
    std::uint32_t flags = 0;
    std::string dependency;
    std::string name;
};

inline constexpr std::size_t mark_size = 148;
inline constexpr std::size_t mark_function_offset = 4;

// Throws ModToolError for a section that is no whole number of records, an
// unknown kind, or a name without its ending NUL.
std::vector<Mark> read_marks(std::span<const std::uint8_t> section);

} // namespace mod_tool
