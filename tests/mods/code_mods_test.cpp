// Code handles of code mods: native libraries beside offline containers and
// live recompilation, the variables and entries handed to mod code, and the
// registration of mod functions.

#include "code_mod_fixture.h"

#include "drummet/mod_links.h"
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

namespace {

using namespace code_mod_test;

// Each appends a fixed name to the shared `calls` list, which SetUp clears, so a test can read
// back which entries mod code reached and in what order.
void record_import(std::uint8_t*, GuestContext*) { calls.push_back("import"); }
void record_event(std::uint8_t*, GuestContext*) { calls.push_back("event"); }
void record_hook(std::uint8_t*, GuestContext*) { calls.push_back("hook"); }

// The address a variable of a placed library holds.
template <typename T> T library_variable(const fs::path& library, const char* name) {
    // Opens the placed file by path and reads the value at the named symbol as a T; for an array
    // symbol that is its first element. A missing symbol fails the expectation and yields T{}
    // instead of dereferencing null.
    platform::DynamicLibrary opened = platform::DynamicLibrary::open(library);
    void* address = opened.symbol(name);
    EXPECT_NE(address, nullptr) << name;
    return address != nullptr ? *static_cast<T*>(address) : T{};
}

using CodeMods = CodeModTest;

TEST_F(CodeMods, code_mods_native_mod_binds_imports_references_events_sections_and_hooks) {
    // Registered under the name the program gives import 0, so the mod's import call lands on
    // record_import.
    register_base_export("code_mods_test_import", &record_import);
    Pellarin::RecompProgram program = native_program();
    program.add_dependency("*");
    program.add_import("code_mods_test_import", 0);
    // The hook attaches mod function 1 to the base function at base_ram, which is base function 0.
    Pellarin::RecompHook hook;
    hook.function_index = 1;
    hook.target_section_rom = base_rom;
    hook.target_function_ram = base_ram;
    program.hooks.push_back(hook);
    const fs::path library = place_library(NATIVE_MOD_GOOD, "native.offline.so");
    ModRecord& mod = add_mod("native", "native.offline.zvk", std::move(program));
    // Key {rom, ram, false} gives that base function's entry hook slot 0, and the slot is made to
    // exist before create places the mod's callback in it.
    manager.hook_definitions[{base_rom, base_ram, false}] = 0;
    resize_hook_slots(1);
    // Three event slots with record_event on index 2: creating the handle with first event 2 makes
    // the mod's event 0 that global index, so its event call reaches record_event.
    resize_event_table(3);
    add_event_callback(2, 0, &record_event);

    // create gives mod its code_handle; resolve then binds its imports and references, and the
    // call below needs both.
    ASSERT_EQ(manager.create_code_handle(mod, 2, detail), CodeModLoadError::Good) << detail;
    ASSERT_EQ(manager.resolve_code_mod(mod, 0, {}, detail), CodeModLoadError::Good) << detail;

    // Named and unnamed functions, registered at their loaded addresses.
    EXPECT_EQ(find_loaded_function(0x81400000), mod.code_handle->find_function(0));
    // add_mod placed the section at 0x81400000, so function 1 at section offset 0x20 is found at
    // 0x81400020.
    EXPECT_EQ(find_loaded_function(0x81400020), mod.code_handle->find_function(1));
    EXPECT_EQ(mod.code_handle->first_event_index(), 2u);
    GuestContext ctx{};
    // A null memory pointer: the calls this function makes reach only recording entries, which
    // ignore it.
    mod.code_handle->find_function(0)(nullptr, &ctx);
    // The import, then the reference slots in relocation order (base
    // function 1, then 0), then the mod's first event.
    EXPECT_EQ(calls, (std::vector<std::string>{"import", "base 1", "base 0", "event"}));

    // The first word of the library's section_addresses is the load address add_mod gave the only
    // section, not its program address 0x81000000.
    EXPECT_EQ(library_variable<std::uint32_t>(library, "section_addresses"), 0x81400000u);
    // These variables hold the loader's own entry points, not copies.
    EXPECT_EQ(library_variable<void*>(library, "get_function"), reinterpret_cast<void*>(&get_function));
    EXPECT_EQ(library_variable<void*>(library, "do_break"), reinterpret_cast<void*>(&do_break));
    // The library holds a pointer to the loader's shared section table itself, the same array
    // get_section_addresses returns.
    EXPECT_EQ(library_variable<std::uint32_t*>(library, "reference_section_addresses"), get_section_addresses().data());
    // Exactly one callback in the slot: the function named by the hook's function_index of 1.
    ASSERT_EQ(hook_slot(0).callbacks.size(), 1u);
    EXPECT_EQ(hook_slot(0).callbacks[0].function, mod.code_handle->find_function(1));
}

TEST_F(CodeMods, code_mods_native_library_faults) {
    struct Row {
        const char* built;
        CodeModLoadError error;
        std::string detail; // relative to the test folder for error 6
    } const rows[] = {
        {NATIVE_MOD_NO_SECTION_ADDRESSES, CodeModLoadError::FailedToLoadNativeCode, "bad.offline.so"},
        {NATIVE_MOD_API_2, CodeModLoadError::UnsupportedApiVersion, "bad.offline.so:2"},
        {NATIVE_MOD_API_MINUS_2, CodeModLoadError::UnsupportedApiVersion, "bad.offline.so:4294967294"},
        {NATIVE_MOD_NO_API, CodeModLoadError::NoSpecifiedApiVersion, "bad.offline.so"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.built);
        // Clearing the records makes each row's mod index 0 again; the capacity reserved in SetUp
        // is kept, so references stay valid.
        manager.mod_records.clear();
        place_library(row.built, "bad.offline.so");
        ModRecord& mod = add_mod("bad", "bad.offline.zvk", native_program());
        // Seeded so a fault that left detail alone would show; every row expects it replaced.
        detail = "unchanged";
        EXPECT_EQ(manager.create_code_handle(mod, 0, detail), row.error);
        // A load failure names the full library path; the version errors give the file name, a
        // colon and the version read as unsigned, so -2 prints as 4294967294 (2^32 - 2).
        const std::string expected =
            row.error == CodeModLoadError::FailedToLoadNativeCode ? (folder.path() / row.detail).string() : row.detail;
        EXPECT_EQ(detail, expected);
        // Only a library that failed to open is checked to leave no handle.
        if (row.error == CodeModLoadError::FailedToLoadNativeCode) {
            EXPECT_EQ(mod.code_handle, nullptr);
        }
    }
}

TEST_F(CodeMods, code_mods_api_version_check) {
    struct Row {
        std::int32_t version;
        CodeModLoadError error;
        std::string detail;
    } const rows[] = {
        {1, CodeModLoadError::Good, "kept"},
        {-1, CodeModLoadError::NoSpecifiedApiVersion, "kept"},
        {2, CodeModLoadError::UnsupportedApiVersion, "2"},
        {-2, CodeModLoadError::UnsupportedApiVersion, "4294967294"},
        {0, CodeModLoadError::UnsupportedApiVersion, "0"},
    };
    for (const Row& row : rows) {
        std::string text = "kept";
        // Version 1 is the one accepted and -1 counts as none given; both leave the text as it
        // was. Any other value, 0 included, replaces it with the version as a 32-bit unsigned
        // number.
        EXPECT_EQ(check_native_api_version(row.version, text), row.error) << row.version;
        EXPECT_EQ(text, row.detail) << row.version;
    }
}

TEST_F(CodeMods, code_mods_unnamed_function_missing_from_the_library_fails) {
    Pellarin::RecompProgram program = native_program();
    Pellarin::RecompFunction third;
    third.ram_address = 0x81000030;
    program.add_function(third); // the library has no "mod_func_2"
    place_library(NATIVE_MOD_GOOD, "short.offline.so");
    ModRecord& mod = add_mod("short", "short.offline.zvk", std::move(program));
    // Functions 0 and 1 resolve from the same library as in the first test, so the added third
    // function alone makes the whole handle fail.
    EXPECT_EQ(manager.create_code_handle(mod, 0, detail), CodeModLoadError::FailedToLoadNativeCode);
}

TEST_F(CodeMods, code_mods_only_offline_containers_use_a_library) {
    // A ".zvk" container beside a library of its name is recompiled live; an
    // empty program recompiles to nothing and loads.
    place_library(NATIVE_MOD_GOOD, "live.so");
    Pellarin::RecompProgram empty;
    ModRecord& mod = add_mod("live", "live.zvk", std::move(empty));
    // The container does not end in ".offline.zvk", so the live.so beside it is not used and the
    // handle is a live one.
    ASSERT_EQ(manager.create_code_handle(mod, 0, detail), CodeModLoadError::Good) << detail;
    EXPECT_NE(dynamic_cast<LiveRecompilerCodeHandle*>(mod.code_handle.get()), nullptr);
    // ".offline.zvk" alone is an offline container, whose library is missing.
    ModRecord& bare = add_mod("bare", ".offline.zvk", Pellarin::RecompProgram{});
    EXPECT_EQ(manager.create_code_handle(bare, 0, detail), CodeModLoadError::FailedToLoadNativeCode);
    EXPECT_EQ(detail, (folder.path() / ".offline.so").string());
}

// An instruction word as the ROM bytes hold it.
std::uint32_t rom_word(std::uint32_t instruction) { return __builtin_bswap32(instruction); }

// "jr ra; nop": a function that returns, which the live generator translates
// without data operations.
Pellarin::RecompProgram live_replacement_program() {
    Pellarin::RecompProgram program;
    Pellarin::RecompSection section;
    section.ram_address = 0x81000000;
    section.size = 8;
    program.sections.push_back(section);
    Pellarin::RecompFunction function;
    function.ram_address = 0x81000000;
    // Words are stored byte-swapped by rom_word; the zero is the delay slot's nop.
    function.words = {rom_word(0x03E00008), 0};
    function.name = "replacement";
    program.add_function(function);
    // Mod function 0 takes the place of the base function at base_ram + 0x20, base function 1.
    program.replacements.push_back({0, base_rom, base_ram + 0x20, 0});
    return program;
}

TEST_F(CodeMods, code_mods_replacing_a_hooked_function_offline_fails_and_live_compiles_the_hook_in) {
    // Base function 1 gets an entry hook (false, slot 0) and a return hook (true, slot 1) before
    // either mod is created.
    manager.hook_definitions[{base_rom, base_ram + 0x20, false}] = 0;
    manager.hook_definitions[{base_rom, base_ram + 0x20, true}] = 1;
    place_library(NATIVE_MOD_GOOD, "offline.offline.so");
    Pellarin::RecompProgram offline_program = native_program();
    offline_program.replacements.push_back({0, base_rom, base_ram + 0x20, 0});
    ModRecord& offline = add_mod("offline", "offline.offline.zvk", std::move(offline_program));
    detail = "unchanged";
    // Replacing a hooked function from an offline library is refused with OfflineModHooked and no
    // detail text.
    EXPECT_EQ(manager.create_code_handle(offline, 0, detail), CodeModLoadError::OfflineModHooked);
    EXPECT_EQ(detail, "unchanged");

    // Cleared so the comparison below sees only what the live mod's create records.
    manager.replacement_hook_slots.clear();
    ModRecord& live = add_mod("live", "live.zvk", live_replacement_program());
    ASSERT_EQ(manager.create_code_handle(live, 0, detail), CodeModLoadError::Good) << detail;
    // Both hook slots of the replaced function are marked as taken by the replacement.
    EXPECT_EQ(manager.replacement_hook_slots, (std::vector<bool>{true, true}));
    resize_hook_slots(2);
    // Callbacks are added after create, into the slots the compiled replacement calls.
    add_hook(0, 0, &record_hook);
    add_hook(1, 0, [](std::uint8_t*, GuestContext*) { calls.push_back("return hook"); });
    GuestContext ctx{};
    live.code_handle->find_function(0)(nullptr, &ctx);
    // The replacement only returns, so base function 1 never runs: the entry hook fires first,
    // then the return hook.
    EXPECT_EQ(calls, (std::vector<std::string>{"hook", "return hook"}));
}

TEST_F(CodeMods, code_mods_live_mod_binds_its_import) {
    // "jal import 0; nop; jr ra; nop".
    Pellarin::RecompProgram program;
    Pellarin::RecompSection section;
    section.ram_address = 0x81000000;
    section.size = 16;
    Pellarin::RecompReloc reloc = call_reloc(0x81000000, Pellarin::import_section, 0, true);
    // symbol_index 0 ties this relocation to import 0, declared below.
    reloc.symbol_index = 0;
    section.relocations.push_back(reloc);
    program.sections.push_back(section);
    Pellarin::RecompFunction function;
    function.ram_address = 0x81000000;
    // 0x0C000000 is a jal with a zero target field; the relocation at the same address supplies
    // the import.
    function.words = {rom_word(0x0C000000), 0, rom_word(0x03E00008), 0};
    function.name = "calls_import";
    program.add_function(function);
    program.add_dependency("*");
    program.add_import("code_mods_live_import", 0);
    register_base_export("code_mods_live_import", &record_import);
    ModRecord& mod = add_mod("live", "live.zvk", std::move(program));
    ASSERT_EQ(manager.create_code_handle(mod, 0, detail), CodeModLoadError::Good) << detail;
    ASSERT_EQ(manager.resolve_code_mod(mod, 0, {}, detail), CodeModLoadError::Good) << detail;
    // The function starts the section, so it is registered at the section's load address.
    EXPECT_EQ(find_loaded_function(0x81400000), mod.code_handle->find_function(0));
    GuestContext ctx{};
    mod.code_handle->find_function(0)(nullptr, &ctx);
    EXPECT_EQ(calls, (std::vector<std::string>{"import"}));
}

} // namespace

namespace {

using namespace code_mod_test;

// Records v0 (r2), which calls_import sets to a0 + 1 before its import call, so the value it was
// handed shows in the name.
void record_live_import(std::uint8_t*, GuestContext* ctx) { calls.push_back("import " + std::to_string(ctx->r2)); }
void record_live_event(std::uint8_t*, GuestContext*) { calls.push_back("event"); }

std::uint32_t rom(std::uint32_t instruction) { return __builtin_bswap32(instruction); }

// A live mod of three functions at 0x81000000:
//   0 adds_five:   addiu v0, a0, 5; jr ra; nop
//   1 calls_import: addiu v0, a0, 1; jal import 0; nop; jr ra; nop
//   2 fires_event: jal event 0; nop; jr ra; nop
// Function 0 is exported, hooks the base function at 0x80100000 and is the
// callback of nothing; the mod declares one event.
Pellarin::RecompProgram live_program() {
    Pellarin::RecompProgram program;
    Pellarin::RecompSection section;
    section.ram_address = 0x81000000;
    section.size = 0x40;
    // calls_import starts at 0x10 and its jal is its second word, 0x14; fires_event's jal is its
    // first word, at 0x30.
    Pellarin::RecompReloc import_call = call_reloc(0x81000014, Pellarin::import_section, 0, true);
    Pellarin::RecompReloc event_call = call_reloc(0x81000030, Pellarin::event_section, 0, true);
    section.relocations = {import_call, event_call};
    program.sections.push_back(section);
    // Adds a function of the given words, each byte-swapped into ROM order.
    const auto add = [&](std::uint32_t address, const char* name, std::vector<std::uint32_t> words) {
        Pellarin::RecompFunction function;
        function.ram_address = address;
        function.name = name;
        for (std::uint32_t word : words)
            function.words.push_back(rom(word));
        program.add_function(function);
    };
    add(0x81000000, "adds_five", {0x24820005, 0x03E00008, 0});
    add(0x81000010, "calls_import", {0x24820001, 0x0C000000, 0, 0x03E00008, 0});
    add(0x81000030, "fires_event", {0x0C000000, 0, 0x03E00008, 0});
    program.add_dependency("*");
    program.add_import("code_mods_live_record", 0);
    program.add_event("fired");
    program.exports.push_back(0);
    // Function 0 hooks the base function at base_ram, base function 0.
    program.hooks.push_back({0, base_rom, base_ram, 0});
    return program;
}

using LiveCodeMods = CodeModTest;

TEST_F(LiveCodeMods, code_mods_live_mod_binds_its_imports_exports_events_and_hooks) {
    register_base_export("code_mods_live_record", &record_live_import);
    manager.hook_definitions[{base_rom, base_ram, false}] = 0;
    resize_hook_slots(1);
    // Two event slots with the callback on index 1: create with first event 1 makes the mod's
    // single event "fired" that index.
    resize_event_table(2);
    add_event_callback(1, 0, &record_live_event);
    ModRecord& live = add_mod("live", "live.zvk", live_program());
    // The export and event name tables are filled by hand, mapping the names to function 0 and
    // event 0.
    live.export_indices["adds_five"] = 0;
    live.event_indices["fired"] = 0;
    ASSERT_EQ(manager.create_code_handle(live, 1, detail), CodeModLoadError::Good) << detail;
    ASSERT_EQ(manager.resolve_code_mod(live, 0, {}, detail), CodeModLoadError::Good) << detail;

    GuestContext ctx{};
    ctx.r4 = 10;
    // With a0 = 10, adds_five leaves 15 in v0.
    live.code_handle->find_function(0)(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 15u);
    // calls_import sets v0 to 11 and its import records "import 11"; fires_event's call then
    // reaches record_live_event through event index 1.
    live.code_handle->find_function(1)(nullptr, &ctx);
    live.code_handle->find_function(2)(nullptr, &ctx);
    EXPECT_EQ(calls, (std::vector<std::string>{"import 11", "event"}));
    // Function 1 at program address 0x81000010 is found at 0x81400010, moved by the section's load
    // address.
    EXPECT_EQ(find_loaded_function(0x81400010), live.code_handle->find_function(1));
    ASSERT_EQ(hook_slot(0).callbacks.size(), 1u);
    EXPECT_EQ(hook_slot(0).callbacks[0].function, live.code_handle->find_function(0));

    // Another mod imports the live mod's export.
    const fs::path library = place_library(NATIVE_MOD_GOOD, "user.offline.so");
    Pellarin::RecompProgram program = native_program();
    program.add_dependency("live");
    program.add_import("adds_five", 0);
    ModRecord& user = add_mod("user", "user.offline.zvk", std::move(program));
    // Declared as required, so the user mod's import of "adds_five" is looked for among the live
    // mod's exports.
    declare_dependency(user, "live", false);
    ASSERT_EQ(manager.create_code_handle(user, 0, detail), CodeModLoadError::Good) << detail;
    // The second argument is 1 here, the index add_mod gave the user mod.
    ASSERT_EQ(manager.resolve_code_mod(user, 1, {}, detail), CodeModLoadError::Good) << detail;
    // The first entry of the library's imported_funcs is the live mod's exported function;
    // mod_records[0] is the live mod.
    EXPECT_EQ(library_variable<GuestFunction*>(library, "imported_funcs"),
              manager.mod_records[0].code_handle->find_function(0));
}

TEST_F(LiveCodeMods, code_mods_live_mod_with_a_system_call_fails_to_recompile) {
    // syscall: the loader gives mod code no system-call entry.
    Pellarin::RecompProgram program;
    Pellarin::RecompSection section;
    section.ram_address = 0x81000000;
    section.size = 0x10;
    program.sections.push_back(section);
    Pellarin::RecompFunction function;
    function.ram_address = 0x81000000;
    // 0x0000000C is syscall, ahead of jr ra; nop.
    function.words = {rom(0x0000000C), rom(0x03E00008), 0};
    program.add_function(function);
    ModRecord& mod = add_mod("calls_the_system", "calls_the_system.zvk", std::move(program));
    // Seeded so the check below shows create writes its own detail on this failure.
    detail = "not yet emptied";
    EXPECT_EQ(manager.create_code_handle(mod, 0, detail), CodeModLoadError::FailedToRecompile);
    // The back end refuses the instruction without a reason of its own: the
    // detail names the function.
    EXPECT_EQ(detail, "function at 0x81000000: the live generator cannot translate one of its instructions");
    // A failed recompile leaves no handle.
    EXPECT_EQ(mod.code_handle, nullptr);
}

// Loading prints nothing on standard output for tail calls, plain or
// indirect, and a refused function prints nothing at all: its reason, with
// the function, is the failure's detail alone.
TEST_F(LiveCodeMods, code_mods_live_recompile_keeps_standard_output_for_the_player) {
    const auto program_of = [](std::vector<std::vector<std::uint32_t>> functions) {
        Pellarin::RecompProgram program;
        Pellarin::RecompSection section;
        section.ram_address = 0x81000000;
        // Each function takes 0x10 bytes, back to back from 0x81000000.
        section.size = 0x10 * static_cast<std::uint32_t>(functions.size());
        program.sections.push_back(section);
        for (std::size_t i = 0; i < functions.size(); ++i) {
            Pellarin::RecompFunction function;
            function.ram_address = 0x81000000 + 0x10 * static_cast<std::uint32_t>(i);
            for (const std::uint32_t word : functions[i])
                function.words.push_back(rom(word));
            program.add_function(function);
        }
        return program;
    };
    // j 0x81000010; nop | jr ra; nop | bne a0, a1, 0x81000010; nop; jr ra; nop | jr t9; nop
    ModRecord& calls_on =
        add_mod("calls_on", "calls_on.zvk",
                program_of({{0x08400004, 0}, {0x03E00008, 0}, {0x1485FFFB, 0, 0x03E00008, 0}, {0x03200008, 0}}));
    // j 0x08400004 targets 0x81000010, function 1; the bne of function 2 has offset 0xFFFB, -5
    // words from its delay slot at 0x81000024, landing on 0x81000010 too; jr t9 jumps through a
    // register. All three leave their function.
    testing::internal::CaptureStdout();
    const CodeModLoadError tail_calls = manager.create_code_handle(calls_on, 0, detail);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(tail_calls, CodeModLoadError::Good) << detail;

    // teq zero, zero; jr ra; nop
    ModRecord& traps = add_mod("traps", "traps.zvk", program_of({{0x00000034, 0x03E00008, 0}}));
    testing::internal::CaptureStdout();
    // Standard error is captured too, since the refusal must print nowhere.
    testing::internal::CaptureStderr();
    EXPECT_EQ(manager.create_code_handle(traps, 0, detail), CodeModLoadError::FailedToRecompile);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(errors, "");
    // The generator's own reason follows the function's address, here naming the trap instruction
    // teq (0x00000034).
    EXPECT_EQ(detail, "function at 0x81000000: Unhandled instruction: teq");
}

} // namespace
