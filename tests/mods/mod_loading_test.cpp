// Loading the enabled mods for a game: selection, the version check, ROM
// patch conflicts, dependencies, section layout and hook availability.

#include "drummet/cartridge.h"
#include "drummet/guest_memory.h"
#include "drummet/mods.h"
#include "drummet/runtime.h"
#include "drummet/sections.h"
#include "syms_builder.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using drummet::CodeModLoadError;
using drummet::ModLoadError;

constexpr std::uint32_t mod_base = 0x81000000;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

struct ModFiles {
    std::string id;
    std::string version = "1.0.0";
    std::string minimum = "0.0.0";
    std::string extra; // further manifest keys, ", \"key\": value"
    std::map<std::string, std::vector<std::uint8_t>> files;
};

// A symbol file of one section linked at 0x80000000, its bytes at ROM 0.
syms_test::SymsBuilder one_section(std::uint32_t size, std::uint32_t bss_size) {
    syms_test::SymsBuilder syms;
    syms.sections.push_back({0, 0, 0x80000000, size, bss_size, {}, {}});
    return syms;
}

ModFiles code_mod(const std::string& id, const syms_test::SymsBuilder& syms, std::vector<std::uint8_t> binary) {
    return {id, "1.0.0", "0.0.0", "", {{"mod_syms.bin", syms.build()}, {"mod_binary.bin", std::move(binary)}}};
}

class ModLoading : public ::testing::Test {
protected:
    ModLoading() {
        manager.register_game_id("game");
        game.mod_game_id = "game";
        drummet::set_rom_contents(std::vector<std::uint8_t>(rom_image));
    }
    ~ModLoading() override { manager.unload_mods(); }

    void add(const ModFiles& mod, bool enabled = true) {
        const fs::path path = folder.path() / "mods" / mod.id;
        fs::create_directories(path);
        std::ofstream(path / "mod.json") << R"({"game_id": "game", "id": ")" << mod.id << R"(", "display_name": "Mod )"
                                         << mod.id << R"(", "version": ")" << mod.version << R"(", "authors": ["A"],)"
                                         << R"( "minimum_recomp_version": ")" << mod.minimum << "\"" << mod.extra
                                         << "}";
        for (const auto& [name, bytes] : mod.files) {
            std::ofstream(path / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        std::string detail;
        ASSERT_EQ(manager.open_mod_from_path(path, detail, {}, true), drummet::ModOpenError::Good) << detail;
        if (enabled) manager.enabled_ids.insert(mod.id);
    }

    std::vector<drummet::ModLoadFailure> load(std::uint32_t base = mod_base) {
        return manager.load_enabled_mods(game, memory.rdram(), base, used);
    }

    const drummet::ModRecord& record(const std::string& id) { return manager.mod_records[manager.mod_index_by_id[id]]; }

    const std::vector<std::uint8_t> rom_image = std::vector<std::uint8_t>(64, 0x5A);
    test_files::TempFolder folder{"mod_loading"};
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    drummet::ModManager manager;
    drummet::GameEntry game;
    std::uint32_t used = 0xDEAD;
};

struct Expected {
    std::string mod_id;
    ModLoadError error;
    std::string detail;
};

struct LoadCase {
    const char* name;
    std::vector<ModFiles> mods;
    std::vector<std::string> disabled; // opened, not enabled
    bool hooks_unavailable = false;
    std::vector<Expected> failures;
    std::uint32_t used = 0;
};

std::string code_detail(CodeModLoadError error) { return drummet::code_mod_load_error_to_string(error); }

syms_test::SymsBuilder with_hook() {
    syms_test::SymsBuilder syms = one_section(16, 0);
    syms.sections[0].functions.push_back({0, 16});
    syms.hooks.push_back({0, 0x1000, 0x80100000, 0});
    return syms;
}

// A fixed-address section of four bytes at `ram` (never copied) whose one
// word relocation points into itself.
syms_test::SymsBuilder fixed_section_relocated_at(std::uint32_t ram) {
    syms_test::SymsBuilder syms;
    syms.sections.push_back({3, 0, ram, 4, 0, {}, {{0, 2, 0, 0x80000000}}});
    return syms;
}

// Four MIPS words ending in jr ra; nop.
std::vector<std::uint8_t> returning_function() { return {0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xE0, 0x00, 0x08, 0, 0, 0, 0}; }

std::vector<LoadCase> load_cases() {
    const std::vector<std::uint8_t> patch = bytes_of("BPS1");
    return {
        {"no_enabled_mod", {}, {}, false, {}, 0},
        {"disabled_mods_are_not_loaded", {{"a", "1.0.0", "9.0.0", "", {}}}, {"a"}, false, {}, 0},
        {"second_patch_conflicts",
         {{"p", "1.0.0", "0.0.0", "", {{"patch.bps", patch}}}, {"q", "1.0.0", "0.0.0", "", {{"patch.bps", patch}}}},
         {},
         false,
         {{"q", ModLoadError::RomPatchConflict, "conflicts with Mod p"}},
         0},
        {"required_dependency_not_enabled",
         {{"a", "1.0.0", "0.0.0", R"(, "dependencies": ["dep:1.0.0"], "optional_dependencies": ["opt"])", {}},
          {"dep", "1.0.0", "0.0.0", "", {}}},
         {"dep"},
         false,
         {{"a", ModLoadError::MissingDependency, "dep"}},
         0},
        // The applier's reason reaches the failure.
        {"patch_refused_with_its_reason",
         {{"p", "1.0.0", "0.0.0", "", {{"patch.bps", patch}}}},
         {},
         false,
         {{"p", ModLoadError::FailedToLoadPatch, "patch.bps: too short to hold its header and checksums"}},
         0},
        {"dependency_too_old",
         {{"a", "1.0.0", "0.0.0", R"(, "dependencies": ["dep:1.3.0"])", {}}, {"dep", "1.2.3-rc", "0.0.0", "", {}}},
         {},
         false,
         {{"a", ModLoadError::WrongDependencyVersion, "requires mod \"dep\" 1.3.0, got 1.2.3"}},
         0},
        {"newer_runtime_required",
         {{"a", "1.0.0", "0.0.1", "", {}}, {"b", "1.0.0", "0.0.0", "", {}}, {"c", "1.0.0", "2.1.0-beta", "", {}}},
         {},
         false,
         {{"a", ModLoadError::MinimumRecompVersionNotMet, "0.0.1"},
          {"c", ModLoadError::MinimumRecompVersionNotMet, "2.1.0-beta"}},
         0},
        {"section_with_bss_uses_1040_bytes",
         {code_mod("a", one_section(10, 6), std::vector<std::uint8_t>(10, 7))},
         {},
         false,
         {},
         1040},
        {"hooks_unavailable",
         {code_mod("hooked", with_hook(), returning_function()),
          code_mod("plain", one_section(16, 0), std::vector<std::uint8_t>(16, 1))},
         {},
         true,
         {{"hooked", ModLoadError::FailedToLoadCode, code_detail(CodeModLoadError::HooksUnavailable)}},
         1040},
        // The word would be written outside guest memory, or across a word
        // boundary: refused before anything is written.
        {"fixed_section_word_outside_guest_memory",
         {code_mod("a", fixed_section_relocated_at(0xA0000000), std::vector<std::uint8_t>(4, 0))},
         {},
         false,
         {{"a", ModLoadError::FailedToLoadCode,
           code_detail(CodeModLoadError::FailedToParseSyms) +
               ": Section 0 relocates a word that is unaligned or outside guest memory"}},
         0},
        {"fixed_section_word_misaligned",
         {code_mod("a", fixed_section_relocated_at(0x80100002), std::vector<std::uint8_t>(4, 0))},
         {},
         false,
         {{"a", ModLoadError::FailedToLoadCode,
           code_detail(CodeModLoadError::FailedToParseSyms) +
               ": Section 0 relocates a word that is unaligned or outside guest memory"}},
         0},
    };
}

class ModLoadingCases : public ModLoading, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ModLoadingCases, reports_the_failures_of_its_phase) {
    const LoadCase& c = GetParam();
    for (const ModFiles& mod : c.mods) {
        const bool enabled = std::find(c.disabled.begin(), c.disabled.end(), mod.id) == c.disabled.end();
        ASSERT_NO_FATAL_FAILURE(add(mod, enabled));
    }
    game.rom_is_compressed = c.hooks_unavailable;

    const std::vector<drummet::ModLoadFailure> failures = load();

    ASSERT_EQ(failures.size(), c.failures.size());
    for (std::size_t i = 0; i < failures.size(); ++i) {
        EXPECT_EQ(failures[i].mod_id, c.failures[i].mod_id) << i;
        EXPECT_EQ(failures[i].error, c.failures[i].error) << i;
        EXPECT_EQ(failures[i].detail, c.failures[i].detail) << i;
    }
    EXPECT_EQ(used, c.used);
    // Nothing was patched: a conflict ends the load before the patch.
    const std::span<const std::uint8_t> rom = drummet::get_rom_contents();
    EXPECT_EQ(std::vector<std::uint8_t>(rom.begin(), rom.end()), rom_image);
    if (c.failures.empty()) {
        EXPECT_EQ(manager.loaded_game_index, 0u);
    } else {
        EXPECT_EQ(manager.loaded_game_index, drummet::no_game_index);
        EXPECT_TRUE(manager.loaded_mod_index.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(mod_loading, ModLoadingCases, ::testing::ValuesIn(load_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModLoading, mod_loading_places_sections_one_after_another_and_relocates_words) {
    // Section 0: a word pointing 0x10 into section 1 (a local target).
    syms_test::SymsBuilder syms;
    syms.sections.push_back({0, 0, 0x80000000, 8, 6, {}, {{4, 2, 0x10, 0x80000000 | 1}}});
    syms.sections.push_back({0, 8, 0x80000500, 4, 0, {}, {}});
    const std::vector<std::uint8_t> binary = {1, 2, 3, 4, 0x80, 0x00, 0x05, 0x10, 9, 8, 7, 6};
    ASSERT_NO_FATAL_FAILURE(add(code_mod("first", syms, binary)));
    ASSERT_NO_FATAL_FAILURE(add(code_mod("second", one_section(4, 0), {0xAB, 0xCD, 0xEF, 0x01})));
    // Leftovers where the bss goes must be cleared.
    mem_u32(memory.rdram(), sign_extend_32(mod_base + 8)) = 0xFFFFFFFF;
    mem_u32(memory.rdram(), sign_extend_32(mod_base + 12)) = 0xFFFFFFFF;

    ASSERT_TRUE(load().empty());

    std::uint8_t* rdram = memory.rdram();
    // Section 0: 8 + 6 bytes, to 16, plus the gap: section 1 at base + 1040.
    EXPECT_EQ(record("first").section_load_addresses, (std::vector<std::uint32_t>{mod_base, mod_base + 1040}));
    EXPECT_EQ(mem_u32(rdram, sign_extend_32(mod_base)), 0x01020304u);
    EXPECT_EQ(mem_u32(rdram, sign_extend_32(mod_base + 4)), mod_base + 1040 + 0x10);
    // Six bss bytes: 8 to 13 cleared, 14 and 15 left as they were.
    EXPECT_EQ(mem_u32(rdram, sign_extend_32(mod_base + 8)), 0u);
    EXPECT_EQ(mem_u32(rdram, sign_extend_32(mod_base + 12)), 0x0000FFFFu);
    EXPECT_EQ(mem_u32(rdram, sign_extend_32(mod_base + 1040)), 0x09080706u);
    // 1040 + 4 -> 1056 + 1024 = 2080 for the first mod; the second follows it.
    EXPECT_EQ(record("second").section_load_addresses, (std::vector<std::uint32_t>{mod_base + 2080}));
    EXPECT_EQ(mem_u32(rdram, sign_extend_32(mod_base + 2080)), 0xABCDEF01u);
    EXPECT_EQ(used, 2080u + 1040u);
}

TEST_F(ModLoading, mod_loading_refuses_sections_past_guest_memory_before_writing) {
    ASSERT_NO_FATAL_FAILURE(add(code_mod("big", one_section(0x200, 0), std::vector<std::uint8_t>(0x200, 0x11))));
    const std::uint32_t base = 0x9FFFFF00;
    mem_u32(memory.rdram(), sign_extend_32(base)) = 0x12345678;

    const std::vector<drummet::ModLoadFailure> failures = load(base);

    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].error, ModLoadError::FailedToLoadCode);
    EXPECT_EQ(failures[0].detail,
              code_detail(CodeModLoadError::FailedToParseSyms) + ": the mod's sections do not fit in guest memory");
    EXPECT_EQ(mem_u32(memory.rdram(), sign_extend_32(base)), 0x12345678u);
}

TEST_F(ModLoading, mod_loading_again_while_functions_are_redirected_prints_already_loaded) {
    ASSERT_NO_FATAL_FAILURE(add({"a", "1.0.0", "0.0.0", "", {}}));
    ASSERT_TRUE(load().empty());
    // What a replacement leaves behind; taken away again before unloading,
    // which would write the bytes back.
    manager.redirect_table.emplace(nullptr, drummet::RedirectRecord{});

    testing::internal::CaptureStdout();
    const std::vector<drummet::ModLoadFailure> failures = load();
    const std::string printed = testing::internal::GetCapturedStdout();
    manager.redirect_table.clear();

    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(printed, "Mods already loaded!\n");
}

TEST_F(ModLoading, mod_loading_an_unknown_game_reports_invalid_game) {
    game.mod_game_id = "other";
    const std::vector<drummet::ModLoadFailure> failures = load();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].mod_id, "other");
    EXPECT_EQ(failures[0].error, ModLoadError::InvalidGame);
}

// A base function the loader may redirect; as host code it answers 99, so
// only a regenerated copy answers what its MIPS code says. No assumption
// about the registers it leaves alone may be made across the redirect.
__attribute__((noipa, aligned(16))) void hookable_base(std::uint8_t*, GuestContext* ctx) { ctx->r2 = 99; }

constexpr std::uint32_t hooked_rom = 0x100;
constexpr std::uint32_t hooked_ram = 0x80100000;
drummet::FunctionRecord hooked_functions[] = {{&hookable_base, 0x00, 0x10}};
drummet::SectionRecord hooked_sections[] = {{hooked_rom, hooked_ram, 0x10, hooked_functions, 1, nullptr, 0, 0}};

// A ROM image whose hookable function is "addiu v0, zero, `answer`; jr ra; nop; nop".
// As large as the ROM header and boot code, the least a patch may leave.
std::vector<std::uint8_t> image_answering(std::uint8_t answer) {
    std::vector<std::uint8_t> image(drummet::boot_rom_offset, 0);
    const std::uint8_t code[] = {0x24, 0x02, 0x00, answer, 0x03, 0xE0, 0x00, 0x08};
    std::copy(std::begin(code), std::end(code), image.begin() + hooked_rom);
    return image;
}

// A BPS patch of one TargetRead action that writes the whole `target`; the
// number encoding and footer as the published format gives them.
std::vector<std::uint8_t> whole_target_patch(const std::vector<std::uint8_t>& source,
                                             const std::vector<std::uint8_t>& target) {
    std::vector<std::uint8_t> patch = {'B', 'P', 'S', '1'};
    const auto number = [&](std::uint64_t n) {
        while (true) {
            const auto low = static_cast<std::uint8_t>(n & 0x7F);
            n >>= 7;
            if (n == 0) {
                patch.push_back(0x80 | low);
                return;
            }
            patch.push_back(low);
            --n;
        }
    };
    number(source.size());
    number(target.size());
    number(0);
    number(((target.size() - 1) << 2) | 1);
    patch.insert(patch.end(), target.begin(), target.end());
    const auto crc = [&](std::span<const std::uint8_t> bytes) {
        const auto value = static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), bytes.data(), bytes.size()));
        for (int shift = 0; shift < 32; shift += 8)
            patch.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    crc(source);
    crc(target);
    crc(std::vector<std::uint8_t>(patch));
    return patch;
}

// The section table is registered once per process.
void use_hooked_sections() {
    static const bool registered = [] {
        drummet::register_sections(hooked_sections, 1, 1);
        return true;
    }();
    (void)registered;
    drummet::init_overlays();
}

TEST_F(ModLoading, mod_loading_regenerates_hooked_functions_from_the_unpatched_image) {
    use_hooked_sections();
    const std::vector<std::uint8_t> unpatched = image_answering(1);
    const std::vector<std::uint8_t> patched = image_answering(2);
    drummet::set_rom_contents(std::vector<std::uint8_t>(unpatched));

    // One mod holds both the patch and a hook ("jr ra; nop") on the function.
    syms_test::SymsBuilder syms = one_section(8, 0);
    syms.sections[0].functions.push_back({0, 8});
    syms.hooks.push_back({0, hooked_rom, hooked_ram, 0});
    ModFiles mod = code_mod("patcher", syms, {0x03, 0xE0, 0x00, 0x08, 0, 0, 0, 0});
    mod.files["patch.bps"] = whole_target_patch(unpatched, patched);
    ASSERT_NO_FATAL_FAILURE(add(mod));

    const std::vector<drummet::ModLoadFailure> failures = load();
    for (const auto& failure : failures)
        ADD_FAILURE() << failure.mod_id << ": " << failure.detail;

    const std::span<const std::uint8_t> rom = drummet::get_rom_contents();
    EXPECT_EQ(std::vector<std::uint8_t>(rom.begin(), rom.end()), patched) << "later ROM reads see the patch";
    GuestContext ctx{};
    hookable_base(memory.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 1u) << "regenerated from the bytes the game was built from";

    manager.unload_mods();
    hookable_base(memory.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 99u) << "unload restores the redirected entry";
}

// "jr ra; nop".
const std::vector<std::uint8_t> returning_words = {0x03, 0xE0, 0x00, 0x08, 0, 0, 0, 0};

// One code mod of one function at 0x80000000 holding `words`.
syms_test::SymsBuilder one_function(std::uint32_t size) {
    syms_test::SymsBuilder syms = one_section(size, 0);
    syms.sections[0].functions.push_back({0, size});
    return syms;
}

ModFiles with_names(ModFiles mod, const std::string& names) {
    mod.files["mod_names.txt"] = bytes_of(names);
    return mod;
}

struct RefusedCode {
    const char* name;
    ModFiles mod;
    std::function<void(const fs::path& folder)> after_opening; // may be empty
    std::string detail;
};

std::vector<RefusedCode> refused_code_rows() {
    syms_test::SymsBuilder reloc_past_end = one_function(16);
    reloc_past_end.sections[0].relocs.push_back({16, 2, 0, 0x80000000});
    syms_test::SymsBuilder twice = one_section(16, 0);
    twice.sections[0].functions = {{0, 8}, {8, 8}};
    twice.exports = {{0, twice.name("f")}, {1, twice.name("f")}};
    std::vector<std::uint8_t> both = returning_words;
    both.insert(both.end(), returning_words.begin(), returning_words.end());
    // teq zero, zero; jr ra; nop; nop.
    const std::vector<std::uint8_t> trapping = {0, 0, 0, 0x34, 0x03, 0xE0, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0};
    return {
        {"binary_is_a_named_pipe",
         {"piped", "1.0.0", "0.0.0", "", {{"mod_syms.bin", one_function(8).build()}}},
         [](const fs::path& folder) { ASSERT_EQ(mkfifo((folder / "mod_binary.bin").c_str(), 0600), 0); },
         "Failed to read mod code file: mod_binary.bin is not a regular file"},
        {"symbol_file_over_the_limit", code_mod("huge", one_function(8), returning_words),
         [](const fs::path& folder) {
             fs::resize_file(folder / "mod_syms.bin", drummet::mod_file_size_limit + 1); // sparse
         },
         "Failed to read mod code file: mod_syms.bin is larger than 512 MiB"},
        {"relocation_past_its_section", code_mod("reloc", reloc_past_end, std::vector<std::uint8_t>(32, 0)), nullptr,
         "Failed to parse mod symbol file: Reloc 0 in section 0 at offset 0x10 lies beyond the section's size of 0x10"},
        {"trap_instruction", code_mod("trap", one_function(16), trapping), nullptr,
         "Failed to recompile mod: function at 0x80000000: Unhandled instruction: teq"},
        {"one_name_exported_by_two_functions", code_mod("twice", twice, both), nullptr, "Duplicate exports in mod: f"},
        // A static function has no name in the symbol file; cvmod's side
        // file gives it one.
        {"trap_in_a_function_named_by_the_side_file",
         with_names(code_mod("named", one_function(16), trapping), "lonely_trap\n"), nullptr,
         "Failed to recompile mod: function lonely_trap at 0x80000000: Unhandled instruction: teq"},
    };
}

// What made a code mod fail reaches its failure, which the player is shown,
// rather than only the console: a code file that is there but cannot be
// read, the symbol file's fault line, the recompiler's refusal, and a name
// that two functions export.
TEST_F(ModLoading, mod_load_failure_shown_says_what_in_the_code_was_refused) {
    for (const RefusedCode& row : refused_code_rows()) {
        SCOPED_TRACE(row.name);
        manager.enabled_ids.clear();
        ASSERT_NO_FATAL_FAILURE(add(row.mod));
        if (row.after_opening) {
            ASSERT_NO_FATAL_FAILURE(row.after_opening(folder.path() / "mods" / row.mod.id));
        }

        const std::vector<drummet::ModLoadFailure> failures = load();

        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].mod_id, row.mod.id);
        EXPECT_EQ(failures[0].error, ModLoadError::FailedToLoadCode);
        EXPECT_EQ(failures[0].detail, row.detail);
        EXPECT_EQ(manager.loaded_game_index, drummet::no_game_index);
    }
}

// A hook on a base function that does not exist fails the load once for each
// mod that asked for it, under that mod's id; a mod hooking nothing is not
// named.
TEST_F(ModLoading, hook_owner_named_for_each_mod_hooking_a_missing_function) {
    for (const char* id : {"first", "bystander", "second"}) {
        syms_test::SymsBuilder syms = one_function(8);
        if (std::string(id) != "bystander") syms.hooks.push_back({0, 0x7000, 0x80700000, 0});
        ASSERT_NO_FATAL_FAILURE(add(code_mod(id, syms, returning_words)));
    }

    const std::vector<drummet::ModLoadFailure> failures = load();

    const std::string detail = "Function to be hooked does not exist: section: 0x7000 func: 0x80700000";
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].mod_id, "first");
    EXPECT_EQ(failures[1].mod_id, "second");
    for (const drummet::ModLoadFailure& failure : failures) {
        EXPECT_EQ(failure.error, ModLoadError::FailedToLoadCode);
        EXPECT_EQ(failure.detail, detail);
    }
}

// The second of two mods replacing one base function names the first,
// set apart from the message.
TEST_F(ModLoading, mod_order_second_replacement_of_a_function_names_the_first_mod) {
    use_hooked_sections();
    for (const char* id : {"repla", "replb"}) {
        syms_test::SymsBuilder syms = one_function(8);
        syms.replacements.push_back({0, hooked_rom, hooked_ram, 0});
        ASSERT_NO_FATAL_FAILURE(add(code_mod(id, syms, returning_words)));
    }

    const std::vector<drummet::ModLoadFailure> failures = load();

    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].mod_id, "replb");
    EXPECT_EQ(failures[0].detail, "Conflicts with other mod: repla");
    GuestContext ctx{};
    hookable_base(memory.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 99u) << "the failed load put the function back";
}

// mod_names.txt names every function, static ones too, for reports: it is
// read with the mod's code, and one that does not fit the mod is set aside
// with a line on standard output, never refusing the mod.
TEST_F(ModLoading, mod_names_file_is_read_with_the_code_and_a_bad_one_is_ignored) {
    struct Row {
        const char* name;
        std::function<void(const fs::path& file)> write; // empty: no file
        std::vector<std::string> names;
        std::string said; // on standard output; empty: nothing
    };
    const auto text = [](std::string content) {
        return [content](const fs::path& file) { std::ofstream(file, std::ios::binary) << content; };
    };
    const std::string long_name(300, 'n');
    const std::vector<Row> rows = {
        {"missing", nullptr, {}, ""},
        {"two_names", text("per_frame\nframes_left\n"), {"per_frame", "frames_left"}, ""},
        {"empty_line_for_a_function_without_a_name", text("\nframes_left\n"), {"", "frames_left"}, ""},
        {"control_bytes_replaced_and_long_names_cut",
         text("tab\there\x1B[2J\xC3\xA9\n" + long_name + "\n"),
         {"tab?here?[2J??", long_name.substr(0, 255)},
         ""},
        {"too_few_lines",
         text("per_frame\n"),
         {},
         "Ignoring the function names of mod n: mod_names.txt holds 1 lines for 2 functions\n"},
        {"too_many_lines",
         text("a\nb\nc\nd\n"),
         {},
         "Ignoring the function names of mod n: mod_names.txt holds more than 2 lines for 2 functions\n"},
        {"last_line_unended",
         text("a\nb"),
         {},
         "Ignoring the function names of mod n: mod_names.txt does not end with a line break\n"},
        {"larger_than_1_mib",
         [](const fs::path& file) {
             std::ofstream(file, std::ios::binary) << "a\nb\n";
             fs::resize_file(file, (std::uint64_t{1} << 20) + 1);
         },
         {},
         "Ignoring the function names of mod n: mod_names.txt is larger than 1 MiB\n"},
        {"a_folder", [](const fs::path& file) { fs::create_directory(file); }, {}, ""},
    };
    syms_test::SymsBuilder syms = one_section(16, 0);
    syms.sections[0].functions = {{0, 8}, {8, 8}};
    std::vector<std::uint8_t> binary = returning_words;
    binary.insert(binary.end(), returning_words.begin(), returning_words.end());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        manager.unload_mods();
        manager.clear_mods();
        manager.enabled_ids.clear();
        const fs::path mod_folder = folder.path() / "mods" / "n";
        fs::remove_all(mod_folder);
        ASSERT_NO_FATAL_FAILURE(add(code_mod("n", syms, binary)));
        if (row.write) row.write(mod_folder / "mod_names.txt");

        ::testing::internal::CaptureStdout();
        const std::vector<drummet::ModLoadFailure> failures = load();
        const std::string said = ::testing::internal::GetCapturedStdout();

        EXPECT_TRUE(failures.empty()) << failures.front().detail;
        EXPECT_EQ(record("n").function_names, row.names);
        EXPECT_EQ(said.find("Ignoring") == std::string::npos ? "" : said.substr(said.find("Ignoring")), row.said);
    }
}

} // namespace
