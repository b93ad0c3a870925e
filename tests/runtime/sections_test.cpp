// Section tables, overlay loading and unloading, the loaded-function map
// behind get_function, the mod-system lookups and the export tables.

#include "drummet/guest_memory.h"
#include "drummet/sections.h"
#include "game_section_table.h"
#include "own_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using drummet::FunctionRecord;
using drummet::LoadedSection;
using drummet::SectionRecord;

using test_data::game_sections;
using test_data::SectionRow;
// Both counts come from the test data. slot_count can exceed section_count: link_slots leaves the
// extra slots at 0, and the boot test expects slot 18 to stay 0.
constexpr std::size_t section_count = test_data::game_section_count;
constexpr std::size_t slot_count = test_data::game_slot_count;

// One host function per section, each with its own body so that no two share
// an address: the host function at a key names the section that entered it.
template <std::size_t N> void section_function(std::uint8_t*, GuestContext* ctx) { ctx->r2 = N; }
// Expands the index pack into section_function<0> through section_function<N-1>. Each is a
// separate instantiation, so pointer identity tells which section's record a key came from.
template <std::size_t... N> constexpr auto make_host_functions(std::index_sequence<N...>) {
    return std::array<GuestFunction*, sizeof...(N)>{section_function<N>...};
}
// Built at compile time, so host_functions[i] is the function that every record of section i
// points to.
constexpr auto host_functions = make_host_functions(std::make_index_sequence<section_count>{});

// Its pointer differs from every host function. That makes it usable both for keys added by hand
// and as a recognisable value in FunctionRecord outputs.
void trampoline(std::uint8_t*, GuestContext*) {}

// Functions of a section sit at a fixed, word-aligned stride from its start.
std::uint32_t stride(std::size_t section) {
    // Example: a size of 0x980 with 10 functions gives 0x980 / 10 = 0xF3, which masks with ~3u to
    // 0xF0. The offsets are then 0, 0xF0, 0x1E0 and so on, each 4-aligned and all inside the
    // section.
    return (game_sections[section].size / game_sections[section].function_count) & ~3u;
}

// Only section 4 gets these two records. The lookup test expects get_section_relocs(4) to return a
// view whose data pointer is this very array.
constexpr drummet::RelocationRecord section4_relocations[] = {{0x10, 5, 0, 0x200}, {0x14, 6, 0, 0x200}};

// Registers the game's table (optionally in reverse order) and prepares it.
class GameTable : public ::testing::Test {
protected:
    // Every test starts from the table registered in link order, with overlay state reset by
    // init_overlays.
    void SetUp() override { register_table(false); }

    void register_table(bool reversed) {
        // Each SectionRecord stores functions[i].data(). The outer vector is sized before any
        // pointer is taken and never grows afterwards, so those pointers stay valid for the whole
        // test.
        functions.assign(section_count, {});
        sections.clear();
        for (std::size_t i = 0; i < section_count; ++i) {
            const SectionRow& row = game_sections[i];
            for (std::uint32_t j = 0; j < row.function_count; ++j) {
                // Record j has offset j * stride and size stride, so the records tile the section
                // from its start at a fixed step.
                functions[i].push_back({host_functions[i], j * stride(i), stride(i)});
            }
            // Every other section gets a null relocation pointer with a count of 0.
            const bool relocated = i == 4;
            // The last field is the section's index in link order. It stays with its row when the
            // vector is reversed, so sorting can be checked against it.
            sections.push_back({row.rom, row.ram, row.size, functions[i].data(), functions[i].size(),
                                relocated ? section4_relocations : nullptr, relocated ? 2u : 0u, i});
        }
        // Registering the rows in reverse lets init_sorts_the_table_and_forgets_earlier_loads
        // expect init_overlays to put this same vector back into ROM order.
        if (reversed) std::reverse(sections.begin(), sections.end());
        drummet::register_sections(sections.data(), sections.size(), slot_count);
        // Must follow register_sections. The tests rely on it emptying the loaded list, resetting
        // the slots to link addresses and removing every function key.
        drummet::init_overlays();
    }

    // Every function of the section is loaded at load_address, as its own.
    static ::testing::AssertionResult holds(std::size_t section, std::uint32_t load_address) {
        // Walks the keys load_address + j * stride and requires each to hold this section's own
        // host function. The first miss is reported in hex.
        for (std::uint32_t j = 0; j < game_sections[section].function_count; ++j) {
            const std::uint32_t vram = load_address + j * stride(section);
            if (drummet::find_loaded_function(vram) != host_functions[section]) {
                return ::testing::AssertionFailure() << std::hex << "section " << section << " missing at 0x" << vram;
            }
        }
        return ::testing::AssertionSuccess();
    }

    // No function of the section is entered at load_address.
    static ::testing::AssertionResult absent(std::size_t section, std::uint32_t load_address) {
        for (std::uint32_t j = 0; j < game_sections[section].function_count; ++j) {
            const std::uint32_t vram = load_address + j * stride(section);
            // Any entry fails, even another section's function, so this proves the keys are empty
            // and not merely taken over.
            if (drummet::find_loaded_function(vram) != nullptr) {
                return ::testing::AssertionFailure() << std::hex << "key 0x" << vram << " still entered";
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Lists (load_address, position) pairs in the order get_loaded_sections gives them. The tests
    // write their expectations in ascending address order.
    static std::vector<std::pair<std::uint32_t, std::uint64_t>> loaded() {
        std::vector<std::pair<std::uint32_t, std::uint64_t>> list;
        for (const LoadedSection& entry : drummet::get_loaded_sections())
            list.emplace_back(entry.load_address, entry.position);
        return list;
    }

    // Copies the slot view into a vector so EXPECT_EQ can compare and print it.
    static std::vector<std::uint32_t> slots() {
        const auto addresses = drummet::get_section_addresses();
        return {addresses.begin(), addresses.end()};
    }

    // The slots with nothing loaded: each section's slot holds its link ram address, and the
    // remaining slots stay 0.
    static std::vector<std::uint32_t> link_slots() {
        std::vector<std::uint32_t> expected(slot_count, 0);
        for (std::size_t i = 0; i < section_count; ++i)
            expected[i] = game_sections[i].ram;
        return expected;
    }

    std::vector<std::vector<FunctionRecord>> functions;
    std::vector<SectionRecord> sections;
};

using overlays = GameTable;
using function_lookup = GameTable;

// Two small neighbours far from the game's own addresses: section 2 at
// 0x80200000..0x80200980, section 3 right behind it up to 0x802021A0.
void load_neighbours() {
    drummet::load_overlays(0x3D600, 0x80200000, 0x980);
    // The second range starts exactly where the first ends, so the two loaded sections touch. The
    // unload boundary tests rely on this.
    drummet::load_overlays(0x41650, 0x80200980, 0x1820);
}

// --- Loading ---------------------------------------------------------------

TEST_F(overlays, boot_load_places_first_megabyte_sections) {
    // A section at ROM r lands at r + (0x800C2400 - 0x1000). For example, section 5 at ROM 0xEF7C0
    // lands at 0xEF7C0 + 0x800C1400 = 0x801B0BC0.
    drummet::load_overlays(0x1000, 0x800C2400, 0x100000);

    // Section 0 at its link address, sections 1 to 6 at rom + 0x800C1400.
    const std::vector<std::pair<std::uint32_t, std::uint64_t>> expected = {
        {0x800C2400, 0}, {0x800F1030, 1}, {0x800FEA00, 2}, {0x80102A50, 3},
        {0x8017B850, 4}, {0x801B0BC0, 5}, {0x801B5C10, 6},
    };
    EXPECT_EQ(loaded(), expected);

    std::vector<std::uint32_t> expected_slots = link_slots();
    // Only the slots of loaded sections move to their load address; every other slot keeps its
    // link address.
    for (const auto& [address, section] : expected) {
        expected_slots[section] = address;
        EXPECT_TRUE(holds(section, address));
    }
    EXPECT_EQ(slots(), expected_slots) << "slot 18 has no section and stays 0";
    EXPECT_TRUE(absent(7, 0x8017B0C0)) << "section 7 lies past the first megabyte";
}

// Every case loads at RAM 0x80300000. A section is placed only if its whole ROM range lies inside
// [rom, rom + size), at ram + (section rom - range rom).
TEST_F(overlays, range_loads_only_whole_sections) {
    struct Case {
        const char* name;
        std::uint32_t rom, size;
        std::vector<std::pair<std::uint32_t, std::uint64_t>> expected;
    };
    // Last case: the range 0x3D600..0x42000 fully holds section 2, but section 3
    // (0x41650..0x42E70) runs past its end. Only section 2 loads, at offset 0.
    const Case cases[] = {
        {"exactly one section", 0xEF7C0, 0x42C0, {{0x80300000, 5}}},
        {"straddles the range's start", 0xEF7C4, 0x42C0, {}},
        {"straddles the range's end", 0xEF7C0, 0x42BC, {}},
        {"inside one section", 0x2000, 0x1000, {}},
        {"whole section beside a straddler", 0x3D600, 0x4A00, {{0x80300000, 2}}},
    };
    for (const Case& c : cases) {
        // Resets between cases so each one starts with no loads and link-address slots.
        drummet::init_overlays();
        drummet::load_overlays(c.rom, 0x80300000, c.size);
        EXPECT_EQ(loaded(), c.expected) << c.name;
        std::vector<std::uint32_t> expected_slots = link_slots();
        for (const auto& [address, section] : c.expected) {
            expected_slots[section] = address;
            EXPECT_TRUE(holds(section, address)) << c.name;
        }
        EXPECT_EQ(slots(), expected_slots) << c.name;
        if (c.expected.empty()) {
            // When nothing loads, the target address must not gain a key either.
            EXPECT_EQ(drummet::find_loaded_function(0x80300000), nullptr) << c.name;
        }
    }
}

TEST_F(overlays, reload_replaces_only_its_own_keys) {
    drummet::load_overlays(0xEF7C0, 0x8017B0C0, 0x42C0); // section 5
    // Section 3 goes to the same start as section 5. It overwrites section 5's keys only where
    // their keys coincide.
    drummet::load_overlays(0x41650, 0x8017B0C0, 0x1820); // section 3 over it
    EXPECT_TRUE(holds(3, 0x8017B0C0));
    EXPECT_EQ(drummet::find_loaded_function(0x8017B0C0 + stride(5)), host_functions[5])
        << "a key section 3 does not have keeps section 5's function";
    EXPECT_EQ(drummet::find_loaded_function(0x8017B0C0 + 14 * stride(5)), host_functions[5]);

    // Both lie wholly in section 5's range; every key of either goes.
    drummet::unload_overlays(0x8017B0C0, 0x42C0);
    EXPECT_TRUE(loaded().empty());
    EXPECT_TRUE(absent(3, 0x8017B0C0));
    EXPECT_TRUE(absent(5, 0x8017B0C0));
}

TEST_F(overlays, init_sorts_the_table_and_forgets_earlier_loads) {
    // Re-registers in reverse order and re-initialises. The loop then expects the fixture's own
    // vector back in ROM order, with the ROM map giving each ROM its link-order index.
    register_table(true);
    for (std::size_t i = 0; i < section_count; ++i) {
        EXPECT_EQ(sections[i].rom, game_sections[i].rom) << i;
        EXPECT_EQ(drummet::get_section_rom_map().at(game_sections[i].rom), i);
    }
    drummet::load_overlays(0x1000, 0x800C2400, 0x100000);
    EXPECT_EQ(loaded().size(), 7u);

    // A second init after loading must forget the earlier loads completely.
    drummet::init_overlays();
    EXPECT_TRUE(loaded().empty());
    EXPECT_EQ(slots(), link_slots());
    EXPECT_TRUE(absent(0, 0x800C2400));
}

// --- Unloading -------------------------------------------------------------

TEST_F(overlays, unload_restores_slot_and_repeat_does_nothing) {
    drummet::load_overlays(0x1000, 0x800C2400, 0x100000);
    // The range matches section 1's loaded start and size exactly, so the unload is whole.
    drummet::unload_overlays(0x800F1030, 0x4FB0); // section 1 exactly

    const std::vector<std::pair<std::uint32_t, std::uint64_t>> rest = {
        {0x800C2400, 0}, {0x800FEA00, 2}, {0x80102A50, 3}, {0x8017B850, 4}, {0x801B0BC0, 5}, {0x801B5C10, 6},
    };
    EXPECT_EQ(loaded(), rest);
    // The slot returns to section 1's link address, not to 0 and not to where it was loaded.
    EXPECT_EQ(drummet::get_section_addresses()[1], 0x8016D6F0u);
    EXPECT_TRUE(absent(1, 0x800F1030));
    EXPECT_TRUE(holds(0, 0x800C2400));
    EXPECT_TRUE(holds(2, 0x800FEA00));

    const std::vector<std::uint32_t> slots_before = slots();
    // A repeat finds no loaded section in the range. It changes nothing and is not fatal.
    drummet::unload_overlays(0x800F1030, 0x4FB0);
    EXPECT_EQ(loaded(), rest);
    EXPECT_EQ(slots(), slots_before);
}

TEST_F(overlays, section_ending_at_range_start_is_untouched) {
    load_neighbours();
    // Section 2 ends exactly at 0x80200980, where this range begins. That touch counts as no
    // overlap, so section 2 stays loaded.
    drummet::unload_overlays(0x80200980, 0x1820); // section 3 exactly
    EXPECT_EQ(loaded(), (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{0x80200000, 2}}));
    EXPECT_TRUE(holds(2, 0x80200000));
    EXPECT_TRUE(absent(3, 0x80200980));
}

TEST_F(overlays, partial_unload_is_fatal) {
    // The threadsafe style re-runs the test binary for each death test. The child therefore
    // repeats SetUp and load_neighbours itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::uint32_t ram, size;
        const char* expected;
    };
    // The first case expects section 3 to be reported even though it begins exactly at the range's
    // end. The message fields show the hit section's ROM, size and load address, then the
    // requested range.
    const Case cases[] = {
        {"section begins exactly at the range's end", 0x80200000, 0x980,
         "^Cannot partially unload section\n  rom: 0x00041650 size: 0x00001820 loaded_addr: 0x80200980\n"
         "  unloaded_ram: 0x80200000 unloaded_size : 0x00000980\n$"},
        {"range begins inside a section", 0x80200004, 0x97C,
         "^Cannot partially unload section\n  rom: 0x0003D600 size: 0x00000980 loaded_addr: 0x80200000\n"
         "  unloaded_ram: 0x80200004 unloaded_size : 0x0000097C\n$"},
        {"range ends inside a section", 0x80200980, 0x100,
         "^Cannot partially unload section\n  rom: 0x00041650 size: 0x00001820 loaded_addr: 0x80200980\n"
         "  unloaded_ram: 0x80200980 unloaded_size : 0x00000100\n$"},
    };
    load_neighbours();
    for (const Case& c : cases) {
        // The process must exit with code 1, and the pattern anchored by ^ and $ must match the
        // whole message.
        EXPECT_EXIT(drummet::unload_overlays(c.ram, c.size), ::testing::ExitedWithCode(1), c.expected) << c.name;
    }
}

TEST_F(overlays, replaced_key_leaves_with_its_section) {
    drummet::load_overlays(0xEF7C0, 0x8017B0C0, 0x42C0); // section 5
    const std::uint32_t survivor = 0x8017B0C0 + 3 * stride(5);
    const std::uint32_t unrelated = 0x80300000;
    // survivor lies inside section 5's loaded range and overwrites that section's key. unrelated
    // lies outside every section.
    drummet::add_loaded_function(survivor, trampoline);
    drummet::add_loaded_function(unrelated, trampoline);
    EXPECT_EQ(get_function(survivor), trampoline);

    // Unloading removes every key in the section's range, including one entered by hand. Keys
    // outside any loaded section persist.
    drummet::unload_overlays(0x8017B0C0, 0x42C0);
    EXPECT_EQ(drummet::find_loaded_function(survivor), nullptr);
    EXPECT_EQ(drummet::find_loaded_function(unrelated), trampoline) << "no section owns this key";
}

// --- get_function ----------------------------------------------------------

TEST_F(function_lookup, get_function_calls_into_the_loaded_section) {
    drummet::load_overlays(0x1000, 0x800C2400, 0x100000);
    GuestContext ctx;
    init_guest_context(&ctx);
    // Each host function writes its section index into r2. An r2 of 1 therefore proves that the
    // key 0x800F1030 + 21 * stride(1) answered with section 1's record.
    get_function(0x800F1030 + 21 * stride(1))(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 1u);
    get_function(0x800C2400)(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
}

TEST_F(function_lookup, missing_address_is_fatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::uint32_t vram;
        const char* expected;
    };
    // 0x800C2404 is 4 bytes past section 0's first function, so it is not a record start.
    // 0x8016D6F0 is empty because section 1 was loaded at 0x800F1030.
    const Case cases[] = {
        {"never loaded", 0x80000000, "^Failed to find function at 0x80000000\n$"},
        {"link address of a section loaded elsewhere", 0x8016D6F0, "^Failed to find function at 0x8016D6F0\n$"},
        {"between two functions", 0x800C2404, "^Failed to find function at 0x800C2404\n$"},
        {"unloaded", 0x800FEA00, "^Failed to find function at 0x800FEA00\n$"},
    };
    drummet::load_overlays(0x1000, 0x800C2400, 0x100000);
    // Clears section 2's keys so the unloaded case fails even though the boot load had entered
    // them.
    drummet::unload_overlays(0x800FEA00, 0x980); // section 2
    for (const Case& c : cases) {
        EXPECT_EXIT(get_function(c.vram), ::testing::ExitedWithCode(1), c.expected) << c.name;
    }
}

// --- Lookups for the mod system -------------------------------------------

TEST_F(function_lookup, section_lookups_by_index_and_rom) {
    struct ByIndex {
        std::int16_t index;
        std::uint32_t value;
        GuestFunction* expected;
    };
    // value is an offset from the section start. A hit needs an exact record offset below the
    // section size, and out-of-range or negative indices return nullptr. No load is needed.
    const ByIndex by_index[] = {
        {0, 0, host_functions[0]},
        {5, 14 * stride(5), host_functions[5]},
        {17, 0, host_functions[17]},
        {5, 2, nullptr},      // no function starts there
        {5, 0x42C0, nullptr}, // the section's end
        {18, 0, nullptr},     // past the table
        {-1, 0, nullptr},
        {-2, 0x8F000000, nullptr}, // no patch functions
    };
    for (const ByIndex& c : by_index) {
        EXPECT_EQ(drummet::get_section_function(c.index, c.value), c.expected)
            << c.index << std::hex << " 0x" << c.value;
    }

    struct ByRom {
        std::uint32_t rom, vram;
        GuestFunction* expected;
    };
    // The ROM must match a section's start exactly. vram minus the section's link address gives
    // the offset; for example, 0x8017B0C0 + stride(5) selects record 1 of section 5.
    const ByRom by_rom[] = {
        {0x1000, 0x800C2400, host_functions[0]},
        {0xEF7C0, 0x8017B0C0 + stride(5), host_functions[5]},
        {0x4DC6D0, 0x801D21F0 + 26 * stride(17), host_functions[17]},
        {0xEF7C4, 0x8017B0C0, nullptr},          // no section starts at this ROM offset
        {0xEF7C0, 0x8017B0C0 + 0x42C0, nullptr}, // past the section
        {0xEF7C0, 0x8017B0BC, nullptr},          // before the section
    };
    for (const ByRom& c : by_rom) {
        EXPECT_EQ(drummet::get_function_by_section_rom(c.rom, c.vram), c.expected)
            << std::hex << "rom 0x" << c.rom << " vram 0x" << c.vram;
    }

    // Returns the link address even with nothing loaded; index 18, past the table, yields
    // section_not_found.
    EXPECT_EQ(drummet::get_section_vram(5), 0x8017B0C0u);
    EXPECT_EQ(drummet::get_section_vram(18), drummet::section_not_found);
    EXPECT_EQ(drummet::get_section_relocs(4).data(), section4_relocations);
    EXPECT_EQ(drummet::get_section_relocs(4).size(), 2u);
    EXPECT_TRUE(drummet::get_section_relocs(5).empty());
    EXPECT_TRUE(drummet::get_section_relocs(18).empty());
}

TEST_F(function_lookup, find_section_function_copies_record_or_leaves_output) {
    FunctionRecord out{};
    // 2 * stride(5) is record 2's offset, and all three fields of that record are copied out.
    EXPECT_TRUE(drummet::find_section_function(5, 2 * stride(5), out));
    EXPECT_EQ(out.function, host_functions[5]);
    EXPECT_EQ(out.offset, 2 * stride(5));
    EXPECT_EQ(out.size, stride(5));

    struct Miss {
        const char* name;
        std::uint16_t index;
        std::uint32_t offset;
    };
    const Miss misses[] = {
        {"past the table", 18, 0},
        {"at the section's size", 5, 0x42C0},
        {"no record at the offset", 5, 4},
    };
    for (const Miss& c : misses) {
        const FunctionRecord sentinel{trampoline, 0xAAAA, 0xBBBB};
        FunctionRecord untouched = sentinel;
        EXPECT_FALSE(drummet::find_section_function(c.index, c.offset, untouched)) << c.name;
        // The whole output object is compared bytewise with the sentinel, so a miss must not write
        // any part of it.
        EXPECT_EQ(std::memcmp(&untouched, &sentinel, sizeof sentinel), 0) << c.name;
    }
}

// --- Exports, events and patch tables -------------------------------------

void first_alloc(std::uint8_t*, GuestContext*) {}
// Two candidates per table: the base exports take two parameters, and the mod-aware ones take an
// extra std::size_t.
void second_alloc(std::uint8_t*, GuestContext*) {}
void first_aware(std::uint8_t*, GuestContext*, std::size_t) {}
void second_aware(std::uint8_t*, GuestContext*, std::size_t) {}

// The export tables are filled once per process and keep the first entry of
// a name for good: the empty tables exist only in a process of its own.
TEST_F(function_lookup, first_export_registration_wins) {
    // Runs in a separate process, so these registrations do not reach other tests and both tables
    // start empty.
    own_process::run([&] {
        EXPECT_EQ(drummet::find_base_export("recomp_alloc"), nullptr);
        drummet::register_base_export("recomp_alloc", first_alloc);
        drummet::register_base_export("recomp_alloc", second_alloc);
        EXPECT_EQ(drummet::find_base_export("recomp_alloc"), first_alloc);

        drummet::register_mod_aware_export("recomp_get_config_u32", first_aware);
        drummet::register_mod_aware_export("recomp_get_config_u32", second_aware);
        EXPECT_EQ(drummet::find_mod_aware_export("recomp_get_config_u32"), first_aware);

        // The two tables are separate namespaces.
        EXPECT_EQ(drummet::find_mod_aware_export("recomp_alloc"), nullptr);
        EXPECT_EQ(drummet::find_base_export("recomp_get_config_u32"), nullptr);
    });
}

TEST_F(function_lookup, events_and_patch_tables_are_empty) {
    // With nothing registered, every event and patch lookup returns its empty or not-found value.
    // find_patch_function leaves its output as it was.
    EXPECT_EQ(drummet::find_base_event("any_event"), -1);
    EXPECT_EQ(drummet::get_base_event_count(), 0u);

    EXPECT_EQ(drummet::get_patch_section_vram(0), drummet::section_not_found);
    EXPECT_EQ(drummet::get_patch_section_rom(0), drummet::section_not_found);
    EXPECT_EQ(drummet::get_patch_function_entry(0, 0), nullptr);
    FunctionRecord out{trampoline, 1, 2};
    EXPECT_FALSE(drummet::find_patch_function(0, 0, out));
    EXPECT_EQ(out.function, trampoline);
    EXPECT_TRUE(drummet::get_patch_section_relocs(0).empty());
    EXPECT_TRUE(drummet::get_patch_data().empty());
    EXPECT_TRUE(drummet::get_patch_section_map().empty());
    EXPECT_TRUE(drummet::map_base_functions_to_patches().empty());
}

TEST_F(function_lookup, empty_patch_data_writes_nothing) {
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    // ASSERT stops the test if the reservation fails, before rdram is touched.
    ASSERT_TRUE(memory);
    // The offset 0x801000 matches the guest address 0x80801000 passed below, less 0x80000000.
    std::uint8_t* patch_area = memory.rdram() + 0x801000;
    // Fills 16 bytes before and 48 bytes from the patch address, so a write at, before or after
    // the start is detected.
    std::memset(patch_area - 16, 0xA5, 64);
    drummet::copy_patch_data_to_rdram(memory.rdram(), 0x80801000);
    EXPECT_TRUE(std::all_of(patch_area - 16, patch_area + 48, [](std::uint8_t b) { return b == 0xA5; }));
}

} // namespace
