#pragma once
// Shared by the code-mod, link and redirect tests: a base game of one section
// whose functions record their calls, opened mods made by hand with their
// programs, and the native test mod copied under the names a mod gives it.

#include "drummet/mod_code.h"
#include "drummet/mod_hooks.h"
#include "drummet/mods.h"
#include "drummet/sections.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace code_mod_test {

namespace fs = std::filesystem;
using namespace drummet;

// What ran, in order, by name.
inline std::vector<std::string> calls;

template <int N> void base_function(std::uint8_t*, GuestContext*) { calls.push_back("base " + std::to_string(N)); }

// The base section: ROM 0x1000 at 0x80100000, functions at 0x00 and 0x20.
inline constexpr std::uint32_t base_rom = 0x1000;
inline constexpr std::uint32_t base_ram = 0x80100000;

inline FunctionRecord base_functions[] = {{&base_function<0>, 0x00, 0x20}, {&base_function<1>, 0x20, 0x20}};
inline SectionRecord base_sections[] = {{base_rom, base_ram, 0x100, base_functions, 2, nullptr, 0, 0}};

// A call relocation of the program's only section.
inline Pellarin::RecompReloc call_reloc(std::uint32_t address, std::uint16_t target_section,
                                        std::uint32_t target_offset, bool reference,
                                        std::uint8_t type = Pellarin::reloc_mips_26) {
    Pellarin::RecompReloc reloc;
    reloc.address = address;
    reloc.target_section = target_section;
    reloc.target_offset = target_offset;
    reloc.type = type;
    reloc.reference = reference;
    return reloc;
}

// The program of the native test mod: one section at 0x81000000, function 0
// "named_function" and function 1 unnamed. Its section's relocations name
// base function 1 and then base function 0 as reference calls, among entries
// that take no reference slot.
inline Pellarin::RecompProgram native_program() {
    Pellarin::RecompProgram program;
    Pellarin::RecompSection section;
    section.ram_address = 0x81000000;
    section.size = 0x40;
    section.relocations = {
        call_reloc(0x81000000, Pellarin::import_section, 0, true),        call_reloc(0x81000004, 0, 0x20, true),
        call_reloc(0x81000008, Pellarin::event_section, 0, true),         call_reloc(0x8100000C, 0, 0x20, false),
        call_reloc(0x81000010, 0, 0x20, true, Pellarin::reloc_mips_hi16), call_reloc(0x81000014, 0, 0x00, true),
    };
    program.sections.push_back(section);
    Pellarin::RecompFunction named;
    named.ram_address = 0x81000000;
    named.name = "named_function";
    program.add_function(named);
    Pellarin::RecompFunction unnamed;
    unnamed.ram_address = 0x81000020;
    program.add_function(unnamed);
    return program;
}

inline ModManifest manifest(const std::string& id, const fs::path& path) {
    ModManifest manifest;
    manifest.id = id;
    manifest.display_name = "Mod " + id;
    manifest.path = path;
    return manifest;
}

inline void declare_dependency(ModRecord& mod, const std::string& id, bool optional) {
    mod.manifest.dependency_indices[id] = mod.manifest.dependencies.size();
    mod.manifest.dependencies.push_back({id, Version{}, optional});
}

class CodeModTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        manager.mod_records.reserve(8); // tests keep references to the records they add
        drummet::register_sections(base_sections, 1, 1);
        drummet::init_overlays();
        ASSERT_FALSE(folder.path().empty());
    }
    void TearDown() override {
        manager.unload_mods();
        drummet::reset_hooks();
        drummet::reset_events();
    }

    // Copies a built library to `file_name` in the test folder.
    fs::path place_library(const char* built, const std::string& file_name) {
        const fs::path placed = folder.path() / file_name;
        fs::copy_file(built, placed, fs::copy_options::overwrite_existing);
        return placed;
    }

    // An opened mod of `id` at `container` in the test folder, in the
    // current load, at the next mod index.
    ModRecord& add_mod(const std::string& id, const std::string& container, Pellarin::RecompProgram program) {
        ModRecord record;
        record.manifest = manifest(id, folder.path() / container);
        record.program = std::move(program);
        record.section_load_addresses.assign(record.program.sections.size(), 0x81400000);
        manager.loaded_mod_index[id] = manager.mod_records.size();
        manager.mod_index_by_id[id] = manager.mod_records.size();
        manager.load_positions.push_back(manager.load_positions.size());
        manager.mod_records.push_back(std::move(record));
        return manager.mod_records.back();
    }

    test_files::TempFolder folder{"code_mods"};
    ModManager manager;
    std::string detail;
};

} // namespace code_mod_test
