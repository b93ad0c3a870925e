// Link resolution of code mods: where imports come from, callbacks on events
// of the base game and of other mods, hooks sharing slots, and the end of a
// call into an optional dependency that is not loaded.

#include "code_mod_fixture.h"

#include "drummet/mod_links.h"
#include "fatal_exit_pattern.h"
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

namespace {

using namespace code_mod_test;

// The import slot `index` of a placed library.
GuestFunction* imported(const fs::path& library, std::size_t index) {
    // The placed file is opened again and its `imported_funcs` table is read, so the slot shows
    // what resolve_code_mod wrote into that library's import table; without the symbol the result
    // is nullptr and the caller's comparison fails instead of crashing.
    platform::DynamicLibrary opened = platform::DynamicLibrary::open(library);
    auto* table = static_cast<GuestFunction**>(opened.symbol("imported_funcs"));
    return table != nullptr ? table[index] : nullptr;
}

// Written only by aware_export, so after a call through the shim it holds the mod index the shim
// passed, which lets the test check that index.
std::size_t aware_mod_index = 0;
void aware_export(std::uint8_t*, GuestContext*, std::size_t mod_index) { aware_mod_index = mod_index; }

// The native test mod with imports of the given dependencies and names.
Pellarin::RecompProgram importing_program(const std::vector<std::pair<std::string, std::string>>& imports) {
    // Each pair adds its dependency first and then an import that points at that dependency's
    // index, so the imports keep the vector's order and import i lands in slot i of the library's
    // table.
    Pellarin::RecompProgram program = native_program();
    for (const auto& [dependency, name] : imports) {
        program.add_dependency(dependency);
        program.add_import(name, program.dependency_indices.at(dependency));
    }
    return program;
}

// Logs to the fixture's `calls`, so a test can tell from the log's length whether, and how often,
// an event reached this callback.
void record_callback(std::uint8_t*, GuestContext*) { calls.push_back("callback"); }

using ModLinks = CodeModTest;

TEST_F(ModLinks, mod_links_base_import_of_a_mod_aware_export_goes_through_a_shim_with_the_mod_index) {
    // A mod-aware export takes a third argument, the mod index, so a guest import cannot be bound
    // to it directly and has to go through a shim.
    register_mod_aware_export("mod_links_aware", &aware_export);
    // Three mods opened before it: the shim must carry index 3.
    for (const char* id : {"a", "b", "c"})
        add_mod(id, std::string(id) + ".zvk", {});
    const fs::path library = place_library(NATIVE_MOD_GOOD, "aware.offline.so");
    // "*" names the base game's exports; the mod is the fourth record, at index 3.
    ModRecord& mod = add_mod("aware", "aware.offline.zvk", importing_program({{"*", "mod_links_aware"}}));
    ASSERT_EQ(manager.create_code_handle(mod, 0, detail), CodeModLoadError::Good) << detail;
    // The 3 passed here is the index the shim must carry; a value other than 0 shows that the
    // index really comes from this argument.
    ASSERT_EQ(manager.resolve_code_mod(mod, 3, {}, detail), CodeModLoadError::Good) << detail;
    ASSERT_EQ(manager.shim_list.size(), 1u);
    GuestFunction* bound = imported(library, 0);
    // The slot holds the shim's entry, not aware_export itself.
    EXPECT_EQ(bound, manager.shim_list[0].entry);
    GuestContext ctx{};
    // The call goes through the shim with a zeroed context; the shim adds the stored index, so
    // aware_export sees 3.
    bound(nullptr, &ctx);
    EXPECT_EQ(aware_mod_index, 3u);
}

TEST_F(ModLinks, mod_links_own_exports_and_other_mods_exports) {
    // "." finds the mod's own export and an export of its native library; a
    // loaded mod's id finds that mod's export.
    place_library(NATIVE_MOD_GOOD, "helper.so");
    const fs::path first_library = place_library(NATIVE_MOD_GOOD, "first.offline.so");
    ModRecord& first = add_mod("first", "first.offline.zvk", importing_program({{".", "named_function"}}));
    // Maps the import name to function 0 of this mod, so the "." import resolves to
    // find_function(0).
    first.export_indices["named_function"] = 0;
    // This second import also points at dependency 0, the "." one added above.
    first.program.add_import("helper_export", 0);
    // The helper library declares one export, mod_func_1; loading it looks that symbol up in
    // helper.so and stores it in native_exports.
    first.manifest.native_libraries.push_back({"helper", {"mod_func_1"}});
    // Renaming the import makes it ask for the helper's declared export, so "." has to search the
    // native libraries after the mod's own exports come up empty.
    first.program.imports[1].name = "mod_func_1";
    ASSERT_EQ(manager.create_code_handle(first, 0, detail), CodeModLoadError::Good) << detail;
    ASSERT_EQ(manager.resolve_code_mod(first, 0, {}, detail), CodeModLoadError::Good) << detail;
    EXPECT_EQ(imported(first_library, 0), first.code_handle->find_function(0));
    EXPECT_EQ(imported(first_library, 1), first.native_exports.at("mod_func_1"));
    // helper.so is built from the same file, but it is loaded as a separate library, so its symbol
    // differs from the mod's own function 1.
    EXPECT_NE(first.native_exports.at("mod_func_1"), first.code_handle->find_function(1))
        << "the helper library is a library of its own";

    const fs::path second_library = place_library(NATIVE_MOD_GOOD, "second.offline.so");
    ModRecord& second = add_mod("second", "second.offline.zvk", importing_program({{"first", "named_function"}}));
    // A declared, non-optional dependency lets resolution find "first" by its id among the loaded
    // mods.
    declare_dependency(second, "first", false);
    ASSERT_EQ(manager.create_code_handle(second, 0, detail), CodeModLoadError::Good) << detail;
    ASSERT_EQ(manager.resolve_code_mod(second, 1, {}, detail), CodeModLoadError::Good) << detail;
    // The import of second resolves to first's function 0, through first's export_indices entry
    // for named_function.
    EXPECT_EQ(imported(second_library, 0), manager.mod_records[0].code_handle->find_function(0));
}

TEST_F(ModLinks, mod_links_import_faults) {
    struct Row {
        const char* name;
        std::string dependency;
        std::string import;
        bool declared;
        CodeModLoadError error;
        // For "*" and "." the detail reads "dependency:name"; an id that is not declared as a
        // dependency gives InternalError with a sentence instead.
        std::string detail;
    } const rows[] = {
        {"unknown base export", "*", "mod_links_nowhere", false, CodeModLoadError::InvalidImport,
         "*:mod_links_nowhere"},
        {"missing own export", ".", "nothing", false, CodeModLoadError::InvalidImport, ".:nothing"},
        {"undeclared mod", "stranger", "f", false, CodeModLoadError::InternalError,
         "Failed to find import dependency while loading code: stranger"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clearing the records puts each row's mod at index 0 again, and it keeps an earlier row's
        // "fault" from being found as a loaded mod.
        manager.mod_records.clear();
        manager.loaded_mod_index.clear();
        place_library(NATIVE_MOD_GOOD, "fault.offline.so");
        ModRecord& mod = add_mod("fault", "fault.offline.zvk", importing_program({{row.dependency, row.import}}));
        ASSERT_EQ(manager.create_code_handle(mod, 0, detail), CodeModLoadError::Good) << detail;
        // The code handle is created without trouble, so the failure shown here comes from linking
        // alone.
        EXPECT_EQ(manager.resolve_code_mod(mod, 0, {}, detail), row.error);
        EXPECT_EQ(detail, row.detail);
    }
}

TEST_F(ModLinks, mod_links_callbacks_on_events) {
    // A callback on another mod's event lands at that mod's first event plus
    // the event's index; one on an absent optional dependency is skipped.
    place_library(NATIVE_MOD_GOOD, "source.offline.so");
    ModRecord& source = add_mod("source", "source.offline.zvk", native_program());
    source.event_indices["second_event"] = 1;
    // The 4 becomes source's first event, so its second_event (index 1) is global event 5.
    ASSERT_EQ(manager.create_code_handle(source, 4, detail), CodeModLoadError::Good) << detail;

    place_library(NATIVE_MOD_GOOD, "listener.offline.so");
    // The listener's function 1 calls its second import, which records.
    register_base_export("mod_links_first", &base_function<0>);
    register_base_export("mod_links_record", &record_callback);
    Pellarin::RecompProgram program = importing_program({{"*", "mod_links_first"}, {"*", "mod_links_record"}});
    program.add_dependency("source");
    program.add_dependency("absent");
    std::size_t event = 0;
    // Binds listener function 1 to source's "second_event" and, below, function 0 to an event of
    // the absent dependency.
    ASSERT_TRUE(program.add_dependency_event("second_event", 1, event));
    ASSERT_TRUE(program.add_callback(event, 1));
    ASSERT_TRUE(program.add_dependency_event("never", 2, event));
    ASSERT_TRUE(program.add_callback(event, 0));
    ModRecord& listener = add_mod("listener", "listener.offline.zvk", std::move(program));
    declare_dependency(listener, "source", false);
    // Optional and never loaded, so the callback on its "never" event is dropped instead of
    // failing resolution.
    declare_dependency(listener, "absent", true);
    // Six entries cover global events 0 through 5, enough for source's 4 + 1.
    resize_event_table(6);
    ASSERT_EQ(manager.create_code_handle(listener, 0, detail), CodeModLoadError::Good) << detail;
    ASSERT_EQ(manager.resolve_code_mod(listener, 1, {}, detail), CodeModLoadError::Good) << detail;
    GuestContext ctx{};
    // Event 5 runs listener function 1, which calls import 1, so record_callback logs exactly
    // once.
    recomp_trigger_event(nullptr, &ctx, 5);
    EXPECT_EQ(calls, (std::vector<std::string>{"callback"}));
    // No other event in the table runs anything, so the dropped callback was not placed at some
    // wrong index either.
    for (std::uint32_t other = 0; other < 5; ++other) {
        calls.clear();
        recomp_trigger_event(nullptr, &ctx, other);
        EXPECT_TRUE(calls.empty()) << other;
    }
}

TEST_F(ModLinks, mod_links_callback_faults) {
    struct Row {
        const char* name;
        std::string dependency;
        bool declared_optional;
        CodeModLoadError error;
        std::string detail;
    } const rows[] = {
        // The game declares no events, so a base event is never found.
        {"base event", "*", false, CodeModLoadError::InvalidCallbackEvent, "*:frame"},
        {"own event that does not exist", ".", false, CodeModLoadError::InvalidCallbackEvent, ".:frame"},
        {"required dependency not loaded", "gone", false, CodeModLoadError::InternalError,
         "Failed to find callback dependency while loading code: gone"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        manager.mod_records.clear();
        manager.loaded_mod_index.clear();
        place_library(NATIVE_MOD_GOOD, "callbacks.offline.so");
        Pellarin::RecompProgram program = native_program();
        program.add_dependency(row.dependency);
        std::size_t event = 0;
        ASSERT_TRUE(program.add_dependency_event("frame", 0, event));
        ASSERT_TRUE(program.add_callback(event, 0));
        ModRecord& mod = add_mod("callbacks", "callbacks.offline.zvk", std::move(program));
        // Only the "gone" row declares its dependency, and it is required but never loaded; the
        // other rows rely on "*" and "." needing no declaration.
        if (row.dependency == "gone") declare_dependency(mod, "gone", false);
        ASSERT_EQ(manager.create_code_handle(mod, 0, detail), CodeModLoadError::Good) << detail;
        EXPECT_EQ(manager.resolve_code_mod(mod, 0, {}, detail), row.error);
        EXPECT_EQ(detail, row.detail);
    }
}

TEST_F(ModLinks, mod_links_two_mods_hooking_one_function_share_its_slot) {
    // Defines slot 0 for the base function under the key (rom, ram, true); the slot itself is
    // created by resize_hook_slots.
    manager.hook_definitions[{base_rom, base_ram, true}] = 0;
    resize_hook_slots(1);
    for (const char* id : {"left", "right"}) {
        place_library(NATIVE_MOD_GOOD, std::string(id) + ".offline.so");
        Pellarin::RecompProgram program = native_program();
        // Function 1 of the mod hooks the base function; the last field 1 matches the true in the
        // definition key.
        program.hooks.push_back({1, base_rom, base_ram, 1});
        // Read before add_mod, so it is the new record's index; it is passed to resolve_code_mod
        // and comes back as the callback's order_key.
        const std::uint64_t index = manager.mod_records.size();
        ModRecord& mod = add_mod(id, std::string(id) + ".offline.zvk", std::move(program));
        ASSERT_EQ(manager.create_code_handle(mod, 0, detail), CodeModLoadError::Good) << detail;
        ASSERT_EQ(manager.resolve_code_mod(mod, index, {}, detail), CodeModLoadError::Good) << detail;
    }
    const HookSlot& slot = hook_slot(0);
    ASSERT_EQ(slot.callbacks.size(), 2u);
    // Callbacks keep the order of resolution, each with its mod's index as the key: left is 0 and
    // right is 1.
    EXPECT_EQ(slot.callbacks[0].order_key, 0u);
    EXPECT_EQ(slot.callbacks[0].function, manager.mod_records[0].code_handle->find_function(1));
    EXPECT_EQ(slot.callbacks[1].order_key, 1u);
    EXPECT_EQ(slot.callbacks[1].function, manager.mod_records[1].code_handle->find_function(1));

    // A hook at a point no mod defined.
    place_library(NATIVE_MOD_GOOD, "stray.offline.so");
    Pellarin::RecompProgram stray_program = native_program();
    // The last field 0 gives a key that has no entry in hook_definitions.
    stray_program.hooks.push_back({1, base_rom, base_ram, 0});
    ModRecord& stray = add_mod("stray", "stray.offline.zvk", std::move(stray_program));
    ASSERT_EQ(manager.create_code_handle(stray, 0, detail), CodeModLoadError::Good) << detail;
    EXPECT_EQ(manager.resolve_code_mod(stray, 2, {}, detail), CodeModLoadError::InternalError);
    EXPECT_EQ(detail, "Failed to register hook");
}

TEST_F(ModLinks, mod_links_a_missing_base_function_of_a_reference_call) {
    place_library(NATIVE_MOD_GOOD, "refs.offline.so");
    Pellarin::RecompProgram program = native_program();
    // Points relocation 5 of section 0 at an offset where the mod has no function, so the
    // reference cannot be resolved.
    program.sections[0].relocations[5].target_offset = 0xA0; // no function there
    ModRecord& mod = add_mod("refs", "refs.offline.zvk", std::move(program));
    ASSERT_EQ(manager.create_code_handle(mod, 0, detail), CodeModLoadError::Good) << detail;
    EXPECT_EQ(manager.resolve_code_mod(mod, 0, {}, detail), CodeModLoadError::InvalidReferenceSymbol);
    // The detail names the section and writes the offset in lowercase hex.
    EXPECT_EQ(detail, "section: 0 func offset: 0xa0");
}

TEST_F(ModLinks, mod_links_native_library_names_must_be_plain_file_names) {
    // A library outside the mod's folder that a path would reach.
    const fs::path inner = folder.path() / "inner";
    fs::create_directories(inner);
    // outside.so sits in the fixture folder, one level above inner, so "../outside" seen from
    // inner would reach a real file.
    place_library(NATIVE_MOD_GOOD, "outside.so");
    for (const std::string name : {"../outside", "sub/outside", "/tmp/outside", "..", ""}) {
        SCOPED_TRACE(name);
        ModRecord record;
        // The manifest lies in inner, which makes inner the mod's folder that library names are
        // resolved against.
        record.manifest = manifest("m", inner / "m.zvk");
        detail.clear();
        EXPECT_EQ(load_native_libraries(record, {name, {}}, detail), CodeModLoadError::FailedToLoadNativeLibrary);
        // The refusal message starts with the name plus ".so"; the empty name gives ".so (refused:
        // …".
        EXPECT_TRUE(detail.starts_with(name + ".so (refused: the library name ")) << detail;
        // Refused before anything is opened, so no library handle is recorded.
        EXPECT_TRUE(record.native_libraries.empty()) << "nothing was opened";
    }
}

TEST_F(ModLinks, mod_links_native_library_entry_faults) {
    place_library(NATIVE_MOD_GOOD, "lib.so");
    // old.so is built for API version 2; the detail is "file:version".
    place_library(NATIVE_MOD_API_2, "old.so");
    struct Row {
        NativeLibraryEntry entry;
        CodeModLoadError error;
        std::string detail;
    } const rows[] = {
        {{"lib", {"named_function", "mod_func_1"}}, CodeModLoadError::Good, ""},
        {{"missing", {}}, CodeModLoadError::FailedToLoadNativeLibrary, "missing.so"},
        {{"old", {}}, CodeModLoadError::UnsupportedApiVersion, "old.so:2"},
        {{"lib", {"named_function", "named_function"}}, CodeModLoadError::DuplicateExport, "named_function"},
        {{"lib", {"absent"}}, CodeModLoadError::FailedToFindNativeExport, "lib:absent"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry.name);
        ModRecord record;
        record.manifest = manifest("m", folder.path() / "m.zvk");
        detail.clear();
        EXPECT_EQ(load_native_libraries(record, row.entry, detail), row.error);
        EXPECT_EQ(detail, row.detail);
        // Every row leaves one entry in native_libraries, whether the failure comes before the
        // exports are checked or after.
        EXPECT_EQ(record.native_libraries.size(), 1u) << "kept open, also after a failed check";
    }
}

using ModLinksDeathTest = ModLinks;

TEST_F(ModLinksDeathTest, mod_links_calling_an_import_of_an_absent_optional_dependency_is_fatal) {
    // The "threadsafe" style runs the death test in a freshly started copy of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The handler reads the names from the program's one manager.
    ModManager& global = mod_manager();
    const fs::path library = place_library(NATIVE_MOD_GOOD, "hopeful.offline.so");
    ModRecord record;
    record.manifest = manifest("hopeful", folder.path() / "hopeful.offline.zvk");
    record.manifest.display_name = "Hopeful Mod";
    // Import 0 is bound to a registered base export; import 1, "wished_for", comes from the
    // optional "maybe", which is never loaded.
    record.program = importing_program({{"*", "mod_links_unused"}, {"maybe", "wished_for"}});
    declare_dependency(record, "maybe", true);
    {
        // The global record list is changed under game_side_mutex, both here and during cleanup.
        std::lock_guard lock(game_side_mutex());
        global.mod_records.push_back(std::move(record));
    }
    // The reference is taken after the push; a later push_back could move the records.
    ModRecord& mod = global.mod_records.back();
    register_base_export("mod_links_unused", &base_function<0>);
    ASSERT_EQ(global.create_code_handle(mod, 0, detail), CodeModLoadError::Good) << detail;
    ASSERT_EQ(global.resolve_code_mod(mod, global.mod_records.size() - 1, {}, detail), CodeModLoadError::Good)
        << detail;
    GuestFunction* bound = imported(library, 1);
    ASSERT_NE(bound, nullptr);
    GuestContext ctx{};
    // Calling the unmet import exits with code 1, and the message names the display name, the
    // import and the dependency id.
    EXPECT_EXIT(bound(nullptr, &ctx), ::testing::ExitedWithCode(1),
                test_support::fatal_exit_pattern("Fatal error in mod \"Hopeful Mod\": Called function \"wished_for\" "
                                                 "in unmet optional dependency \"maybe\".\n",
                                                 "unmet_dependency_handler", "mod_links"));
    // Unloading and then popping the record leaves the global manager as it was for the tests
    // after this one.
    global.unload_mods();
    std::lock_guard lock(game_side_mutex());
    global.mod_records.pop_back();
}

} // namespace
