// The mod API as mod code calls it: arguments in r4 to r6, strings in guest
// memory, results in r2 or f0.

#include "drummet/cartridge.h"
#include "drummet/guest_heap.h"
#include "drummet/guest_memory.h"
#include "drummet/mod_api.h"
#include "drummet/runtime.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace {

namespace fs = std::filesystem;
using drummet::ConfigValue;

// Fixed guest address that with_text copies every option id to, so each call overwrites the id of
// the one before.
constexpr std::uint32_t text_address = 0x80400000;

// Mods opened into the process's manager once: "caller" declares "present"
// (loaded below at 1.0.0), "old" at 1.3.0 (loaded at 1.2.3), "newer" at
// 1.2.0 (loaded at 1.10.0), "absent" as an optional dependency, and options
// of each type.
class ModApi : public ::testing::Test {
protected:
    // Runs once for the suite: the temporary folder becomes the app data folder, then the game id
    // and four mods are registered while the game-side mutex is held. Only the three dependencies
    // are marked loaded afterwards, so "absent" stays unloaded and "caller" is the mod every case
    // asks through.
    static void SetUpTestSuite() {
        folder = new test_files::TempFolder("mod_api");
        drummet::register_app_data_dir(folder->path());
        drummet::ModManager& manager = drummet::mod_manager();
        std::lock_guard lock(drummet::game_side_mutex());
        manager.register_game_id("game");
        open("present", "");
        // The versions are chosen so that "old" (1.2.3) falls short of caller's 1.3.0 and "newer"
        // (1.10.0) meets caller's 1.2.0 only when the parts are compared as numbers.
        open("old", "", "1.2.3");
        open("newer", "", "1.10.0");
        // The extra text is spliced right after the minimum_recomp_version value, hence its
        // leading comma. "num" is -10 to 10 with default 1, "wide" has no default, "choice" has
        // four entries and "text" defaults to "hello".
        open("caller", R"(, "dependencies": ["present:1.0.0", "old:1.3.0", "newer:1.2.0"],)"
                       R"( "optional_dependencies": ["absent"],)"
                       R"( "config_schema": {"options": [)"
                       R"({"id": "num", "name": "N", "description": "", "type": "Number", "min": -10, "max": 10,)"
                       R"( "step": 0.1, "precision": 1, "percent": false, "default": 1},)"
                       R"({"id": "wide", "name": "W", "type": "Number", "min": -1e12, "max": 1e12},)"
                       R"({"id": "choice", "name": "C", "description": "", "type": "Enum",)"
                       R"( "options": ["a", "b", "c", "d"], "default": "a"},)"
                       R"({"id": "text", "name": "T", "description": "", "type": "String", "default": "hello"}]})");
        // Kept static so that store, forget and every API call pass this index as the asking mod.
        caller = manager.mod_index_by_id.at("caller");
        // Marking a mod loaded is just an entry in loaded_mod_index. "absent" gets none, which the
        // dependency case reads as its own status.
        for (const char* loaded : {"present", "old", "newer"})
            manager.loaded_mod_index.emplace(loaded, manager.mod_index_by_id.at(loaded));
    }
    // Runs after every case of the suite, releasing the one folder shared by all of them.
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }

    // Writes mods/<id>/mod.json and opens it. ASSERT_EQ in this void function only ends the
    // function, and the opening's own detail text is streamed into the failure.
    static void open(const std::string& id, const std::string& extra, const std::string& version = "1.0.0") {
        const fs::path path = folder->path() / "mods" / id;
        fs::create_directories(path);
        std::ofstream(path / "mod.json") << R"({"game_id": "game", "id": ")" << id << R"(", "display_name": ")" << id
                                         << R"(", "version": ")" << version
                                         << R"(", "authors": ["A"], "minimum_recomp_version":)"
                                         << R"( "0.0.0")" << extra << "}";
        std::string detail;
        ASSERT_EQ(drummet::mod_manager().open_mod_from_path(path, detail, {}, true), drummet::ModOpenError::Good)
            << detail;
    }

    // memory is a member reserved before this body runs, so every case starts a fresh guest heap
    // at 0x81000000 on its own guest memory.
    ModApi() {
        drummet::init_guest_heap(rdram(), 0x81000000);
        // Each case hears of undeclared options afresh, whatever ran before.
        std::lock_guard lock(drummet::game_side_mutex());
        drummet::mod_manager().undeclared_options_told.clear();
    }

    std::uint8_t* rdram() { return memory.rdram(); }

    // Writes straight into caller's config storage under config_mutex, bypassing any schema check,
    // so values outside an option's range can be set up.
    void store(const std::string& option, ConfigValue value) {
        drummet::ModManager& manager = drummet::mod_manager();
        std::lock_guard lock(manager.config_mutex);
        manager.mod_records[caller].config_storage.insert_or_assign(option, std::move(value));
    }
    // Erasing the stored value makes later reads fall back to the schema's default.
    void forget(const std::string& option) {
        drummet::ModManager& manager = drummet::mod_manager();
        std::lock_guard lock(manager.config_mutex);
        manager.mod_records[caller].config_storage.erase(option);
    }

    // r4 = a guest copy of `text`.
    GuestContext& with_text(const std::string& text) {
        // Runs to text.size() inclusive so that the terminating NUL is written too: "num" takes
        // four bytes.
        for (std::size_t i = 0; i <= text.size(); ++i) {
            mem_u8(rdram(), sign_extend_32(text_address + static_cast<std::uint32_t>(i))) =
                i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
        }
        // The context is reset before r4 is set, so r2 and f0 from an earlier call cannot pass for
        // a new result.
        init_guest_context(&ctx);
        ctx.r4 = sign_extend_32(text_address);
        return ctx;
    }

    // Follows a guest pointer byte by byte until a NUL, with no length limit. The address is cut
    // to 32 bits and sign-extended, as guest addresses are.
    std::string guest_text(gpr address) {
        std::string text;
        for (auto a = static_cast<std::uint32_t>(address); mem_u8(rdram(), sign_extend_32(a)) != 0; ++a)
            text.push_back(static_cast<char>(mem_u8(rdram(), sign_extend_32(a))));
        return text;
    }

    static inline test_files::TempFolder* folder = nullptr;
    static inline std::uint64_t caller = 0;
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    // Shared by with_text and each case, which reads the call's results back from it.
    GuestContext ctx{};
};

// The u32 read truncates toward zero and then clamps to the 32-bit signed range, with the result
// sign-extended. So -2.9 becomes -2 (~0 - 1), 1e10 becomes 0x7FFFFFFF and -1e10 becomes 0x80000000
// sign-extended. An Enum index reads as itself both ways, and a String option reads as 0 for
// numbers.
TEST_F(ModApi, mod_api_reads_numbers_and_enum_indices_as_u32_and_double) {
    struct Case {
        const char* option;
        ConfigValue stored;
        gpr u32_result;
        double double_result;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"num", 2.9, 2, 2.9},
        {"num", -2.9, ~gpr{0} - 1, -2.9},
        {"wide", 1e10, 0x7FFFFFFF, 1e10},
        {"wide", -1e10, 0xFFFFFFFF80000000, -1e10},
        {"choice", std::uint32_t{3}, 3, 3.0},
        {"text", std::string("5"), 0, 0.0},
        {"unknown", ConfigValue{}, 0, 0.0},
    };
    for (const Case& c : cases) {
        // Alternative 0 is the empty ConfigValue: the "unknown" row stores nothing.
        if (c.stored.index() != 0) store(c.option, c.stored);
        recomp_get_config_u32(rdram(), &with_text(c.option), caller);
        EXPECT_EQ(ctx.r2, c.u32_result) << c.option << " " << c.double_result;
        recomp_get_config_double(rdram(), &with_text(c.option), caller);
        EXPECT_EQ(ctx.f0.f64, c.double_result) << c.option;
    }
    // "wide" declares no default, so NaN reads as 0.
    store("wide", nan);
    recomp_get_config_u32(rdram(), &with_text("wide"), caller);
    EXPECT_EQ(ctx.r2, 0u) << "NaN stands for the default, 0";
    forget("num");
    recomp_get_config_u32(rdram(), &with_text("num"), caller);
    EXPECT_EQ(ctx.r2, 1u) << "the schema's default";
}

// However a value came to be stored, the mod reads it within its option:
// a number at the nearest end of the range, NaN as the default, an Enum
// index past the entries as the last entry.
TEST_F(ModApi, option_range_values_outside_the_schema_reach_the_mod_within_it) {
    struct Case {
        const char* option;
        ConfigValue stored;
        gpr u32_result;
        double double_result;
    };
    // Worked clamps: 1e300 and infinity give the maximum 10, -11 gives -10 (u32 ~0 - 9), NaN gives
    // the default 1, and 9.5 stays in range but truncates to 9 for u32. Choice index 7 becomes the
    // last index, 3.
    const Case cases[] = {
        {"num", 1e300, 10, 10.0},
        {"num", -11.0, ~gpr{0} - 9, -10.0},
        {"num", std::numeric_limits<double>::infinity(), 10, 10.0},
        {"num", std::numeric_limits<double>::quiet_NaN(), 1, 1.0},
        {"num", 9.5, 9, 9.5},
        {"choice", std::uint32_t{7}, 3, 3.0},
        {"choice", std::uint32_t{3}, 3, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + std::to_string(c.double_result));
        store(c.option, c.stored);
        recomp_get_config_u32(rdram(), &with_text(c.option), caller);
        EXPECT_EQ(ctx.r2, c.u32_result);
        recomp_get_config_double(rdram(), &with_text(c.option), caller);
        EXPECT_EQ(ctx.f0.f64, c.double_result);
        // Each row removes its value so the next row and later cases begin from the schema
        // default.
        forget(c.option);
    }
}

// A misspelt option would read as 0 without a word: an option the mod's
// schema lacks reads as none (whatever is stored under it) and is told once
// per mod and option, naming both; the option id, which comes from guest
// memory, is escaped and cut.
TEST_F(ModApi, option_the_schema_lacks_reads_as_none_and_is_told_once) {
    // Stored under caller although the schema lacks it, to show that a stored value does not make
    // an option readable.
    store("stray", 7.0);
    const std::uint64_t present = drummet::mod_manager().mod_index_by_id.at("present");
    const std::string head = "Mod caller: asked for the configuration option \"";
    const std::string tail = "\", which its config_schema does not declare; it reads as none (0, 0.0 or no string)\n";
    struct Row {
        const char* name;
        std::string option;
        std::uint64_t mod;
        std::string told;
    };
    // The repeat of "nmu" prints nothing, yet the same id from "present" prints again. ESC is
    // escaped as \x1B and a newline as \n, and 200 'o's are cut to 96 followed by "...".
    const Row rows[] = {
        {"a misspelt option", "nmu", caller, head + "nmu" + tail},
        {"the same again", "nmu", caller, ""},
        {"a value stored under it", "stray", caller, head + "stray" + tail},
        {"another mod asking the same", "nmu", present, "Mod present: asked for the configuration option \"nmu" + tail},
        {"control bytes", "a\x1b[2Jb\n", caller, head + "a\\x1B[2Jb\\n" + tail},
        {"a long id", std::string(200, 'o'), caller, head + std::string(96, 'o') + "..." + tail},
        {"a declared option", "num", caller, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only "num" is in the schema; it reads its default, 1.
        const bool declared = std::string(row.name) == "a declared option";
        // Output is captured across all three reads, so a single notice per row shows that the
        // u32, double and string reads share one tell.
        testing::internal::CaptureStdout();
        recomp_get_config_u32(rdram(), &with_text(row.option), row.mod);
        EXPECT_EQ(ctx.r2, declared ? 1u : 0u);
        recomp_get_config_double(rdram(), &with_text(row.option), row.mod);
        EXPECT_EQ(ctx.f0.f64, declared ? 1.0 : 0.0);
        recomp_get_config_string(rdram(), &with_text(row.option), row.mod);
        EXPECT_EQ(ctx.r2, 0u);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.told);
    }
    forget("stray");
}

// An id without its NUL at the very end of guest memory ends there: the read
// stays in the guest window.
TEST_F(ModApi, option_id_running_into_the_end_of_guest_memory_is_read_up_to_it) {
    // The last four bytes before the end of the guest window are all 'z' with no NUL, so the id
    // read stops at the window's end as "zzzz".
    constexpr std::uint32_t last_bytes = 0x9FFFFFFC;
    for (std::uint32_t i = 0; i < 4; ++i)
        mem_u8(rdram(), sign_extend_32(last_bytes + i)) = 'z';
    init_guest_context(&ctx);
    ctx.r4 = sign_extend_32(last_bytes);
    testing::internal::CaptureStdout();
    recomp_get_config_u32(rdram(), &ctx, caller);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Mod caller: asked for the configuration option \"zzzz\", which its config_schema does not declare; it "
              "reads as none (0, 0.0 or no string)\n");
    EXPECT_EQ(ctx.r2, 0u);
}

TEST_F(ModApi, mod_api_returns_strings_in_heap_blocks) {
    forget("text");
    recomp_get_config_string(rdram(), &with_text("text"), caller);
    // A non-zero r2 is a guest pointer to a block taken from the guest heap.
    ASSERT_NE(ctx.r2, 0u);
    EXPECT_EQ(guest_text(ctx.r2), "hello");
    GuestContext free_ctx{};
    free_ctx.r4 = ctx.r2;
    // Freed the way a mod would free it: the pointer goes in r4.
    recomp_free_config_string(rdram(), &free_ctx);

    // A number asked for as a string: 0 and no block taken, so the next
    // block lands where it would have anyway.
    std::uint8_t* before = drummet::guest_heap_alloc(rdram(), 16);
    drummet::guest_heap_free(rdram(), before);
    recomp_get_config_string(rdram(), &with_text("num"), caller);
    EXPECT_EQ(ctx.r2, 0u);
    std::uint8_t* after = drummet::guest_heap_alloc(rdram(), 16);
    EXPECT_EQ(after, before);
    drummet::guest_heap_free(rdram(), after);

    // The distance from a block to the next one shows its size: compare a
    // returned string's block with blocks of 16 and 32 bytes.
    const auto stride = [&](auto take) {
        std::uint8_t* first = take();
        std::uint8_t* next = drummet::guest_heap_alloc(rdram(), 1);
        // This relies on the heap placing the 1-byte block right after the first one, so the gap
        // is the first block's size.
        const std::ptrdiff_t distance = next - first;
        drummet::guest_heap_free(rdram(), next);
        drummet::guest_heap_free(rdram(), first);
        return distance;
    };
    const auto string_block = [&](const std::string& text) {
        // text is captured by copy because string_block's parameter dies once string_block
        // returns.
        return [&, text] {
            store("text", text);
            recomp_get_config_string(rdram(), &with_text("text"), caller);
            EXPECT_EQ(guest_text(ctx.r2), text);
            // Turns the guest address in r2 into a host pointer, matching what guest_heap_alloc
            // returns.
            return rdram() + guest_offset(ctx.r2);
        };
    };
    const std::ptrdiff_t block16 = stride([&] { return drummet::guest_heap_alloc(rdram(), 16); });
    const std::ptrdiff_t block32 = stride([&] { return drummet::guest_heap_alloc(rdram(), 32); });
    ASSERT_LT(block16, block32);
    // 15 characters plus the NUL make 16 bytes, which fit a 16-byte block. 16 characters need 17
    // bytes and take the same block as 32.
    EXPECT_EQ(stride(string_block(std::string(15, 'x'))), block16);
    EXPECT_EQ(stride(string_block(std::string(16, 'y'))), block32);
}

// Codes seen here: 0 for a met dependency ("present", "newer"), 1 for an id caller does not
// declare (itself included), 2 for an optional one that is not loaded, and 3 for a version below
// the one required.
TEST_F(ModApi, mod_api_tells_dependency_states_and_versions) {
    // 1.2.3 is below 1.3.0 by its minor number although its patch is higher;
    // 1.10.0 is above 1.2.0 as numbers, not as text.
    const std::pair<const char*, gpr> cases[] = {{"present", 0}, {"caller", 1}, {"other", 1},
                                                 {"absent", 2},  {"old", 3},    {"newer", 0}};
    for (const auto& [id, status] : cases) {
        recomp_is_dependency_met(rdram(), &with_text(id), caller);
        EXPECT_EQ(ctx.r2, status) << id;
    }

    // The three output addresses are set out of order, with r6's between r4's and r5's, so
    // caller's 1.0.0 must come back as 1 through r4 and 0 through the others.
    init_guest_context(&ctx);
    ctx.r4 = sign_extend_32(0x80500000);
    ctx.r5 = sign_extend_32(0x80500008);
    ctx.r6 = sign_extend_32(0x80500004);
    recomp_get_mod_version(rdram(), &ctx, caller);
    EXPECT_EQ(mem_u32(rdram(), sign_extend_32(0x80500000)), 1u);
    EXPECT_EQ(mem_u32(rdram(), sign_extend_32(0x80500008)), 0u);
    EXPECT_EQ(mem_u32(rdram(), sign_extend_32(0x80500004)), 0u);
}

TEST_F(ModApi, mod_api_switches_to_a_save_file_in_the_mods_folder_of_saves) {
    // The name "s" becomes saves/caller/s.bin under the app data folder.
    recomp_change_save_file(rdram(), &with_text("s"), caller);
    const fs::path expected = folder->path() / "saves" / "caller" / "s.bin";
    EXPECT_EQ(drummet::get_save_file_path(), expected);

    // r4 is ignored here; r2 gets a guest string holding the absolute path.
    recomp_get_save_file_path(rdram(), &ctx);
    EXPECT_EQ(guest_text(ctx.r2), fs::absolute(expected).string());

    // A name that climbs out with ".." leaves the current save path as it was.
    recomp_change_save_file(rdram(), &with_text("../x"), caller);
    EXPECT_EQ(drummet::get_save_file_path(), expected) << "a name that leaves the folder is refused";

    // The mod's own path is its folder, mods/caller, and the mod folder path is mods itself, both
    // absolute.
    recomp_get_mod_file_path(rdram(), &ctx, caller);
    EXPECT_EQ(guest_text(ctx.r2), fs::absolute(folder->path() / "mods" / "caller").string());
    recomp_get_mod_folder_path(rdram(), &ctx);
    EXPECT_EQ(guest_text(ctx.r2), fs::absolute(folder->path() / "mods").string());
}

} // namespace
