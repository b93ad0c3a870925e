// Section tables, overlay loading and the loaded-function map behind
// get_function.

#include "drummet/sections.h"

#include "drummet/guest_range.h"
#include "sorvath/errors.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace drummet {

namespace {

constexpr const char* source_unit = "Veltrane/Drummet/src/sections";

// get_section_function answers this index with code that the patch tables
// place by guest address in this window rather than by section offset.
constexpr std::int16_t patch_window_section = -2;
constexpr std::uint32_t patch_window_first = 0x8F000000;
constexpr std::uint32_t patch_window_last = 0x8FFFFFFF;

struct SectionsState {
    std::span<SectionRecord> sections;
    std::size_t address_slot_count = 0;
    std::vector<std::uint32_t> address_slots;
    std::unordered_map<std::uint32_t, std::uint16_t> rom_map;
    std::vector<LoadedSection> loaded;
    std::unordered_map<std::uint32_t, GuestFunction*> loaded_functions;

    // Nothing fills the patch tables in this game; the lookups still read
    // them, so they answer exactly as for an empty table.
    std::span<const SectionRecord> patch_sections;
    std::span<const std::uint8_t> patch_data;
    std::unordered_map<std::uint32_t, std::uint16_t> patch_section_map;
    std::unordered_map<std::uint32_t, GuestFunction*> patch_functions;
};
SectionsState state;

std::span<const FunctionRecord> functions_of(const SectionRecord& section) {
    return {section.functions, static_cast<std::size_t>(section.function_count)};
}

std::span<const RelocationRecord> relocations_of(std::span<const SectionRecord> table, std::size_t index) {
    if (index >= table.size()) return {};
    return {table[index].relocations, static_cast<std::size_t>(table[index].relocation_count)};
}

const FunctionRecord* function_at_offset(std::span<const SectionRecord> table, std::size_t index,
                                         std::uint32_t offset) {
    if (index >= table.size() || offset >= table[index].size) return nullptr;
    for (const FunctionRecord& function : functions_of(table[index])) {
        if (function.offset == offset) return &function;
    }
    return nullptr;
}

bool copy_function_at_offset(std::span<const SectionRecord> table, std::size_t index, std::uint32_t offset,
                             FunctionRecord& out) {
    const FunctionRecord* found = function_at_offset(table, index, offset);
    if (found == nullptr) return false;
    out = *found;
    return true;
}

[[noreturn]] void partial_unload(const SectionRecord& section, std::uint32_t load_address, std::uint32_t ram,
                                 std::uint32_t size) {
    sorvath::begin_fatal_end();
    std::fprintf(stderr,
                 "Cannot partially unload section\n  rom: 0x%08X size: 0x%08X loaded_addr: 0x%08X\n"
                 "  unloaded_ram: 0x%08X unloaded_size : 0x%08X\n",
                 section.rom, section.size, load_address, ram, size);
    sorvath::end_fatally(1);
}

[[noreturn]] void bad_address_slot(const SectionRecord& section) {
    sorvath::begin_fatal_end();
    std::fprintf(stderr, "Section at ROM offset 0x%08X has address slot %llu of %zu\n", section.rom,
                 static_cast<unsigned long long>(section.index), state.address_slots.size());
    sorvath::end_fatally(1);
}

} // namespace

void register_sections(SectionRecord* sections, std::size_t count, std::size_t address_slot_count) {
    state.sections = {sections, count};
    state.address_slot_count = address_slot_count;
}

void init_overlays() {
    state.loaded_functions.clear();
    // The map is empty now, so no section can still count as loaded.
    state.loaded.clear();
    state.address_slots.assign(state.address_slot_count, 0);

    // load_overlays finds its range by binary search over ROM offsets.
    std::sort(state.sections.begin(), state.sections.end(),
              [](const SectionRecord& a, const SectionRecord& b) { return a.rom < b.rom; });
    state.rom_map.clear();
    std::size_t function_total = 0;
    for (std::size_t position = 0; position < state.sections.size(); ++position) {
        const SectionRecord& section = state.sections[position];
        // Every later load writes this slot; a table that names one past the
        // array would have them write past it.
        if (section.index >= state.address_slots.size()) bad_address_slot(section);
        state.address_slots[section.index] = section.ram;
        state.rom_map[section.rom] = static_cast<std::uint16_t>(position);
        function_total += section.function_count;
    }
    // Room for every function at once, so no later load rehashes the map.
    state.loaded_functions.reserve(function_total);

    for (const SectionRecord& section : state.patch_sections) {
        for (const FunctionRecord& function : functions_of(section)) {
            state.loaded_functions[section.ram + function.offset] = function.function;
        }
    }
}

void load_overlays(std::uint32_t rom, std::uint32_t ram, std::uint32_t size) {
    const std::uint32_t rom_end = rom + size;
    const auto table = state.sections;
    const auto first =
        std::partition_point(table.begin(), table.end(), [&](const SectionRecord& s) { return s.rom < rom; });
    // Sections do not overlap in ROM, so their ends ascend with their starts.
    const auto last = std::partition_point(table.begin(), table.end(),
                                           [&](const SectionRecord& s) { return s.rom + s.size <= rom_end; });

    for (auto section = first; section < last; ++section) {
        const std::uint32_t load_address = section->rom - rom + ram;
        for (const FunctionRecord& function : functions_of(*section)) {
            state.loaded_functions[load_address + function.offset] = function.function;
        }
        state.loaded.push_back({load_address, static_cast<std::uint64_t>(section - table.begin())});
        state.address_slots[section->index] = load_address;
    }
}

void unload_overlays(std::uint32_t ram, std::uint32_t size) {
    const std::uint32_t end = ram + size;
    for (std::size_t i = 0; i < state.loaded.size();) {
        const LoadedSection entry = state.loaded[i];
        const SectionRecord& section = state.sections[entry.position];
        const std::uint32_t section_end = entry.load_address + section.size;
        // The range's end bound is inclusive, the section's exclusive. The
        // overlay manager widens each copy with the same test, so a section
        // that begins right where a copy ends reaches here whole.
        if (ram >= section_end || end < entry.load_address) {
            ++i;
            continue;
        }
        if (ram > entry.load_address || end < section_end) partial_unload(section, entry.load_address, ram, size);

        // A key goes whatever it holds now: a trampoline entered over one of
        // the section's functions leaves with the section.
        for (const FunctionRecord& function : functions_of(section)) {
            state.loaded_functions.erase(entry.load_address + function.offset);
        }
        state.address_slots[section.index] = section.ram;
        state.loaded.erase(state.loaded.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void add_loaded_function(std::uint32_t vram, GuestFunction* function) { state.loaded_functions[vram] = function; }

GuestFunction* find_loaded_function(std::uint32_t vram) {
    const auto found = state.loaded_functions.find(vram);
    return found == state.loaded_functions.end() ? nullptr : found->second;
}

std::span<const LoadedSection> get_loaded_sections() { return state.loaded; }

std::span<std::uint32_t> get_section_addresses() { return state.address_slots; }

void copy_patch_data_to_rdram(std::uint8_t* rdram, std::uint32_t vram) {
    check_guest_range({source_unit, __LINE__, "copy_patch_data_to_rdram"}, "Patch data", vram, state.patch_data.size());
    for (std::size_t i = 0; i < state.patch_data.size(); ++i) {
        mem_u8(rdram, sign_extend_32(vram + static_cast<std::uint32_t>(i))) = state.patch_data[i];
    }
}

const std::unordered_map<std::uint32_t, std::uint16_t>& get_section_rom_map() { return state.rom_map; }

// An index past the table answers like the patch-section twin of this lookup.
// The value is odd, so it is never a section's link address, and a relocation
// computed from it points outside guest memory's readable window, where a
// mistaken use faults at once instead of writing into RDRAM.
std::uint32_t get_section_vram(std::uint16_t section_index) {
    if (section_index >= state.sections.size()) return section_not_found;
    return state.sections[section_index].ram;
}

std::span<const RelocationRecord> get_section_relocs(std::uint16_t section_index) {
    return relocations_of(state.sections, section_index);
}

bool find_section_function(std::uint16_t section_index, std::uint32_t offset, FunctionRecord& out) {
    return copy_function_at_offset(state.sections, section_index, offset, out);
}

GuestFunction* get_section_function(std::int16_t section_index, std::uint32_t value) {
    if (section_index >= 0) {
        const FunctionRecord* found =
            function_at_offset(state.sections, static_cast<std::size_t>(section_index), value);
        return found == nullptr ? nullptr : found->function;
    }
    if (section_index == patch_window_section && value >= patch_window_first && value <= patch_window_last) {
        const auto found = state.patch_functions.find(value);
        return found == state.patch_functions.end() ? nullptr : found->second;
    }
    return nullptr;
}

GuestFunction* get_function_by_section_rom(std::uint32_t section_rom, std::uint32_t vram) {
    const auto found = state.rom_map.find(section_rom);
    if (found == state.rom_map.end()) return nullptr;
    const std::uint16_t index = found->second;
    const FunctionRecord* function = function_at_offset(state.sections, index, vram - state.sections[index].ram);
    return function == nullptr ? nullptr : function->function;
}

std::unordered_map<GuestFunction*, PatchFunctionIndex> map_base_functions_to_patches() {
    std::unordered_map<GuestFunction*, PatchFunctionIndex> patch_of;
    for (std::size_t section = 0; section < state.patch_sections.size(); ++section) {
        const auto functions = functions_of(state.patch_sections[section]);
        for (std::size_t function = 0; function < functions.size(); ++function) {
            patch_of.try_emplace(functions[function].function, PatchFunctionIndex{section, function});
        }
    }
    std::unordered_map<GuestFunction*, PatchFunctionIndex> base_to_patch;
    for (const SectionRecord& section : state.sections) {
        for (const FunctionRecord& function : functions_of(section)) {
            const auto found = patch_of.find(function.function);
            if (found != patch_of.end()) base_to_patch.try_emplace(function.function, found->second);
        }
    }
    return base_to_patch;
}

const std::unordered_map<std::uint32_t, std::uint16_t>& get_patch_section_map() { return state.patch_section_map; }

std::uint32_t get_patch_section_vram(std::uint16_t patch_section_index) {
    if (patch_section_index >= state.patch_sections.size()) return section_not_found;
    return state.patch_sections[patch_section_index].ram;
}

std::uint32_t get_patch_section_rom(std::uint16_t patch_section_index) {
    if (patch_section_index >= state.patch_sections.size()) return section_not_found;
    return state.patch_sections[patch_section_index].rom;
}

const FunctionRecord* get_patch_function_entry(std::uint16_t patch_section_index, std::size_t function_index) {
    if (patch_section_index >= state.patch_sections.size()) return nullptr;
    const auto functions = functions_of(state.patch_sections[patch_section_index]);
    return function_index < functions.size() ? &functions[function_index] : nullptr;
}

bool find_patch_function(std::uint16_t patch_section_index, std::uint32_t offset, FunctionRecord& out) {
    return copy_function_at_offset(state.patch_sections, patch_section_index, offset, out);
}

std::span<const RelocationRecord> get_patch_section_relocs(std::uint16_t patch_section_index) {
    return relocations_of(state.patch_sections, patch_section_index);
}

std::span<const std::uint8_t> get_patch_data() { return state.patch_data; }

} // namespace drummet

// Every indirect call of translated code comes through here: one lookup, no
// lock, no allocation.
extern "C" GuestFunction* get_function(std::uint32_t vram) {
    const auto found = drummet::state.loaded_functions.find(vram);
    if (found == drummet::state.loaded_functions.end()) [[unlikely]] {
        sorvath::begin_fatal_end();
        std::fprintf(stderr, "Failed to find function at 0x%08X\n", vram);
        sorvath::end_fatally(1);
    }
    return found->second;
}
