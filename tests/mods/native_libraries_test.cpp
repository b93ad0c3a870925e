// A mod's native libraries: a folder mod's come from its own folder and a
// container's from beside it, every library of a manifest keeps its exports,
// one export name given by two libraries is refused, and a library written
// in C against the modders' header reads guest memory as the game lays it
// out, never outside it.

#include "code_mod_fixture.h"

#include "drummet/guest_memory.h"
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

namespace {

using namespace code_mod_test;

// The export `name` of the library at `path`, as the platform opens it.
void* exported(const fs::path& path, const std::string& name) {
    platform::DynamicLibrary opened = platform::DynamicLibrary::open(path);
    return opened.is_open() ? opened.symbol(name) : nullptr;
}

GuestFunction* imported(const fs::path& library, std::size_t index) {
    auto* table = static_cast<GuestFunction**>(exported(library, "imported_funcs"));
    return table != nullptr ? table[index] : nullptr;
}

class NativeLibraries : public CodeModTest {
protected:
    // An offline mod `id` whose manifest names `libraries` (placed by the
    // test), importing `imports` from its own exports (".").
    ModRecord& mod_with_libraries(const std::string& id, const std::vector<NativeLibraryEntry>& libraries,
                                  const std::vector<std::string>& imports) {
        place_library(NATIVE_MOD_GOOD, id + ".offline.so");
        Pellarin::RecompProgram program = native_program();
        program.add_dependency(".");
        for (const std::string& name : imports)
            program.add_import(name, program.dependency_indices.at("."));
        ModRecord& mod = add_mod(id, id + ".offline.zvk", std::move(program));
        mod.manifest.native_libraries = libraries;
        return mod;
    }
};

TEST_F(NativeLibraries, native_libraries_of_one_file_name_come_from_each_mods_own_folder) {
    // Two folder mods ship "helper.so", each its own build; a container's
    // library lies beside it.
    for (const char* mod : {"first", "second"})
        fs::create_directories(folder.path() / mod);
    fs::copy_file(NATIVE_MOD_GOOD, folder.path() / "first" / "helper.so");
    fs::copy_file(NATIVE_MOD_OTHER, folder.path() / "second" / "helper.so");
    fs::copy_file(NATIVE_MOD_OTHER, folder.path() / "helper.so");
    struct Row {
        const char* mod_path;
        const char* export_name;
        const char* library; // where the export must come from
    } const rows[] = {
        {"first", "named_function", "first/helper.so"},
        {"second", "other_function", "second/helper.so"},
        {"second", "named_function", "second/helper.so"},
        {"packed.zvk", "named_function", "helper.so"},
    };
    // Kept open side by side, as a load keeps them.
    std::vector<ModRecord> records(std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(std::string(row.mod_path) + " " + row.export_name);
        ModRecord& record = records[i];
        record.manifest = manifest("m", folder.path() / row.mod_path);
        detail.clear();
        ASSERT_EQ(load_native_libraries(record, {"helper", {row.export_name}}, detail), CodeModLoadError::Good)
            << detail;
        const void* expected = exported(folder.path() / row.library, row.export_name);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(reinterpret_cast<void*>(record.native_exports.at(row.export_name)), expected);
    }
    EXPECT_NE(records[0].native_exports.at("named_function"), records[2].native_exports.at("named_function"))
        << "the two libraries are opened as two";
}

TEST_F(NativeLibraries, native_libraries_of_one_manifest_all_keep_their_exports) {
    const fs::path helper = place_library(NATIVE_MOD_GOOD, "helper.so");
    const fs::path extra = place_library(NATIVE_MOD_OTHER, "extra.so");
    ModRecord& mod = mod_with_libraries("user", {{"helper", {"mod_func_1"}}, {"extra", {"other_function"}}},
                                        {"mod_func_1", "other_function"});
    const fs::path mod_library = folder.path() / "user.offline.so";
    ASSERT_EQ(manager.create_code_handle(mod, 0, detail), CodeModLoadError::Good) << detail;
    ASSERT_EQ(manager.resolve_code_mod(mod, 0, {}, detail), CodeModLoadError::Good) << detail;
    EXPECT_EQ(reinterpret_cast<void*>(imported(mod_library, 0)), exported(helper, "mod_func_1"));
    EXPECT_EQ(reinterpret_cast<void*>(imported(mod_library, 1)), exported(extra, "other_function"));
}

TEST_F(NativeLibraries, native_libraries_giving_one_export_name_twice_are_refused) {
    place_library(NATIVE_MOD_GOOD, "helper.so");
    place_library(NATIVE_MOD_OTHER, "extra.so");
    struct Row {
        const char* name;
        std::vector<NativeLibraryEntry> libraries;
        std::string detail;
    } const rows[] = {
        {"two libraries",
         {{"helper", {"mod_func_1"}}, {"extra", {"other_function", "mod_func_1"}}},
         "mod_func_1 (in helper.so and extra.so)"},
        {"one library twice",
         {{"helper", {"mod_func_1"}}, {"helper", {"mod_func_1"}}},
         "mod_func_1 (in helper.so and helper.so)"},
        {"one library naming it twice", {{"extra", {"other_function", "other_function"}}}, "other_function"},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        ModRecord& mod = mod_with_libraries("user" + std::to_string(i), rows[i].libraries, {});
        detail.clear();
        EXPECT_EQ(manager.create_code_handle(mod, 0, detail), CodeModLoadError::DuplicateExport);
        EXPECT_EQ(detail, rows[i].detail);
    }
}

// The C library's exports called as the game calls them, with guest memory
// written through the runtime's own address rule.
TEST_F(NativeLibraries, native_library_in_c_reads_guest_strings_and_words_within_guest_memory) {
    ModRecord& mod = add_mod("c_helpers", "c_helpers", Pellarin::RecompProgram{});
    fs::create_directories(folder.path() / "c_helpers");
    fs::copy_file(NATIVE_C_MOD, folder.path() / "c_helpers" / "helpers.so");
    ASSERT_EQ(load_native_libraries(mod, {"helpers", {"helper_length", "helper_sum_pair"}}, detail),
              CodeModLoadError::Good)
        << detail;
    ASSERT_EQ(mod.native_libraries.at(0).api_version, 1);

    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    ASSERT_TRUE(memory);
    std::uint8_t* rdram = memory.rdram();
    const auto write_text = [&](std::uint32_t address, const std::string& text) {
        for (std::size_t i = 0; i < text.size(); ++i)
            mem_u8(rdram, sign_extend_32(address + static_cast<std::uint32_t>(i))) = static_cast<std::uint8_t>(text[i]);
    };
    write_text(0x80100001, std::string("modder", 7));
    write_text(0x80100100, "abcdefghijklmnopqrstuvwxyz"); // no end within the buffer of 16
    write_text(0x9FFFFFFD, "xyz");                         // runs into the end of guest memory
    mem_u32(rdram, sign_extend_32(0x80100200)) = 0x11111111;
    mem_u32(rdram, sign_extend_32(0x80100204)) = 0x22222222;

    struct Row {
        const char* name;
        const char* function;
        std::uint32_t a0;
        std::uint32_t v0;
    } const rows[] = {
        {"an unaligned string", "helper_length", 0x80100001, 6},
        {"a string cut at the buffer", "helper_length", 0x80100100, 15},
        {"a string cut by the end of guest memory", "helper_length", 0x9FFFFFFD, 3},
        {"a string outside guest memory", "helper_length", 0x7FFFFFF0, 0},
        {"a string past guest memory", "helper_length", 0xA0000000, 0},
        {"two words", "helper_sum_pair", 0x80100200, 0x33333333},
        {"misaligned words", "helper_sum_pair", 0x80100202, 0xFFFFFFFF},
        {"words crossing the end of guest memory", "helper_sum_pair", 0x9FFFFFFC, 0xFFFFFFFF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GuestContext ctx{};
        init_guest_context(&ctx);
        ctx.r4 = sign_extend_32(row.a0);
        mod.native_exports.at(row.function)(rdram, &ctx);
        EXPECT_EQ(ctx.r2, sign_extend_32(row.v0));
    }
}

} // namespace
