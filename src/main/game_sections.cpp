// The game's section table, its registration with the runtime and the
// game's entry function.

#include "overlay_manager_private.h"

#include <algorithm>

namespace cvrecomp {

namespace {

// One section of the ROM: its ROM offset, the RAM address it runs at, its size in bytes and how
// many translated functions it must have. Several rows share one RAM address.
struct SectionRow {
    std::uint32_t rom, ram, size, function_count;
};

// clang-format off
constexpr std::array<SectionRow, game_section_count> game_table = {{
    {0x1000,   0x800C2400, 0x2CB50, 492},
    {0x2FC30,  0x8016D6F0, 0x4FB0,  22},
    {0x3D600,  0x8017B0C0, 0x980,   7},
    {0x41650,  0x8017B0C0, 0x1820,  9},
    {0xBA450,  0x801DC320, 0x126B0, 28},
    {0xEF7C0,  0x8017B0C0, 0x42C0,  15},
    {0xF4810,  0x8017B0C0, 0xC30,   8},
    {0x111CC0, 0x8017B0C0, 0x3220,  25},
    {0x1199D0, 0x8017B0C0, 0x3070,  14},
    {0x12C2F0, 0x8017B0C0, 0x2600,  21},
    {0x1501A0, 0x8016D6F0, 0x33560, 252},
    {0x1B66F0, 0x801D21F0, 0x2FD30, 27},
    {0x255660, 0x801D21F0, 0x51F50, 29},
    {0x34B590, 0x801D21F0, 0x2D730, 24},
    {0x3EFDD0, 0x801D21F0, 0x3B540, 15},
    {0x497140, 0x801D21F0, 0xBFA0,  16},
    {0x4D5FC0, 0x801DC320, 0x6370,  11},
    {0x4DC6D0, 0x801D21F0, 0x38470, 27},
}};
// clang-format on

// The runtime sorts the table it is given by ROM offset; already sorted, the
// section number stays the table position that the mod lookups use.
static_assert(std::ranges::is_sorted(game_table, {}, &SectionRow::rom));
// The entry function is looked up in section 0, so that section must start at the game's entry
// address.
static_assert(game_table[0].ram == game_entry_address);

constexpr std::array<GameSection, game_section_count> unregistered_sections() {
    std::array<GameSection, game_section_count> sections{};
    for (std::size_t i = 0; i < game_section_count; ++i) {
        sections[i] = {game_table[i].rom, game_table[i].ram, game_table[i].size, {}};
    }
    return sections;
}

// state.records.data() is handed to the runtime, which keeps and sorts these records, so the state
// lives at namespace scope for the whole run.
struct GameSectionsState {
    std::array<GameSection, game_section_count> sections = unregistered_sections();
    // What the runtime holds; it sorts these records in place.
    std::array<drummet::SectionRecord, game_section_count> records{};
    GuestFunction* entry_function = nullptr;
};
GameSectionsState state;

} // namespace

// Checks each section's function count against the table and looks for a function at offset 0 of
// section 0 before changing anything. On a mismatch it returns false, with nothing stored or
// registered.
bool register_game_sections(const GameFunctionTables& functions) {
    for (std::size_t i = 0; i < game_section_count; ++i) {
        if (functions[i].size() != game_table[i].function_count) return false;
    }
    const auto entry = std::ranges::find(functions[0], 0u, &drummet::FunctionRecord::offset);
    if (entry == functions[0].end()) return false;

    for (std::size_t i = 0; i < game_section_count; ++i) {
        const SectionRow& row = game_table[i];
        state.sections[i].functions = functions[i];
        state.records[i] = {row.rom, row.ram, row.size, functions[i].data(), functions[i].size(), nullptr, 0, i};
    }
    state.entry_function = entry->function;
    // Registration comes last, once every record and the entry function are filled in.
    drummet::register_sections(state.records.data(), state.records.size(), game_address_slot_count);
    return true;
}

// Needs a successful register_game_sections first: until then entry_function is null.
void game_entrypoint(std::uint8_t* rdram, GuestContext* ctx) {
    drop_bogus_first_mb_registrations();
    state.entry_function(rdram, ctx);
}

const GameSection* find_game_section(std::uint32_t rom) {
    // Binary search over the ROM offsets, which the static_assert shows are sorted; only an exact
    // start offset matches.
    const auto found = std::ranges::lower_bound(state.sections, rom, {}, &GameSection::rom);
    return found != state.sections.end() && found->rom == rom ? &*found : nullptr;
}

// Lists each section lying wholly inside [rom, rom + size), at the RAM address it takes when that
// range is loaded at ram. Example: rom 0x3D600, ram 0x80200000 and size 0x5000 give the section at
// 0x3D600, placed at 0x80200000. The section at 0x41650 is left out, because it ends at 0x42E70,
// past 0x42600.
std::vector<ResidentSection> find_sections_in_rom_range(std::uint32_t rom, std::int32_t ram, std::uint32_t size) {
    // 32-bit like the runtime's own selection, so both always agree.
    const std::uint32_t rom_end = rom + size;
    std::vector<ResidentSection> found;
    for (const SectionRow& row : game_table) {
        if (row.rom < rom || row.rom + row.size > rom_end) continue;
        const std::uint32_t placed = static_cast<std::uint32_t>(ram) + (row.rom - rom);
        found.push_back({row.rom, static_cast<std::int32_t>(placed), row.size});
    }
    return found;
}

} // namespace cvrecomp
