// C as a modder writes it (fixtures/mod_c_code: switches through jump
// tables, a tail call through a table of callbacks, code that needs gcc's
// run-time helpers, tables of strings), made into a mod by the real cvmod,
// loaded by the mod loader in-process, so that its sections lie apart and not
// at the distances they were linked at, and called through its exports.
// Every result is checked against the same C built for the host
// (mod_c_code_host.c).

#include "drummet/guest_memory.h"
#include "drummet/mod_links.h"
#include "drummet/mods.h"
#include "drummet/runtime.h"
#include "drummet/sections.h"
#include "runtime_exports.h"
#include "shell_run.h"
#include "temp_folder.h"

extern "C" {
#define MOD_C_NAME(name) host_##name
#include "mod_c_code.h"
}

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t mod_base = 0x81000000;
// Below the mods, inside the console's 8 MB; -O0 code keeps its locals there.
constexpr std::uint32_t stack_top = 0x80700000;
const fs::path fixtures = MOD_C_CODE_FIXTURES;

// Arguments placed as o32 passes them: in 4-byte slots, the first four in
// a0-a3 and the rest on the stack above the callee's 16-byte home area; a
// 64-bit value in an even pair of slots, high word first; a float or double
// among the first two arguments, when no integer comes before it, in $f12
// or $f14 instead (its slots stay taken).
class O32Arguments {
public:
    O32Arguments(GuestContext& ctx, std::uint8_t* rdram, std::uint32_t sp) : ctx_(ctx), rdram_(rdram), sp_(sp) {}

    template <typename T> void add(T value) {
        if constexpr (std::is_floating_point_v<T>) {
            if (sizeof(T) == 8) slot_ += slot_ & 1;
            if (floats_first_ && float_count_ < 2) {
                FloatRegister& reg = float_count_++ == 0 ? ctx_.f12 : ctx_.f14;
                if constexpr (sizeof(T) == 8) {
                    reg.f64 = value;
                } else {
                    reg.f32 = value;
                }
                slot_ += sizeof(T) / 4;
            } else if constexpr (sizeof(T) == 8) {
                add_pair(std::bit_cast<std::uint64_t>(value));
            } else {
                word(std::bit_cast<std::uint32_t>(value));
            }
        } else {
            floats_first_ = false;
            if constexpr (sizeof(T) == 8) {
                slot_ += slot_ & 1;
                add_pair(static_cast<std::uint64_t>(value));
            } else {
                static_assert(sizeof(T) <= 4);
                word(static_cast<std::uint32_t>(value));
            }
        }
    }

private:
    void add_pair(std::uint64_t value) {
        word(static_cast<std::uint32_t>(value >> 32));
        word(static_cast<std::uint32_t>(value));
    }
    void word(std::uint32_t value) {
        gpr* const registers[] = {&ctx_.r4, &ctx_.r5, &ctx_.r6, &ctx_.r7};
        if (slot_ < 4) {
            *registers[slot_] = sign_extend_32(value);
        } else {
            mem_u32(rdram_, sign_extend_32(sp_ + 4 * slot_)) = value;
        }
        ++slot_;
    }

    GuestContext& ctx_;
    std::uint8_t* rdram_;
    std::uint32_t sp_;
    unsigned slot_ = 0;
    unsigned float_count_ = 0;
    bool floats_first_ = true;
};

// The o32 result: $f0 for a float or double, v0 (high) and v1 (low) for 64
// bits, else v0.
template <typename R> R o32_result(const GuestContext& ctx) {
    if constexpr (std::is_same_v<R, float>) {
        return ctx.f0.f32;
    } else if constexpr (std::is_same_v<R, double>) {
        return ctx.f0.f64;
    } else if constexpr (sizeof(R) == 8) {
        return static_cast<R>(std::uint64_t{static_cast<std::uint32_t>(ctx.r2)} << 32 |
                              static_cast<std::uint32_t>(ctx.r3));
    } else {
        return static_cast<R>(ctx.r2);
    }
}

// Floats compared bit for bit: the same IEEE rounding gives the same bits.
template <typename R> auto comparable(R value) {
    if constexpr (std::is_floating_point_v<R>) {
        return std::bit_cast<std::conditional_t<sizeof(R) == 8, std::uint64_t, std::uint32_t>>(value);
    } else {
        return value;
    }
}

template <typename... A> std::string describe(const std::string& name, A... args) {
    std::ostringstream text;
    text << name << "(";
    const char* separator = "";
    ((text << separator << +args, separator = ", "), ...);
    text << ")";
    return text.str();
}

// One code mod made with cvmod from an object of the fixtures, loaded for
// the game "game" from 0x81000000 with the exports start_runtime registers.
class mod_c_code : public ::testing::Test {
protected:
    static void SetUpTestSuite() { mod_test::ready_runtime_for_mods(); }

    mod_c_code() {
        manager.register_game_id("game");
        game.mod_game_id = "game";
        // No function of an earlier test's mod stays known by its address.
        drummet::init_overlays();
    }
    ~mod_c_code() override { manager.unload_mods(); }

    void load(const std::string& object) {
        ASSERT_TRUE(memory);
        const fs::path mod = folder.path() / "mods" / "c_code";
        fs::create_directories(mod);
        const x_test::ShellRun cvmod =
            x_test::run_shell("'" CVMOD "' '" + (fixtures / object).string() + "' '" + mod.string() + "'");
        ASSERT_EQ(cvmod.status, 0) << cvmod.output;
        std::ofstream(mod / "mod.json")
            << R"({"game_id": "game", "id": "c_code", "display_name": "C code",)"
            << R"( "version": "1.0.0", "authors": ["A"], "minimum_recomp_version": "0.0.0"})";
        std::string detail;
        ASSERT_EQ(manager.open_mod_from_path(mod, detail, {}, true), drummet::ModOpenError::Good) << detail;
        manager.enabled_ids.insert("c_code");
        std::uint32_t used = 0;
        const std::vector<drummet::ModLoadFailure> failures =
            manager.load_enabled_mods(game, memory.rdram(), mod_base, used);
        for (const drummet::ModLoadFailure& failure : failures) {
            ADD_FAILURE() << object << ": " << drummet::mod_load_error_to_string(failure.error) << " ("
                          << failure.detail << ")";
        }
        ASSERT_TRUE(failures.empty());
    }

    const drummet::ModRecord& mod() const { return manager.mod_records[manager.mod_index_by_id.at("c_code")]; }

    // True when some section lies at another distance from the first than
    // it was linked at: what these mods must survive.
    bool sections_apart() const {
        const auto& sections = mod().program.sections;
        const auto& loads = mod().section_load_addresses;
        for (std::size_t i = 1; i < sections.size() && i < loads.size(); ++i) {
            if (loads[i] - loads[0] != sections[i].ram_address - sections[0].ram_address) return true;
        }
        return false;
    }

    template <typename R, typename... A> R call(const std::string& name, A... args) {
        GuestFunction* function = nullptr;
        if (!drummet::find_mod_export(mod(), name, function) || function == nullptr) {
            ADD_FAILURE() << "the mod exports no " << name;
            return R{};
        }
        GuestContext ctx;
        init_guest_context(&ctx);
        const std::uint32_t sp = stack_top - 64;
        O32Arguments arguments(ctx, memory.rdram(), sp);
        (arguments.add(args), ...);
        ctx.r29 = sign_extend_32(sp);
        function(memory.rdram(), &ctx);
        return o32_result<R>(ctx);
    }

    // The mod's `name` against the host's build of the same function.
    template <typename R, typename... P, typename... A>
    void expect_as_host(const std::string& name, R (*host)(P...), A... args) {
        const R expected = host(static_cast<P>(args)...);
        const R got = call<R>(name, static_cast<P>(args)...);
        EXPECT_EQ(comparable(got), comparable(expected)) << describe(name, static_cast<P>(args)...);
    }

    test_files::TempFolder folder{"mod_c_code"};
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    drummet::ModManager manager;
    drummet::GameEntry game;
};

// The committed objects were built from the sources in the folder, which
// the host build compiles: the two sides run the same C.
TEST(mod_c_code_fixtures, mod_c_code_objects_come_from_the_committed_sources) {
    const x_test::ShellRun check = x_test::run_shell("cd '" + fixtures.string() + "' && sha256sum -c sources.sha256");
    EXPECT_EQ(check.status, 0) << check.output << "run tests/fixtures/mod_c_code/gen.sh";
}

struct SwitchForm {
    const char* name;
    const char* object;
    bool history; // built with the static in .bss
};

void PrintTo(const SwitchForm& form, std::ostream* out) { *out << form.name; }

class mod_c_code_switch : public mod_c_code, public ::testing::WithParamInterface<SwitchForm> {};

TEST_P(mod_c_code_switch, every_case_index_reaches_its_own_case) {
    ASSERT_NO_FATAL_FAILURE(load(GetParam().object));
    ASSERT_TRUE(sections_apart()) << "the loader placed .rodata at its linked distance from .text";

    // Each of the eight indices, with high bits that the cases treat apart.
    for (std::uint32_t value : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 0x1238u, 0xFFFFFFF9u, 0x80000002u, 0x7FFFFFFBu,
                                0xA5A5A5A4u, 0x0F0F0F0Du, 0x12345676u, 0xFFFFFFFFu}) {
        expect_as_host("switch_eight", host_switch_eight, value);
    }
    // Below the first case, each case from 20 to 27, past the last one.
    for (std::int32_t value :
         {std::numeric_limits<std::int32_t>::min(), -1, 0, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 1000}) {
        for (std::uint32_t other : {3u, 0x9ABCDEF0u}) {
            expect_as_host("switch_range", host_switch_range, value, other);
        }
    }
    if (GetParam().history) {
        // The counts of the static in .bss, from zero on both sides.
        host_switch_history_clear();
        for (std::uint32_t value : {5u, 13u, 0u, 5u, 7u, 21u, 6u, 2u, 3u, 4u, 1u, 5u}) {
            expect_as_host("switch_history", host_switch_history, value);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(forms, mod_c_code_switch,
                         ::testing::Values(SwitchForm{"object", "switch.o", false},
                                           SwitchForm{"bss_between_text_and_rodata", "switch_bss.o", true},
                                           SwitchForm{"linked_elf", "switch.elf", false}),
                         [](const ::testing::TestParamInfo<SwitchForm>& info) { return std::string(info.param.name); });

TEST_F(mod_c_code, mod_c_code_tail_call_through_a_table_of_callbacks_reaches_each) {
    ASSERT_NO_FATAL_FAILURE(load("tail.o"));
    // Indices 0 and 2 are static callbacks, 1 and 3 exported ones.
    for (std::uint32_t value : {0u, 1u, 2u, 3u, 0x10u, 0x80000001u, 0xFFFFFFFEu, 0xDEADBEEFu}) {
        expect_as_host("tail_dispatch", host_tail_dispatch, value);
    }
}

TEST_F(mod_c_code, mod_c_code_string_tables_read_through_static_helpers) {
    ASSERT_NO_FATAL_FAILURE(load("strings.o"));
    for (std::uint32_t index = 0; index < 10; ++index) {
        expect_as_host("greeting_checksum", host_greeting_checksum, index);
        expect_as_host("greeting_length", host_greeting_length, index);
        expect_as_host("colour_checksum", host_colour_checksum, index);
    }
}

class mod_c_code_helpers : public mod_c_code, public ::testing::WithParamInterface<const char*> {
protected:
    std::string named(const char* function) const { return std::string(function) + "_" + GetParam(); }
};

TEST_P(mod_c_code_helpers, every_helper_gives_the_hosts_result) {
    ASSERT_NO_FATAL_FAILURE(load("helpers.o"));
    constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
    constexpr std::uint64_t all64 = std::numeric_limits<std::uint64_t>::max();

    // No division by zero, nor of the least value by -1.
    const std::int64_t signed_pairs[][2] = {{100, 7},
                                            {-100, 7},
                                            {100, -7},
                                            {-100, -7},
                                            {0x123456789ABCDEF0, 0x12345},
                                            {min64, 3},
                                            {max64, max64},
                                            {5, max64},
                                            {-0x7000000000000000, 0x100000001},
                                            {min64, -0x100000000},
                                            {1, 1},
                                            {-1, 0x7FFFFFFF}};
    for (const auto& [a, b] : signed_pairs) {
        expect_as_host(named("divide_s64"), host_divide_s64, a, b);
        expect_as_host(named("remainder_s64"), host_remainder_s64, a, b);
    }
    const std::uint64_t unsigned_pairs[][2] = {{all64, 3},
                                               {0x8000000000000000, 0xFFFFFFFF},
                                               {12345, 0x100000000},
                                               {0xFEDCBA9876543210, 0xFEDCBA98},
                                               {7, 7},
                                               {all64, all64 - 1},
                                               {0x100000000, 0x10},
                                               {0xFFFFFFFF00000000, 0x1FFFFFFFF}};
    for (const auto& [a, b] : unsigned_pairs) {
        expect_as_host(named("divide_u64"), host_divide_u64, a, b);
        expect_as_host(named("remainder_u64"), host_remainder_u64, a, b);
    }
    for (std::int64_t a :
         {std::int64_t{0x0123456789ABCDEF}, std::int64_t{-0x0123456789ABCDEF}, min64, std::int64_t{1}}) {
        for (std::int32_t n : {0, 1, 4, 31, 32, 33, 40, 63}) {
            expect_as_host(named("shift_left_s64"), host_shift_left_s64, a, n);
            expect_as_host(named("shift_right_s64"), host_shift_right_s64, a, n);
            expect_as_host(named("shift_right_u64"), host_shift_right_u64, static_cast<std::uint64_t>(a), n);
        }
    }

    // Conversions of values in range only.
    for (float f : {0.0f, -0.75f, -1.5f, 123456.75f, 1e10f, 4294967296.0f, -9.2e18f, 9.2e18f, 16777216.0f}) {
        expect_as_host(named("float_to_s64"), host_float_to_s64, f);
        if (f >= 0.0f) expect_as_host(named("float_to_u64"), host_float_to_u64, f);
    }
    expect_as_host(named("float_to_u64"), host_float_to_u64, 1.8e19f);
    for (double d : {0.0, -0.999, 2.5, -123456789012.75, 9007199254740993.0, -9.2e18, 9.2e18, 4503599627370497.5}) {
        expect_as_host(named("double_to_s64"), host_double_to_s64, d);
        if (d >= 0.0) expect_as_host(named("double_to_u64"), host_double_to_u64, d);
    }
    expect_as_host(named("double_to_u64"), host_double_to_u64, 1.8446744073709550e19);
    // Values that round: past 24 and 53 bits, and halfway cases.
    for (std::int64_t a :
         {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, std::int64_t{16777217}, max64, min64,
          std::int64_t{0x0020000000000001}, std::int64_t{-0x0020000000000003}, std::int64_t{0x7FFFFF8000000000}}) {
        expect_as_host(named("s64_to_float"), host_s64_to_float, a);
        expect_as_host(named("s64_to_double"), host_s64_to_double, a);
    }
    for (std::uint64_t a : {std::uint64_t{0}, std::uint64_t{16777217}, all64, std::uint64_t{0x8000000000000001},
                            std::uint64_t{0x0020000000000001}, std::uint64_t{0xFFFFFF7FFFFFFFFF}}) {
        expect_as_host(named("u64_to_float"), host_u64_to_float, a);
        expect_as_host(named("u64_to_double"), host_u64_to_double, a);
    }

    // No count of leading or trailing zeros of zero.
    for (std::uint32_t a : {1u, 0x80000000u, 0x00F00000u, 0x12345678u, 0xFFFFFFFFu, 0x00010000u}) {
        expect_as_host(named("count_leading_32"), host_count_leading_32, a);
        expect_as_host(named("count_trailing_32"), host_count_trailing_32, a);
    }
    for (std::uint64_t a : {std::uint64_t{1}, std::uint64_t{0x8000000000000000}, std::uint64_t{0x100000000},
                            std::uint64_t{0xFFFFFFFF}, std::uint64_t{0x0000F00000000000}, all64}) {
        expect_as_host(named("count_leading_64"), host_count_leading_64, a);
        expect_as_host(named("count_trailing_64"), host_count_trailing_64, a);
    }
    for (std::uint32_t a : {0u, 1u, 0xFFFFFFFFu, 0x12345678u, 0x80000001u, 0x00010000u, 0x80000000u}) {
        expect_as_host(named("find_first_32"), host_find_first_32, a);
        expect_as_host(named("parity_32"), host_parity_32, a);
        expect_as_host(named("population_32"), host_population_32, a);
        expect_as_host(named("byte_swap_32"), host_byte_swap_32, a);
    }
    for (std::uint64_t a : {std::uint64_t{0}, std::uint64_t{1}, all64, std::uint64_t{0x0123456789ABCDEF},
                            std::uint64_t{0x100000000}, std::uint64_t{0x8000000000000000}, std::uint64_t{0x80000001}}) {
        expect_as_host(named("find_first_64"), host_find_first_64, a);
        expect_as_host(named("parity_64"), host_parity_64, a);
        expect_as_host(named("population_64"), host_population_64, a);
        expect_as_host(named("byte_swap_64"), host_byte_swap_64, a);
    }

    for (std::uint32_t seed : {0u, 1u, 0xDEADBEEFu}) {
        expect_as_host(named("copy_block"), host_copy_block, seed);
    }
    const std::pair<std::uint32_t, std::uint32_t> zeroed[] = {{0, 5}, {23, 0xFFFFFFFF}, {30, 7}};
    for (const auto& [index, value] : zeroed) {
        expect_as_host(named("zero_block"), host_zero_block, index, value);
    }
    // Overlapping both ways, a range onto itself, and nothing at all.
    const std::uint32_t moves[][3] = {{0, 5, 16}, {10, 2, 9}, {3, 3, 4}, {20, 0, 0}, {0, 23, 16}, {23, 0, 16}};
    for (const auto& [from, to, count] : moves) {
        expect_as_host(named("move_bytes"), host_move_bytes, from, to, count);
    }
    // Equal, apart in the last byte either way, nothing compared, and a
    // byte that differs only as unsigned.
    const std::uint32_t compares[][3] = {{0x01020304, 0x01020304, 16}, {0x01020304, 0x01020305, 16},
                                         {0x01020305, 0x01020304, 16}, {0x01020305, 0x01020304, 0},
                                         {0xFF000000, 0x01000000, 4},  {0xFF000000, 0x01000000, 3}};
    for (const auto& [a, b, count] : compares) {
        expect_as_host(named("compare_bytes"), host_compare_bytes, a, b, count);
    }
}

INSTANTIATE_TEST_SUITE_P(levels, mod_c_code_helpers, ::testing::Values("o0", "os", "o2"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
