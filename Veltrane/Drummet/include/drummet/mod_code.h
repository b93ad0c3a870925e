#pragma once
// Code mods turned into host code: native libraries built ahead of time from
// the mod's symbol file, and live recompilation of its MIPS code (also used to
// regenerate hooked base functions), with the runtime entries handed to both.

#include "drummet/guest_faults.h"
#include "drummet/mod_code_handle.h"
#include "drummet/mod_manifest.h"
#include "pellarin/live_generator.h"
#include "platform/dynamic_library.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace drummet {

struct ModRecord;

// What the loader hands to mod code.
struct RuntimeEntryTable {
    std::uint32_t base_event_index = 0;
    void (*trigger_event)(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t event_index) = nullptr;
    GuestFunction* (*get_function)(std::uint32_t vram) = nullptr;
    void (*cop0_status_write)(GuestContext* ctx, std::uint32_t value) = nullptr;
    gpr (*cop0_status_read)(GuestContext* ctx) = nullptr;
    void (*switch_error)(const char* function, std::uint32_t vram, std::uint32_t table_vram) = nullptr;
    void (*do_break)(std::uint32_t vram) = nullptr;
    std::uint32_t* base_section_addresses = nullptr;
    // For live code, in place of get_function: a lookup that gives null where
    // no function starts, and the report of such a call, which never returns.
    GuestFunction* (*find_function)(std::uint32_t vram) = nullptr;
    void (*unresolved_call)(std::uint32_t target_vram, std::uint32_t call_vram) = nullptr;
};

// The runtime's entries, with `base_event_index` as the mod's first event.
RuntimeEntryTable make_runtime_entry_table(std::uint32_t base_event_index);

// Opens the library at `path` for the mod `mod_id` at `mod_version`.
LoadedNativeLibrary load_native_library(const std::filesystem::path& path, const std::string& mod_id,
                                        const std::string& mod_version);
// 0 for version 1; 22 for -1 (no version exported); 23 for any other, with
// `detail` the version as an unsigned decimal number.
CodeModLoadError check_native_api_version(std::int32_t version, std::string& detail);
// Opens one library that the manifest lists, beside the mod, and enters its
// exports in the mod's map of native exports. A name that is no plain file
// name is refused with 7 before anything is opened.
CodeModLoadError load_native_libraries(ModRecord& mod, const NativeLibraryEntry& entry, std::string& detail);

// The library beside an offline container: the container's path with its last
// extension replaced by the host's library extension.
std::filesystem::path offline_library_path(const std::filesystem::path& container);

class DynamicLibraryCodeHandle final : public ModCodeHandle {
public:
    DynamicLibraryCodeHandle(const std::filesystem::path& library_path, const Pellarin::RecompProgram& program,
                             const RuntimeEntryTable& table, const std::string& mod_id,
                             const std::string& mod_version);
    bool is_open() const override { return good_ && library_.library.is_open(); }
    std::int32_t api_version() const override { return library_.api_version; }
    void bind_import(std::uint64_t import_index, GuestFunction* function) override;
    CodeModLoadError fill_reference_symbols(const Pellarin::RecompProgram& program, std::string& detail) override;
    std::uint32_t first_event_index() const override;
    void set_section_address(std::uint64_t section_index, std::uint32_t address) override;
    GuestFunction* find_function(std::uint64_t function_index) const override;

private:
    // The library's variables, in the order it is asked for them.
    struct Variables {
        GuestFunction** imported_funcs = nullptr;
        GuestFunction** reference_symbol_funcs = nullptr;
        std::uint32_t* base_event_index = nullptr;
        void** recomp_trigger_event = nullptr;
        void** get_function = nullptr;
        void** cop0_status_write = nullptr;
        void** cop0_status_read = nullptr;
        void** switch_error = nullptr;
        void** do_break = nullptr;
        std::uint32_t** reference_section_addresses = nullptr;
        std::uint32_t* section_addresses = nullptr;
    };
    bool good_ = true;
    LoadedNativeLibrary library_;
    std::vector<GuestFunction*> functions_;
    Variables variables_;
};

class LiveRecompilerCodeHandle final : public ModCodeHandle {
public:
    // `base_regeneration`: the code regenerates base functions, whose sections
    // are found through the base section address table; `section_indices`
    // maps each program section to its base section then. The code comes
    // from `memory_pool` when there is one. `function_names` (the mod's
    // side file, by function index; may be empty) names in failure() a
    // function that exports no name.
    LiveRecompilerCodeHandle(const Pellarin::RecompProgram& program, const RuntimeEntryTable& table,
                             const std::unordered_map<std::uint64_t, std::uint64_t>& entry_hooks,
                             const std::unordered_map<std::uint64_t, std::uint64_t>& return_hooks,
                             std::vector<std::uint64_t> section_indices, bool base_regeneration,
                             const Pellarin::JitMemoryPool* memory_pool = nullptr,
                             std::span<const std::string> function_names = {});
    bool is_open() const override { return good_; }
    std::int32_t api_version() const override { return 1; }
    void bind_import(std::uint64_t import_index, GuestFunction* function) override;
    CodeModLoadError fill_reference_symbols(const Pellarin::RecompProgram& program, std::string& detail) override;
    std::uint32_t first_event_index() const override { return first_event_index_; }
    void set_section_address(std::uint64_t section_index, std::uint32_t address) override;
    GuestFunction* find_function(std::uint64_t function_index) const override;
    // Why the code is not open, naming the function that failed; empty when
    // it is open.
    const std::string& failure() const { return failure_; }

    // Has faults of this code reported as the mod's (an empty id: the
    // game's), each function named with its guest address by function
    // index in `guest_addresses`, and by its exported name, else its name
    // in `function_names` (as for the constructor).
    void watch_for_faults(const std::string& mod_id, const std::string& mod_version,
                          const Pellarin::RecompProgram& program, const std::vector<std::uint32_t>& guest_addresses,
                          std::span<const std::string> function_names = {});

private:
    std::uint32_t first_event_index_ = 0;
    Pellarin::LiveGeneratorOutput output_;
    GeneratedCodeWatch fault_watch_; // after output_: goes before the code
    bool good_ = false;
    std::string failure_;
    std::unique_ptr<std::uint32_t[]> section_addresses_; // absent for base regeneration
};

// The detail of a call into a base function that does not exist.
std::string missing_reference_detail(std::uint16_t section_index, std::uint32_t offset);

} // namespace drummet
