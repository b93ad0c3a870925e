// The game's overlay manager over the game's section table: the correction of
// the boot load, the widening of copies to whole resident sections, the
// survivors of displaced sections behind trampolines, their report, the fatal
// call of an overwritten survivor, and the pool running out.
//
// The manager's state lives for the whole process: every case runs in a
// process of its own.

#include "game_section_table.h"
#include "overlay_manager.h"
#include "own_process.h"

#include "drummet/sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace cvrecomp {
void PrintTo(const ResidentSection& section, std::ostream* os) {
    *os << std::hex << "{rom 0x" << section.rom << ", ram 0x" << static_cast<std::uint32_t>(section.ram) << ", size 0x"
        << section.size << "}";
}
} // namespace cvrecomp

namespace {

using cvrecomp::ResidentSection;
using drummet::FunctionRecord;

using TableRow = test_data::SectionRow;
constexpr const auto& game_table = test_data::game_sections;
constexpr std::size_t section_count = test_data::game_section_count;

// Every section's functions run a body of their own, which names the section.
template <std::size_t S> void section_function(std::uint8_t*, GuestContext* ctx) { ctx->r2 = S; }
template <std::size_t... S> constexpr auto make_section_functions(std::index_sequence<S...>) {
    return std::array<GuestFunction*, sizeof...(S)>{section_function<S>...};
}
constexpr auto section_functions = make_section_functions(std::make_index_sequence<section_count>{});

// The game's entry: notes how many sections the runtime holds when it runs.
void entry_probe(std::uint8_t*, GuestContext* ctx) {
    ctx->r2 = 0;
    ctx->r3 = drummet::get_loaded_sections().size();
}

constexpr std::uint64_t nothing_ran = 0xDEAD;

ResidentSection resident(std::uint32_t rom, std::uint32_t ram, std::uint32_t size) {
    return {rom, static_cast<std::int32_t>(ram), size};
}
const ResidentSection boot_segment = resident(0x1000, 0x800C2400, 0x2CB50);

std::string copy(std::uint32_t rom, std::uint32_t ram, std::uint32_t size) {
    ::testing::internal::CaptureStderr();
    cvrecomp::handle_overlay_load(rom, static_cast<std::int32_t>(ram), size);
    return ::testing::internal::GetCapturedStderr();
}

// Calls what the runtime enters at vram; the number of the section whose code ran.
std::uint64_t call(std::uint32_t vram) {
    GuestContext ctx{};
    ctx.r2 = nothing_ran;
    get_function(vram)(nullptr, &ctx);
    return ctx.r2;
}

std::string logged_call(std::uint32_t vram, std::uint64_t& section) {
    ::testing::internal::CaptureStderr();
    section = call(vram);
    return ::testing::internal::GetCapturedStderr();
}

bool is_section_function(GuestFunction* function) {
    return function == entry_probe || std::ranges::find(section_functions, function) != section_functions.end();
}

// vram is entered through a trampoline that runs the given section's code.
::testing::AssertionResult behind_trampoline(std::uint32_t vram, std::uint64_t section) {
    GuestFunction* entered = drummet::find_loaded_function(vram);
    if (entered == nullptr || is_section_function(entered)) {
        return ::testing::AssertionFailure() << std::hex << "0x" << vram << " is not behind a trampoline";
    }
    ::testing::internal::CaptureStderr();
    const std::uint64_t ran = call(vram);
    ::testing::internal::GetCapturedStderr();
    if (ran != section) return ::testing::AssertionFailure() << std::hex << "0x" << vram << " ran section " << ran;
    return ::testing::AssertionSuccess();
}

// The call ends the program with exactly this last line.
::testing::Matcher<const std::string&> last_line(const std::string& line) {
    return ::testing::ContainsRegex("(^|\n)" + line + "\n$");
}

class OverlayManager : public own_process::Test {
protected:
    // Functions at a fixed word-aligned stride, each as long as the stride.
    OverlayManager() {
        for (std::size_t s = 0; s < section_count; ++s) {
            const std::uint32_t stride = (game_table[s].size / game_table[s].function_count) & ~3u;
            for (std::uint32_t j = 0; j < game_table[s].function_count; ++j) {
                functions[s].push_back({section_functions[s], j * stride, stride});
            }
        }
        functions[0][0].function = entry_probe;
    }

    void set_up() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // The records as the translated code's table holds them.
    std::span<drummet::SectionRecord> tables() {
        for (std::size_t s = 0; s < section_count; ++s) {
            const TableRow& row = game_table[s];
            records[s] = {row.rom, row.ram, row.size, functions[s].data(), functions[s].size(), nullptr, 0, s};
        }
        return records;
    }

    std::string register_sections() {
        return cvrecomp::register_game_sections(tables(), test_data::game_slot_count, game_table[0].ram);
    }

    // Registration by main, the runtime's game start with its boot load, and
    // the game's entry.
    void start_game() {
        ASSERT_EQ(register_sections(), "");
        drummet::init_overlays();
        drummet::load_overlays(0x1000, 0x800C2400, 0x100000);
        GuestContext ctx{};
        ::testing::internal::CaptureStderr();
        cvrecomp::game_entrypoint(nullptr, &ctx);
        game_start_log = ::testing::internal::GetCapturedStderr();
        sections_at_entry = ctx.r3;
    }

    // What the runtime holds loaded is what the manager holds resident.
    static ::testing::AssertionResult runtime_agrees() {
        std::vector<ResidentSection> held;
        for (const drummet::LoadedSection& loaded : drummet::get_loaded_sections()) {
            const TableRow& row = game_table[loaded.position];
            held.push_back(resident(row.rom, loaded.load_address, row.size));
        }
        if (held == cvrecomp::get_resident_sections()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "runtime holds " << ::testing::PrintToString(held);
    }

    std::array<std::vector<FunctionRecord>, section_count> functions;
    std::array<drummet::SectionRecord, section_count> records{};
    std::string game_start_log;
    std::uint64_t sections_at_entry = 0;
};
using overlay_manager = OverlayManager;

// --- Registration and game start --------------------------------------------

// A table the runtime or the manager would misread is refused whole.
TEST_F(overlay_manager, registration_refuses_tables_it_cannot_serve) {
    own_process::run([&] {
        struct Row {
            const char* name;
            void (*spoil)(std::span<drummet::SectionRecord>);
            const char* problem;
        };
        const Row rows[] = {
            {"two sections out of ROM order", [](auto r) { std::swap(r[3], r[4]); },
             "section 4 (rom 0x41650) is out of ROM order or overlaps the one before"},
            {"a section overlapping the next in ROM", [](auto r) { r[9].size = 0x30000; },
             "section 10 (rom 0x1501A0) is out of ROM order or overlaps the one before"},
            {"an address slot beyond the count", [](auto r) { r[17].index = 19; },
             "section 17 (rom 0x4DC6D0) has address slot 19 of 19"},
            // Section 2's functions lie 0x158 bytes apart: the second starts where the section would end.
            {"a function outside its section", [](auto r) { r[2].size = 0x158; },
             "section 2 (rom 0x3D600) has a function record at offset 0x158 that is null or outside the section"},
            {"no boot segment at the entry address", [](auto r) { r[0].ram = 0x800C2000; },
             "no section starts at ROM offset 0x1000 linked at the entry address 0x800C2400"},
        };
        for (const Row& row : rows) {
            std::span<drummet::SectionRecord> records = tables();
            row.spoil(records);
            EXPECT_EQ(cvrecomp::register_game_sections(records, test_data::game_slot_count, 0x800C2400), row.problem)
                << row.name;
            EXPECT_EQ(drummet::get_section_vram(0), drummet::section_not_found) << row.name << ": registered anyway";
        }
        functions[0][0].offset = 4;
        EXPECT_EQ(register_sections(), "no function at the entry address 0x800C2400");
        functions[0][0].offset = 0;
        EXPECT_EQ(register_sections(), "");
        EXPECT_EQ(drummet::get_section_vram(17), 0x801D21F0u);
    });
}

TEST_F(overlay_manager, game_start_keeps_only_the_boot_segment) {
    own_process::run([&] {
        start_game();
        // Sections 1 to 6 lie in the first megabyte; the boot load put them at rom + 0x800C1400.
        EXPECT_EQ(game_start_log,
                  "[overlays] dropping first-1MB registration of rom 0x02FC30 (bogus ram 0x800F1030)\n"
                  "[overlays] dropping first-1MB registration of rom 0x03D600 (bogus ram 0x800FEA00)\n"
                  "[overlays] dropping first-1MB registration of rom 0x041650 (bogus ram 0x80102A50)\n"
                  "[overlays] dropping first-1MB registration of rom 0x0BA450 (bogus ram 0x8017B850)\n"
                  "[overlays] dropping first-1MB registration of rom 0x0EF7C0 (bogus ram 0x801B0BC0)\n"
                  "[overlays] dropping first-1MB registration of rom 0x0F4810 (bogus ram 0x801B5C10)\n");
        EXPECT_EQ(sections_at_entry, 1u) << "the game's code ran before the correction";
        EXPECT_EQ(cvrecomp::get_resident_sections(), std::vector<ResidentSection>{boot_segment});
        EXPECT_TRUE(runtime_agrees());
        EXPECT_EQ(drummet::find_loaded_function(0x801B0BC0), nullptr) << "section 5 still entered at its bogus address";
        EXPECT_EQ(drummet::find_loaded_function(0x800C2400), entry_probe);
    });
}

// --- Survivors ---------------------------------------------------------------

// Section 3 (0x1820 bytes) copied to 0x8017B0C0 over a resident section 5
// (0x42C0 bytes at the same address), whose third function straddles the
// copy's end at 0x8017C8E0.
class SectionFiveDisplaced : public OverlayManager {
protected:
    void set_up() override {
        OverlayManager::set_up();
        functions[5] = {{section_functions[5], 0x0000, 0xC00},
                        {section_functions[5], 0x0C00, 0xB00},
                        {section_functions[5], 0x1700, 0x200},
                        {section_functions[5], 0x1900, 0x100}};
        for (std::uint32_t j = 0; j < 10; ++j)
            functions[5].push_back({section_functions[5], 0x1A00 + j * 0x3C0, 0x3C0});
        functions[5].push_back({section_functions[5], 0x3F80, 0x340});

        start_game();
        ASSERT_EQ(copy(0xEF7C0, 0x8017B0C0, 0x42C0), "");
        ASSERT_EQ(copy(0x41650, 0x8017B0C0, 0x1820), "");
    }

    static constexpr std::uint32_t inside_copy[] = {0x8017B0C0, 0x8017BCC0, 0x8017C7C0};
    static constexpr std::uint32_t survivors[] = {0x8017C9C0, 0x8017CAC0, 0x8017CE80, 0x8017D240,
                                                  0x8017D600, 0x8017D9C0, 0x8017DD80, 0x8017E140,
                                                  0x8017E500, 0x8017E8C0, 0x8017EC80, 0x8017F040};
};
using overlay_manager_displaced = SectionFiveDisplaced;

TEST_F(overlay_manager_displaced, survivors_stay_callable_and_report_once) {
    own_process::run([&] {
        EXPECT_EQ(cvrecomp::get_resident_sections(),
                  (std::vector<ResidentSection>{boot_segment, resident(0x41650, 0x8017B0C0, 0x1820)}));
        EXPECT_TRUE(runtime_agrees()) << "section 5 must be unloaded whole";

        for (const std::uint32_t vram : inside_copy) {
            GuestFunction* entered = drummet::find_loaded_function(vram);
            EXPECT_TRUE(entered == nullptr || entered == section_functions[3]) << std::hex << vram;
        }
        std::string log;
        for (const std::uint32_t vram : survivors) {
            std::uint64_t ran = nothing_ran;
            log += logged_call(vram, ran);
            EXPECT_EQ(ran, 5u) << std::hex << vram;
            EXPECT_FALSE(is_section_function(drummet::find_loaded_function(vram))) << std::hex << vram;
        }
        EXPECT_EQ(log, "[overlays] executing stale-tail function 0x8017C9C0 from displaced section (rom 0x0EF7C0) - "
                       "hardware-faithful but worth knowing\n");
    });
}

TEST_F(overlay_manager_displaced, overwritten_survivors_are_fatal) {
    own_process::run([&] {
        // Section 7 (0x3220 bytes, a function every 0x200) over the survivors below 0x8017E2E0.
        ASSERT_EQ(copy(0x111CC0, 0x8017B0C0, 0x3220), "");
        EXPECT_EQ(call(0x8017CAC0), 7u) << "the new copy's function at a survivor's address";
        EXPECT_TRUE(behind_trampoline(0x8017E500, 5)) << "a survivor past the new copy";

        const struct {
            const char* name;
            std::uint32_t vram;
            const char* line;
        } rows[] = {
            {"overwritten whole", 0x8017C9C0, "Failed to find function at 0x8017C9C0"},
            {"overwritten in part", 0x8017E140, "Failed to find function at 0x8017E140"},
        };
        for (const auto& row : rows) {
            EXPECT_EXIT(call(row.vram), ::testing::ExitedWithCode(1), last_line(row.line)) << row.name;
        }
    });
}

TEST_F(overlay_manager, each_displaced_section_reports_once) {
    own_process::run([&] {
        start_game();
        // Section 2 at 0x80300000 and section 6 right behind it; then a data copy
        // (no code in its ROM range) over the seam.
        ASSERT_EQ(copy(0x3D600, 0x80300000, 0x980), "");
        ASSERT_EQ(copy(0xF4810, 0x80300980, 0xC30), "");
        ASSERT_EQ(copy(0x10, 0x80300900, 0x100), "");
        EXPECT_EQ(cvrecomp::get_resident_sections(), std::vector<ResidentSection>{boot_segment});

        const std::pair<std::uint32_t, std::uint64_t> calls[] = {
            {0x80300000, 2}, {0x803006B8, 2}, {0x8030141C, 6}, {0x80300B04, 6}, {0x80300000, 2}};
        std::string log;
        for (const auto& [vram, section] : calls) {
            std::uint64_t ran = nothing_ran;
            log += logged_call(vram, ran);
            EXPECT_EQ(ran, section) << std::hex << vram;
        }
        EXPECT_EQ(log, "[overlays] executing stale-tail function 0x80300000 from displaced section (rom 0x03D600) - "
                       "hardware-faithful but worth knowing\n"
                       "[overlays] executing stale-tail function 0x8030141C from displaced section (rom 0x0F4810) - "
                       "hardware-faithful but worth knowing\n");
    });
}

// --- Widening ----------------------------------------------------------------

// C = section 3 ending at 0x80300000, B = section 2 from there to 0x80300980,
// A = section 6 from there to 0x803015B0; then one more copy.
struct WideningRow {
    const char* name;
    std::uint32_t rom, ram, size;
    std::vector<ResidentSection> resident_after;
    std::vector<std::uint32_t> b_survivors;
    bool a_survives; // else A stays resident
};
void PrintTo(const WideningRow& row, std::ostream* os) { *os << row.name; }
const ResidentSection section_c = resident(0x41650, 0x802FE7E0, 0x1820);
const ResidentSection section_b = resident(0x3D600, 0x80300000, 0x980);
const ResidentSection section_a = resident(0xF4810, 0x80300980, 0xC30);
const WideningRow widening_rows[] = {
    // A begins exactly at the copy's end: unloaded whole, every function a survivor.
    {"section_2_again_over_b", 0x3D600, 0x80300000, 0x980, {boot_segment, section_c, section_b}, {}, true},
    // Data inside B over its second function: widened to B, whose end reaches A.
    {"data_over_the_second_function_of_b",
     0x10,
     0x80300158,
     0x158,
     {boot_segment, section_c},
     {0x80300000, 0x803002B0, 0x80300408, 0x80300560, 0x803006B8, 0x80300810},
     true},
    // Sections 2 and 3 as one block into a free area.
    {"sections_2_and_3_into_a_free_area",
     0x3D600,
     0x80400000,
     0x5870,
     {boot_segment, section_c, section_b, section_a, resident(0x3D600, 0x80400000, 0x980),
      resident(0x41650, 0x80404050, 0x1820)},
     {},
     false},
};

class CopyWidening : public OverlayManager, public ::testing::WithParamInterface<WideningRow> {};
using overlay_manager_widening = CopyWidening;

TEST_P(overlay_manager_widening, copies_displace_whole_resident_sections) {
    own_process::run([&] {
        const WideningRow& row = GetParam();
        start_game();
        ASSERT_EQ(copy(0x41650, 0x802FE7E0, 0x1820), "");
        ASSERT_EQ(copy(0x3D600, 0x80300000, 0x980), "");
        ASSERT_EQ(copy(0xF4810, 0x80300980, 0xC30), "");
        ASSERT_EQ(copy(row.rom, row.ram, row.size), "");

        EXPECT_EQ(cvrecomp::get_resident_sections(), row.resident_after);
        EXPECT_TRUE(runtime_agrees());
        for (std::uint32_t j = 0; j < 7; ++j) {
            const std::uint32_t vram = 0x80300000 + j * 0x158;
            if (std::ranges::find(row.b_survivors, vram) != row.b_survivors.end()) {
                EXPECT_TRUE(behind_trampoline(vram, 2));
            } else {
                GuestFunction* entered = drummet::find_loaded_function(vram);
                EXPECT_TRUE(entered == nullptr || is_section_function(entered)) << std::hex << vram;
            }
        }
        for (std::uint32_t j = 0; j < 8; ++j) {
            const std::uint32_t vram = 0x80300980 + j * 0x184;
            if (row.a_survives) {
                EXPECT_TRUE(behind_trampoline(vram, 6));
            } else {
                EXPECT_EQ(drummet::find_loaded_function(vram), section_functions[6]) << std::hex << vram;
            }
        }
        for (std::uint32_t j = 0; j < 9; ++j) {
            EXPECT_EQ(drummet::find_loaded_function(0x802FE7E0 + j * 0x2AC), section_functions[3]) << "C untouched";
        }
    });
}
INSTANTIATE_TEST_SUITE_P(rows, overlay_manager_widening, ::testing::ValuesIn(widening_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The pool ----------------------------------------------------------------

// Section 0 copied to `at`, then data over its first function: its other 491
// functions survive, from at + 0x174 on.
void displace_boot_copy(std::uint32_t at) {
    copy(0x1000, at, 0x2CB50);
    copy(0x10, at, 0x174);
}
constexpr std::uint32_t x1 = 0x80300000, x2 = 0x80340000, x3 = 0x80380000;

TEST_F(overlay_manager, survivors_past_the_pool_are_still_caught_when_overwritten) {
    own_process::run([&] {
        start_game();
        displace_boot_copy(x1);
        copy(0x10, x1, 0x2CB50); // 491 stale survivors, still entered
        displace_boot_copy(x2);  // 491 more: 982 trampolines in use
        copy(0x1000, x3, 0x2CB50);
        // Survivors 983 to 1024 are x3's second to 43rd functions.
        EXPECT_EQ(copy(0x10, x3, 0x174),
                  "[overlays] trampoline pool exhausted - stale-tail diagnostics disabled for further survivors\n");
        EXPECT_TRUE(behind_trampoline(0x80383D08, 0)) << "the 1024th survivor";
        EXPECT_EQ(drummet::find_loaded_function(0x80383E7C), section_functions[0]) << "the 1025th survivor";

        // Data over all of x3: its survivors, trampolined or not, are now stale.
        ASSERT_EQ(copy(0x10, x3, 0x2CB50), "");
        for (std::uint32_t j = 1; j < 492; ++j) {
            std::uint64_t ran = nothing_ran;
            logged_call(x2 + j * 0x174, ran);
            EXPECT_EQ(ran, 0u) << std::hex << x2 + j * 0x174 << " (survivors not overwritten run their code)";
        }
        const struct {
            const char* name;
            std::uint32_t vram;
            const char* line;
        } rows[] = {
            {"stale before the pool ran out", 0x80300174, "Failed to find function at 0x80300174"},
            {"the 1024th survivor", 0x80383D08, "Failed to find function at 0x80383D08"},
            {"the 1025th survivor", 0x80383E7C, "Failed to find function at 0x80383E7C"},
            {"the last survivor", 0x803AC97C, "Failed to find function at 0x803AC97C"},
        };
        for (const auto& row : rows) {
            EXPECT_EXIT(call(row.vram), ::testing::ExitedWithCode(1), last_line(row.line)) << row.name;
        }
    });
}

TEST_F(overlay_manager, trampolines_no_longer_entered_serve_new_survivors) {
    own_process::run([&] {
        start_game();
        // Three rounds over the same addresses: 1473 survivors. Each round's load
        // puts section 0 back over the previous round's survivors.
        std::string log;
        for (int round = 0; round < 3; ++round) {
            log += copy(0x1000, x1, 0x2CB50);
            log += copy(0x10, x1, 0x174);
            for (std::uint32_t j = 1; j < 492; ++j) {
                ASSERT_TRUE(behind_trampoline(x1 + j * 0x174, 0)) << "round " << round;
            }
        }
        EXPECT_EQ(log, "");
        displace_boot_copy(x2);
        EXPECT_TRUE(behind_trampoline(0x8036C97C, 0)) << "the last of 1964 survivors";

        // A reused trampoline still catches its survivor once overwritten.
        ASSERT_EQ(copy(0x10, 0x80309150, 4), "");
        EXPECT_EXIT(call(0x80309150), ::testing::ExitedWithCode(1), last_line("Failed to find function at 0x80309150"));
    });
}

} // namespace
