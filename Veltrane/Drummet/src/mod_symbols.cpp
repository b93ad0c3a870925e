/*
 * Parses a version-1 mod symbol file into a RecompProgram and, through parse_mod_symbols, checks
 * it against the mod's binary and copies each function's words out of that binary. The file is a
 * 52-byte header of counts, then a string area that names are slices of, then tables read strictly
 * in order by a SymbolReader whose position only moves forward. The tables come in this order:
 * sections with their functions and relocations, dependencies, imports, dependency events,
 * replacements, exports, callbacks, events and hooks, with no bytes left over. Indices one table
 * gives into an earlier table are checked as they are read; import and event indices of
 * relocations are checked once every table is in. Each failure stops the parse and keeps its first
 * message in the caller's fault string, and parse_mod_symbols empties the program whenever it
 * fails.
 */
#include "drummet/mod_symbols.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drummet {

namespace {

// The header holds 12 bytes of magic and version, then ten 32-bit counts at offsets 12 through 48,
// so 12 + 10 × 4 = 52.
constexpr std::size_t header_size = 52;
// Each size is the number of bytes its reader takes per entry. A section record holds seven words,
// at offsets 0 to 24.
constexpr std::size_t section_record_size = 28;
constexpr std::size_t function_record_size = 8;
constexpr std::size_t reloc_record_size = 16;
constexpr std::size_t dependency_record_size = 12;
constexpr std::size_t import_record_size = 12;
constexpr std::size_t dependency_event_record_size = 12;
// read_function_targets reads replacement and hook records as four words each, so both sizes must
// be at least 16.
constexpr std::size_t replacement_record_size = 16;
constexpr std::size_t export_record_size = 12;
constexpr std::size_t callback_record_size = 8;
constexpr std::size_t event_record_size = 8;
constexpr std::size_t hook_record_size = 16;

// These are flag bits in a section record's first word. read_sections accepts them only when both
// are set or both are clear.
constexpr std::uint32_t section_fixed_address = 1u << 0;
constexpr std::uint32_t section_globally_loaded = 1u << 1;

// Target-section values of a relocation record.
constexpr std::uint32_t reloc_target_event = 0xFFFFFFFD;
constexpr std::uint32_t reloc_target_import = 0xFFFFFFFE;
// A target with this bit set names a section of this mod by its low 16 bits, so 0x80000002 is
// section 2. The two values above also have this bit set, so read_sections tests them first.
constexpr std::uint32_t reloc_target_local = 0x80000000;

// A position in a file table that names no recorded entry.
constexpr std::size_t not_recorded = std::numeric_limits<std::size_t>::max();

// The four bytes are read little-endian: 01 02 03 04 at the offset read as 0x04030201. There is no
// bounds check here; every use in this file reads inside a header or table already checked to fit.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
           std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
}

// Only the first fault is kept: a null target, or one already holding text, is left alone. Text
// past 511 characters is cut short by vsnprintf, and trailing line ends are dropped so the report
// gets one line.
void keep_first(std::string* fault, const char* format, std::va_list arguments) {
    if (fault == nullptr || !fault->empty()) return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    *fault = text;
    while (!fault->empty() && fault->back() == '\n')
        fault->pop_back();
}

// A fault the reader has always printed on standard output: printed, and the
// first one kept, less its line end, in `fault` (when given) for the mod's
// load report.
[[gnu::format(printf, 2, 3)]] void note(std::string* fault, const char* format, ...) {
    // vprintf uses up the argument list, so the list is started afresh before keep_first formats
    // the same arguments a second time.
    std::va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    va_start(arguments, format);
    keep_first(fault, format, arguments);
    va_end(arguments);
}

// A fault only the load report names.
[[gnu::format(printf, 2, 3)]] void keep(std::string* fault, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    keep_first(fault, format, arguments);
    va_end(arguments);
}

// These are the header's ten counts in file order, from offset 12. string_data_size is in bytes;
// every other count is a number of records.
struct Header {
    std::uint32_t sections;
    std::uint32_t dependencies;
    std::uint32_t imports;
    std::uint32_t dependency_events;
    std::uint32_t replacements;
    std::uint32_t exports;
    std::uint32_t callbacks;
    std::uint32_t events;
    std::uint32_t hooks;
    std::uint32_t string_data_size;
};

// Walks the file's tables in order; `take` hands out one table's bytes when
// they fit and advances past them.
struct SymbolReader {
    std::span<const std::uint8_t> file;
    // This is the next unread byte. Only take moves it, and it never passes file.size(), which
    // keeps file.size() - position from wrapping.
    std::size_t position = 0;
    // This is the string area right after the header. Names are views into it, so they point into
    // the caller's file bytes.
    std::string_view strings;
    // Takes the first fault's text. When this is null, note still prints but no text is kept.
    std::string* fault = nullptr;

    bool take(std::uint64_t count, std::size_t record_size, std::span<const std::uint8_t>& table) {
        const std::uint64_t bytes = count * record_size; // count < 2^32, record_size < 2^8
        // Comparing against the bytes left, rather than adding to position, rules out overflow.
        // For example, 5 dependency records need 60 bytes past the position.
        if (bytes > file.size() - position) return false;
        table = file.subspan(position, static_cast<std::size_t>(bytes));
        position += static_cast<std::size_t>(bytes);
        return true;
    }

    // The name (start, size) when it lies wholly in the string data.
    bool name(std::uint32_t start, std::uint32_t size, std::string_view& out) const {
        // The sum is done in 64 bits so that start 0xFFFFFFFC with size 8 cannot wrap to 4 and
        // pass. A zero size at the very end of the area gives an empty name.
        if (std::uint64_t{start} + size > strings.size()) return false;
        out = strings.substr(start, size);
        return true;
    }
};

// Reads a table of records whose first two words are (name start, name size)
// at `name_offset`, printing the fit and name-range messages. `add` takes
// (record index, record bytes, name) and returns false to fail.
template <typename Add>
bool read_named_table(SymbolReader& reader, std::uint32_t count, std::size_t record_size, std::size_t name_offset,
                      const char* fit_message, const char* name_message, Add add) {
    std::span<const std::uint8_t> table;
    // The whole table must fit before any record is looked at, so nothing is added from a table
    // that is cut short.
    if (!reader.take(count, record_size, table)) {
        note(reader.fault, fit_message, static_cast<std::size_t>(count));
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto record = table.subspan(i * record_size, record_size);
        const std::uint32_t start = read_u32(record, name_offset);
        const std::uint32_t size = read_u32(record, name_offset + 4);
        std::string_view name;
        if (!reader.name(start, size, name)) {
            note(reader.fault, name_message, i, start, size, reader.strings.size());
            return false;
        }
        // `add` may still refuse a record whose name was fine, as the import reader does for a bad
        // dependency index.
        if (!add(i, record, name)) return false;
    }
    return true;
}

// Each section record is followed at once by its function records and then its relocation records,
// so sections are taken one record at a time rather than as one table. Functions are added in file
// order across all sections, and function_sizes gets one size per function in that same order.
bool read_sections(SymbolReader& reader, const Header& header, const BaseSectionMap& base_sections,
                   Pellarin::RecompProgram& program, std::vector<std::uint32_t>& function_sizes) {
    const std::size_t section_count = header.sections;
    // Records that cannot all be in the file are not reserved for.
    program.sections.reserve(std::min(section_count, reader.file.size() / section_record_size));
    for (std::size_t i = 0; i < section_count; ++i) {
        std::span<const std::uint8_t> record;
        if (!reader.take(1, section_record_size, record)) {
            keep(reader.fault, "Failed to read section %zu (count: %zu)\n", i, section_count);
            return false;
        }
        const std::uint32_t flags = read_u32(record, 0);
        Pellarin::RecompSection& section = program.sections.emplace_back();
        section.rom_address = read_u32(record, 4);
        section.ram_address = read_u32(record, 8);
        section.size = read_u32(record, 12);
        section.bss_size = read_u32(record, 16);
        // Names come from the section's position, so the third section is mod_section_2.
        section.name = "mod_section_" + std::to_string(i);
        section.relocatable = true;
        section.fixed_address = (flags & section_fixed_address) != 0;
        section.globally_loaded = (flags & section_globally_loaded) != 0;
        if (section.fixed_address && !section.globally_loaded) {
            note(reader.fault, "Fixed address sections that aren't globally loaded aren't currently supported\n");
            return false;
        }
        if (section.globally_loaded && !section.fixed_address) {
            note(reader.fault, "A globally loaded section must have a fixed address\n");
            return false;
        }

        // These are the counts of the function records and relocation records that follow this
        // section record.
        const std::uint32_t function_count = read_u32(record, 20);
        const std::uint32_t reloc_count = read_u32(record, 24);
        std::span<const std::uint8_t> functions;
        if (!reader.take(function_count, function_record_size, functions)) {
            note(reader.fault, "Failed to read funcs (count: %d)\n", static_cast<int>(function_count));
            return false;
        }
        std::span<const std::uint8_t> relocs;
        if (!reader.take(reloc_count, reloc_record_size, relocs)) {
            note(reader.fault, "Failed to read relocs (count: %d)\n", static_cast<int>(reloc_count));
            return false;
        }

        for (std::size_t k = 0; k < function_count; ++k) {
            const std::uint32_t offset = read_u32(functions, k * function_record_size);
            const std::uint32_t size = read_u32(functions, k * function_record_size + 4);
            Pellarin::RecompFunction function;
            // Offsets are relative to the section. These 32-bit sums may wrap; check_layout
            // subtracts the base again to recover the exact offset.
            function.ram_address = section.ram_address + offset;
            function.rom_address = section.rom_address + offset;
            // Only the ROM address is tested for alignment; the RAM address is formed by adding
            // the same offset.
            if (function.rom_address % 4 != 0) {
                note(reader.fault, "Function %zu in section %zu file offset is not a multiple of 4\n", k, i);
                return false;
            }
            if (size % 4 != 0) {
                note(reader.fault, "Function %zu in section %zu size is not a multiple of 4\n", k, i);
                return false;
            }
            // The size is kept aside, because words are copied from the binary only after
            // parse_mod_symbols proves each function lies inside it.
            function_sizes.push_back(size);
            function.section_index = static_cast<std::uint16_t>(i);
            program.add_function(std::move(function));
        }

        // Offsets must strictly increase, so two relocations at the same offset are refused as
        // well.
        std::uint32_t previous_offset = 0;
        for (std::size_t j = 0; j < reloc_count; ++j) {
            const auto bytes = relocs.subspan(j * reloc_record_size, reloc_record_size);
            const std::uint32_t offset = read_u32(bytes, 0);
            const std::uint32_t value = read_u32(bytes, 8);
            const std::uint32_t target = read_u32(bytes, 12);
            // The recompiler walks relocations in step with the instructions:
            // one out of order would silently go to the wrong instruction.
            if (j > 0 && offset <= previous_offset) {
                note(reader.fault,
                     "Reloc %zu in section %zu has offset 0x%X, which does not follow the previous "
                     "reloc's offset of 0x%X\n",
                     j, i, offset, previous_offset);
                return false;
            }
            previous_offset = offset;
            Pellarin::RecompReloc reloc;
            reloc.address = section.ram_address + offset;
            // The relocation type is the single byte at offset 4; bytes 5 to 7 are not read.
            reloc.type = bytes[4];
            // Import and event targets carry a symbol index in the value word. That index is
            // checked by check_reloc_symbols once those tables exist.
            if (target == reloc_target_event || target == reloc_target_import) {
                reloc.target_section =
                    target == reloc_target_event ? Pellarin::event_section : Pellarin::import_section;
                reloc.symbol_index = value;
                reloc.reference = true;
            } else if ((target & reloc_target_local) != 0) {
                const std::uint32_t local = target & 0xFFFF;
                // The check is against the header's section count, not the sections read so far,
                // so a relocation may name a section that comes later in the file.
                if (local >= section_count) {
                    note(reader.fault, "Reloc %zu in section %zu references local section %u, but only %zu exist\n", j,
                         i, local, section_count);
                    return false;
                }
                reloc.target_section = static_cast<std::uint16_t>(local);
                reloc.target_offset = value;
            } else {
                // Any other target is a key into base_sections, whose value is the target section
                // index. Only local targets are left without reference set to true here.
                const auto base = base_sections.find(target);
                if (base == base_sections.end()) {
                    note(reader.fault,
                         "Reloc %zu in section %zu has a target section vrom (%08X) that doesn't match any "
                         "original section\n",
                         j, i, target);
                    return false;
                }
                reloc.target_section = base->second;
                reloc.target_offset = value;
                reloc.reference = true;
            }
            section.relocations.push_back(reloc);
        }
    }
    return true;
}

// Import and event indices of relocations can only be judged once those
// tables are read.
bool check_reloc_symbols(const Pellarin::RecompProgram& program, std::string* fault) {
    // Local and base targets were already checked in read_sections; only import and event indices
    // are left to check here.
    for (std::size_t i = 0; i < program.sections.size(); ++i) {
        const auto& relocs = program.sections[i].relocations;
        for (std::size_t j = 0; j < relocs.size(); ++j) {
            const Pellarin::RecompReloc& reloc = relocs[j];
            if (reloc.target_section == Pellarin::import_section && reloc.symbol_index >= program.imports.size()) {
                note(fault, "Reloc %zu in section %zu references import %u, but only %zu imports exist\n", j, i,
                     reloc.symbol_index, program.imports.size());
                return false;
            }
            if (reloc.target_section == Pellarin::event_section && reloc.symbol_index >= program.events.size()) {
                note(fault, "Reloc %zu in section %zu references event %u, but only %zu events exist\n", j, i,
                     reloc.symbol_index, program.events.size());
                return false;
            }
        }
    }
    return true;
}

// Reads a table of four-word records into Record by aggregate initialisation, in field order. Any
// record whose function_index is at or past the function count is refused, and the whole table
// must fit before any record is read.
template <typename Record>
bool read_function_targets(SymbolReader& reader, std::uint32_t count, std::size_t record_size,
                           std::size_t function_count, const char* fit_message, const char* index_message,
                           std::vector<Record>& out) {
    std::span<const std::uint8_t> table;
    if (!reader.take(count, record_size, table)) {
        note(reader.fault, fit_message, static_cast<std::size_t>(count));
        return false;
    }
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto record = table.subspan(i * record_size, record_size);
        Record entry{read_u32(record, 0), read_u32(record, 4), read_u32(record, 8), read_u32(record, 12)};
        // Link resolution indexes the functions with it.
        if (entry.function_index >= function_count) {
            note(reader.fault, index_message, i, entry.function_index, function_count);
            return false;
        }
        out.push_back(entry);
    }
    return true;
}

// The version-1 reader; `function_sizes` receives each function's size in
// bytes, by function index.
bool read_symbols_v1(std::span<const std::uint8_t> symbols, const BaseSectionMap& base_sections,
                     Pellarin::RecompProgram& program, std::vector<std::uint32_t>& function_sizes, std::string* fault) {
    // The 52 checked here include the magic and version; this reader skips them and starts at
    // offset 12.
    if (symbols.size() < header_size) {
        keep(fault, "The symbol file's header needs %zu bytes, but the file has %zu\n", header_size, symbols.size());
        return false;
    }
    const Header header{read_u32(symbols, 12), read_u32(symbols, 16), read_u32(symbols, 20), read_u32(symbols, 24),
                        read_u32(symbols, 28), read_u32(symbols, 32), read_u32(symbols, 36), read_u32(symbols, 40),
                        read_u32(symbols, 44), read_u32(symbols, 48)};
    // The string area must be a whole number of 32-bit words.
    if (header.string_data_size % 4 != 0) {
        note(fault, "String data size of %zu is not a multiple of 4\n",
             static_cast<std::size_t>(header.string_data_size));
        return false;
    }
    // This compares against the bytes left after the header, so the sum cannot wrap.
    if (header.string_data_size > symbols.size() - header_size) {
        keep(fault, "String data size of %zu extends beyond the symbol file's size of %zu\n",
             static_cast<std::size_t>(header.string_data_size), symbols.size());
        return false;
    }
    // Tables start right after the string area: with 40 bytes of strings, the first section record
    // is at offset 92.
    SymbolReader reader{symbols,
                        header_size + header.string_data_size,
                        {reinterpret_cast<const char*>(symbols.data()) + header_size, header.string_data_size},
                        fault};

    if (!read_sections(reader, header, base_sections, program, function_sizes)) return false;
    // Only section records create functions, so every later function index is checked against this
    // count.
    const std::size_t function_count = program.functions.size();

    // Merged dependencies and skipped dependency events leave file positions
    // and recorded entries out of step: indices from the file go through these
    // maps, and one that names nothing recorded is refused.
    std::vector<std::size_t> dependency_at; // filled record by record, once the table fits
    if (!read_named_table(reader, header.dependencies, dependency_record_size, 4,
                          "Failed to read dependencies (count: %zu)\n",
                          "Dependency %zu has a name start of %u and size of %u, which extend beyond the string "
                          "data's total size of %zu\n",
                          [&](std::size_t, std::span<const std::uint8_t>, std::string_view name) {
                              program.add_dependency(name);
                              // The index is looked up after adding, so a repeated name maps to
                              // the entry it was merged into.
                              dependency_at.push_back(*program.find_dependency(name));
                              return true;
                          }))
        return false;

    if (!read_named_table(
            reader, header.imports, import_record_size, 0, "Failed to read imports (count: %zu)\n",
            "Import %zu has a name start of %u and size of %u, which extend beyond the string data's total size of "
            "%zu\n",
            [&](std::size_t i, std::span<const std::uint8_t> record, std::string_view name) {
                // The import's dependency is a file position, taken from the word at offset 8 and
                // mapped through dependency_at.
                const std::uint32_t dependency = read_u32(record, 8);
                if (dependency >= dependency_at.size()) {
                    note(fault, "Import %zu belongs to dependency %u, but only %zu dependencies were specified\n", i,
                         dependency, dependency_at.size());
                    return false;
                }
                program.add_import(name, dependency_at[dependency]);
                return true;
            }))
        return false;

    std::vector<std::size_t> dependency_event_at;
    if (!read_named_table(reader, header.dependency_events, dependency_event_record_size, 0,
                          "Failed to read dependency events (count: %zu)\n",
                          "Dependency event %zu has a name start of %u and size of %u, which extend beyond the "
                          "string data's total size of %zu\n",
                          [&](std::size_t, std::span<const std::uint8_t> record, std::string_view name) {
                              const std::uint32_t dependency = read_u32(record, 8);
                              // A dependency index that is out of range is not refused here. The
                              // event's position stays not_recorded, and only a callback that
                              // names it fails.
                              std::size_t recorded = not_recorded;
                              if (dependency < dependency_at.size())
                                  program.add_dependency_event(name, dependency_at[dependency], recorded);
                              dependency_event_at.push_back(recorded);
                              return true;
                          }))
        return false;

    if (!read_function_targets(reader, header.replacements, replacement_record_size, function_count,
                               "Failed to read replacements (count: %zu)\n",
                               "Replacement %zu uses function %u, but only %zu functions were specified\n",
                               program.replacements))
        return false;

    std::span<const std::uint8_t> exports;
    if (!reader.take(header.exports, export_record_size, exports)) {
        note(fault, "Failed to read exports (count: %zu)\n", static_cast<std::size_t>(header.exports));
        return false;
    }
    // Tracked apart from the name, which may be empty.
    std::vector<bool> exported(function_count, false);
    program.exports.reserve(header.exports);
    for (std::size_t i = 0; i < header.exports; ++i) {
        const auto record = exports.subspan(i * export_record_size, export_record_size);
        const std::uint32_t function = read_u32(record, 0);
        if (function >= function_count) {
            note(fault, "Export %zu has a function index of %u, but the symbol file only has %zu functions\n", i,
                 function, function_count);
            return false;
        }
        const std::uint32_t start = read_u32(record, 4);
        const std::uint32_t size = read_u32(record, 8);
        std::string_view name;
        if (!reader.name(start, size, name)) {
            note(fault,
                 "Export %zu has a name start of %u and size of %u, which extend beyond the string data's "
                 "total size of %zu\n",
                 i, start, size, reader.strings.size());
            return false;
        }
        // The export's name replaces the function's name. A second export of the same function is
        // refused, and the message names the first export and the new one.
        std::string& function_name = program.functions[function].name;
        if (exported[function]) {
            note(fault, "Function %u is exported twice (%s and %s)\n", function, function_name.c_str(),
                 std::string(name).c_str());
            return false;
        }
        exported[function] = true;
        function_name = name;
        program.exports.push_back(function);
    }

    std::span<const std::uint8_t> callbacks;
    if (!reader.take(header.callbacks, callback_record_size, callbacks)) {
        note(fault, "Failed to read callbacks (count: %zu)\n", static_cast<std::size_t>(header.callbacks));
        return false;
    }
    program.callbacks.reserve(header.callbacks);
    for (std::size_t i = 0; i < header.callbacks; ++i) {
        // Each callback record is a dependency event position followed by a function index. The
        // event position goes through dependency_event_at, just as an import's dependency goes
        // through dependency_at.
        const std::uint32_t event = read_u32(callbacks, i * callback_record_size);
        const std::uint32_t function = read_u32(callbacks, i * callback_record_size + 4);
        if (event >= dependency_event_at.size()) {
            note(fault,
                 "Callback %zu is connected to dependency event %u, but only %zu dependency events were "
                 "specified\n",
                 i, event, dependency_event_at.size());
            return false;
        }
        if (dependency_event_at[event] == not_recorded) {
            note(fault,
                 "Callback %zu is connected to dependency event %u, which belongs to no specified "
                 "dependency\n",
                 i, event);
            return false;
        }
        if (function >= function_count) {
            note(fault, "Callback %zu uses function %u, but only %zu functions were specified\n", i, function,
                 function_count);
            return false;
        }
        program.add_callback(dependency_event_at[event], function);
    }

    // Events are the mod's own and name no dependency. Relocation event indices are checked
    // against this table at the end.
    if (!read_named_table(reader, header.events, event_record_size, 0, "Failed to read events (count: %zu)\n",
                          "Event %zu has a name start of %u and size of %u, which extend beyond the string data's "
                          "total size of %zu\n",
                          [&](std::size_t, std::span<const std::uint8_t>, std::string_view name) {
                              program.add_event(name);
                              return true;
                          }))
        return false;

    if (!read_function_targets(reader, header.hooks, hook_record_size, function_count,
                               "Failed to read hooks (count: %zu)\n",
                               "Hook %zu uses function %u, but only %zu functions were specified\n", program.hooks))
        return false;

    // Every byte must belong to a table, so trailing bytes fail rather than being ignored.
    if (reader.position != symbols.size()) {
        keep(fault, "The symbol file has %zu bytes after its last table\n", symbols.size() - reader.position);
        return false;
    }
    // This runs last because relocations were read before the import and event tables.
    return check_reloc_symbols(program, fault);
}

// Everything later steps read from the binary or a section must lie inside
// it: each section inside the binary, each function and relocated word inside
// its section.
bool check_layout(const Pellarin::RecompProgram& program, std::span<const std::uint32_t> function_sizes,
                  std::size_t binary_size, std::string* fault) {
    for (std::size_t i = 0; i < program.sections.size(); ++i) {
        const Pellarin::RecompSection& section = program.sections[i];
        // The sum is done in 64 bits, so rom_address 0xFFFFFFF0 with size 0x20 cannot wrap to 0x10
        // and pass.
        if (std::uint64_t{section.rom_address} + section.size > binary_size) {
            note(fault, "Section %zu (file offset 0x%X, size 0x%X) extends beyond the binary's size of %zu\n", i,
                 section.rom_address, section.size, binary_size);
            return false;
        }
        for (std::size_t j = 0; j < section.relocations.size(); ++j) {
            // The address was ram_address + offset, so subtracting gives the record's offset back
            // even if the sum wrapped. The 4 covers the relocated word: at offset 0xFC, a
            // 0x100-byte section passes and a 0xFE-byte one does not.
            const std::uint32_t offset = section.relocations[j].address - section.ram_address;
            if (std::uint64_t{offset} + 4 > section.size) {
                note(fault, "Reloc %zu in section %zu at offset 0x%X lies beyond the section's size of 0x%X\n", j, i,
                     offset, section.size);
                return false;
            }
        }
    }
    // Counts functions per section, so messages give a function's index within its section, as
    // read_sections does.
    std::vector<std::size_t> index_in_section(program.sections.size(), 0);
    for (std::size_t f = 0; f < program.functions.size(); ++f) {
        const Pellarin::RecompFunction& function = program.functions[f];
        const Pellarin::RecompSection& section = program.sections[function.section_index];
        const std::size_t k = index_in_section[function.section_index]++;
        // The record's offset, exact even where adding it wrapped.
        const std::uint32_t offset = function.rom_address - section.rom_address;
        if (std::uint64_t{offset} + function_sizes[f] > section.size) {
            note(fault, "Function %zu in section %zu extends beyond the section's size of 0x%X\n", k,
                 std::size_t{function.section_index}, section.size);
            return false;
        }
    }
    return true;
}

} // namespace

// Reads the header and tables with no magic, version or binary check and keeps no fault text.
// Function words are never filled, and the program is not emptied on failure.
bool parse_mod_symbols_v1(std::span<const std::uint8_t> symbols, const BaseSectionMap& base_sections,
                          Pellarin::RecompProgram& program) {
    std::vector<std::uint32_t> function_sizes;
    return read_symbols_v1(symbols, base_sections, program, function_sizes, nullptr);
}

// Behaves as the five-argument form, with the fault text thrown away.
ModSymbolsResult parse_mod_symbols(std::span<const std::uint8_t> symbols, std::span<const std::uint8_t> binary,
                                   const BaseSectionMap& base_sections, Pellarin::RecompProgram& program) {
    std::string fault;
    return parse_mod_symbols(symbols, binary, base_sections, program, fault);
}

ModSymbolsResult parse_mod_symbols(std::span<const std::uint8_t> symbols, std::span<const std::uint8_t> binary,
                                   const BaseSectionMap& base_sections, Pellarin::RecompProgram& program,
                                   std::string& fault) {
    // Starts from an empty program and fault so that nothing from an earlier parse remains.
    program = Pellarin::RecompProgram{};
    fault.clear();
    // Twelve bytes cover the magic and the version word read next, at offset 8.
    if (symbols.size() < 12 || std::memcmp(symbols.data(), "PELLSYMS", 8) != 0) {
        keep(&fault, "The symbol file does not begin with PELLSYMS\n");
        return ModSymbolsResult::NotASymbolFile;
    }
    if (const std::uint32_t version = read_u32(symbols, 8); version != 1) {
        keep(&fault, "Symbol file version %u is not supported\n", version);
        return ModSymbolsResult::UnsupportedVersion;
    }
    std::vector<std::uint32_t> function_sizes;
    if (!read_symbols_v1(symbols, base_sections, program, function_sizes, &fault)) {
        // A failed parse can leave partial tables behind, so the program is emptied again.
        program = Pellarin::RecompProgram{};
        return ModSymbolsResult::InvalidSymbols;
    }
    for (std::size_t f = 0; f < program.functions.size(); ++f) {
        // This runs before check_layout, so a function past the binary's end gets a message naming
        // that function and its file offset.
        if (std::uint64_t{program.functions[f].rom_address} + function_sizes[f] > binary.size()) {
            keep(&fault, "Function %zu (file offset 0x%X, size 0x%X) extends beyond the binary's size of %zu\n", f,
                 program.functions[f].rom_address, function_sizes[f], binary.size());
            program = Pellarin::RecompProgram{};
            return ModSymbolsResult::OutsideBinary;
        }
    }
    if (!check_layout(program, function_sizes, binary.size(), &fault)) {
        program = Pellarin::RecompProgram{};
        return ModSymbolsResult::OutsideBinary;
    }
    // Only now, with every function known to lie in the binary, are the words
    // allocated: a record may claim up to 4 GB.
    for (std::size_t f = 0; f < program.functions.size(); ++f) {
        Pellarin::RecompFunction& function = program.functions[f];
        // Sizes are multiples of 4, so size / 4 words hold every byte; for example, 0x40 bytes
        // make 16 words.
        function.words.resize(function_sizes[f] / 4);
        if (!function.words.empty())
            std::memcpy(function.words.data(), binary.data() + function.rom_address, function_sizes[f]);
    }
    return ModSymbolsResult::Good;
}

} // namespace drummet
