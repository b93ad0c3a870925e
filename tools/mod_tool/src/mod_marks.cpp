/*
 * Decodes the ".cvmod" section into Mark records. The section is cut into fixed-size records, and
 * each is read as big-endian words at fixed offsets followed by two NUL-terminated name fields of
 * fixed width. read_marks walks the records in order through the helpers word_at and text_at, and
 * throws ModToolError at the first bad record, so no partial list is returned.
 */
#include "mod_marks.h"

#include "text.h"
#include "mod_tool/elf_file.h"

#include <cstring>

namespace mod_tool {

namespace {

// Width of each name field: dependency at 20 and name at 84 end the record at 20 + 64 + 64 = 148,
// which is mark_size.
constexpr std::size_t name_size = 64;

std::uint32_t word_at(std::span<const std::uint8_t> b, std::size_t at) {
    // Big-endian: bytes 00 00 01 02 give 0x102.
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

std::string text_at(std::span<const std::uint8_t> b, std::size_t at, std::size_t record) {
    const auto* first = b.data() + at;
    // The NUL is searched for only within the field's 64 bytes, so a name holds at most 63
    // characters.
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(first, 0, name_size));
    if (end == nullptr) throw ModToolError(text("Mark ", record, " has a name of 64 bytes or more"));
    return std::string(first, end);
}

} // namespace

std::vector<Mark> read_marks(std::span<const std::uint8_t> section) {
    if (section.size() % mark_size != 0) {
        throw ModToolError(text(".cvmod holds ", section.size(), " bytes, not whole marks of ", mark_size,
                                " bytes (was it built with another version of cvmod.h?)"));
    }
    std::vector<Mark> marks;
    for (std::size_t at = 0; at < section.size(); at += mark_size) {
        const std::size_t record = at / mark_size;
        Mark m;
        const std::uint32_t kind = word_at(section, at);
        // Kinds outside 1 to 5 are rejected before the cast, so a MarkKind always holds a named
        // enumerator.
        if (kind < 1 || kind > 5) throw ModToolError(text("Mark ", record, " is of unknown kind ", kind));
        m.kind = static_cast<MarkKind>(kind);
        // The record's byte offset in the section, e.g. record 2 gives 296.
        m.offset = static_cast<std::uint32_t>(at);
        m.function = word_at(section, at + mark_function_offset);
        m.section_rom = word_at(section, at + 8);
        m.ram = word_at(section, at + 12);
        m.flags = word_at(section, at + 16);
        m.dependency = text_at(section, at + 20, record);
        m.name = text_at(section, at + 20 + name_size, record);
        marks.push_back(std::move(m));
    }
    return marks;
}

} // namespace mod_tool
