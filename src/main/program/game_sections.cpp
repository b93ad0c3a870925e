// The game's section table, its registration with the runtime and the
// game's entry function.

#include "overlay_manager_private.h"

#include "drummet/runtime.h"

#include <algorithm>
#include <cstdio>

namespace cvrecomp {

namespace {

// Filled only by a register_game_sections call that passes every check. Before that the span is
// empty, so the lookups find nothing, and entry_function is null, so game_entrypoint must not run
// earlier.
struct GameSectionsState {
    std::span<const drummet::SectionRecord> sections;
    std::uint32_t entry_address = 0;
    GuestFunction* entry_function = nullptr;
};
GameSectionsState state;

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// The runtime and the manager binary-search the table by ROM offset and
// write one address slot per section: a table that breaks either would
// corrupt their state instead of failing.
std::string table_problem(std::span<const drummet::SectionRecord> sections, std::size_t address_slot_count) {
    if (sections.empty()) return "the section table is empty";
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const drummet::SectionRecord& section = sections[i];
        const std::string name = "section " + std::to_string(i) + " (rom " + hex(section.rom) + ")";
        // Sums in 64 bits so a section near the top of the 32-bit space cannot wrap. For example,
        // rom 0xFFFFFF00 with size 0x200 gives 0x100000100, which rejects any later section,
        // instead of wrapping to 0x100. Sections may touch, with one ending exactly where the next
        // starts.
        if (i > 0 && std::uint64_t{sections[i - 1].rom} + sections[i - 1].size > section.rom) {
            return name + " is out of ROM order or overlaps the one before";
        }
        if (section.index >= address_slot_count) {
            return name + " has address slot " + std::to_string(section.index) + " of " +
                   std::to_string(address_slot_count);
        }
        if (section.function_count > 0 && section.functions == nullptr) return name + " has no function records";
        for (const drummet::FunctionRecord& function : functions_of(section)) {
            // An offset equal to the section's size already lies outside it.
            if (function.function == nullptr || function.offset >= section.size) {
                return name + " has a function record at offset " + hex(function.offset) +
                       " that is null or outside the section";
            }
        }
    }
    return {};
}

} // namespace

std::span<const drummet::FunctionRecord> functions_of(const drummet::SectionRecord& section) {
    return {section.functions, static_cast<std::size_t>(section.function_count)};
}

std::string register_game_sections(std::span<drummet::SectionRecord> sections, std::size_t address_slot_count,
                                   std::uint32_t entry_address) {
    if (std::string problem = table_problem(sections, address_slot_count); !problem.empty()) return problem;
    // The boot section is matched by its exact ROM offset and must be linked at the identity's
    // entry address. The entry function is the one at offset 0 within it.
    const auto boot = std::ranges::find(sections, drummet::boot_rom_offset, &drummet::SectionRecord::rom);
    if (boot == sections.end() || boot->ram != entry_address) {
        return "no section starts at ROM offset " + hex(drummet::boot_rom_offset) + " linked at the entry address " +
               hex(entry_address);
    }
    const auto entry = std::ranges::find(functions_of(*boot), 0u, &drummet::FunctionRecord::offset);
    if (entry == functions_of(*boot).end()) return "no function at the entry address " + hex(entry_address);

    // State changes only after all checks pass, so a rejected table leaves whatever an earlier
    // call stored.
    state.sections = sections;
    state.entry_address = entry_address;
    state.entry_function = entry->function;
    drummet::register_sections(sections.data(), sections.size(), address_slot_count);
    return {};
}

void game_entrypoint(std::uint8_t* rdram, GuestContext* ctx) {
    drop_bogus_first_mb_registrations();
    state.entry_function(rdram, ctx);
}

std::uint32_t game_entry_address() { return state.entry_address; }

const drummet::SectionRecord* find_game_section(std::uint32_t rom) {
    // This binary search relies on the ROM order that table_problem enforced. Only a section
    // starting exactly at rom matches; an offset inside a section gives null.
    const auto found = std::ranges::lower_bound(state.sections, rom, {}, &drummet::SectionRecord::rom);
    return found != state.sections.end() && found->rom == rom ? &*found : nullptr;
}

std::vector<ResidentSection> find_sections_in_rom_range(std::uint32_t rom, std::int32_t ram, std::uint32_t size) {
    // 32-bit like the runtime's own selection, so both always agree.
    const std::uint32_t rom_end = rom + size;
    std::vector<ResidentSection> found;
    for (const drummet::SectionRecord& section : state.sections) {
        // Only sections lying wholly inside [rom, rom + size) count; a section that starts before
        // rom or runs past the end is skipped.
        if (section.rom < rom || section.rom + section.size > rom_end) continue;
        // A section keeps its distance from the start of the range. For example, a range at rom
        // 0x1000 placed at ram 0x80200000 puts a section at rom 0x1100 at 0x80200100.
        const std::uint32_t placed = static_cast<std::uint32_t>(ram) + (section.rom - rom);
        found.push_back({section.rom, static_cast<std::int32_t>(placed), section.size});
    }
    return found;
}

} // namespace cvrecomp
