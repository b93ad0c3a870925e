// Making a code mod's host code and registering its functions.

#include "drummet/mod_code.h"
#include "drummet/mods.h"
#include "drummet/sections.h"

namespace drummet {

namespace {

// A name ending in ".offline.zvk" counts, a name of only that suffix included: "a.offline.zvk" is
// offline code, "a.zvk" is not.
bool is_offline_container(const std::filesystem::path& path) {
    constexpr std::string_view suffix = ".offline.zvk";
    const std::string name = path.filename().string();
    return name.size() > suffix.size() - 1 && name.ends_with(suffix);
}

} // namespace

// Builds the mod's code handle, native or live-recompiled, loads its native libraries, then
// registers each function under its loaded address; the first error stops it, with detail filled
// where one is known.
CodeModLoadError ModManager::create_code_handle(ModRecord& mod, std::uint32_t first_event_index, std::string& detail) {
    const Pellarin::RecompProgram& program = mod.program;

    // Hooks that other mods place on a function this mod replaces run inside
    // the replacement, which is then the only code of that function.
    std::unordered_map<std::uint64_t, std::uint64_t> entry_hooks;
    std::unordered_map<std::uint64_t, std::uint64_t> return_hooks;
    // Each replacement is looked up twice in hook_definitions, for entry and for return;
    // try_emplace keeps the first hook found for a function index.
    for (const Pellarin::RecompReplacement& replacement : program.replacements) {
        for (const bool at_return : {false, true}) {
            const auto found =
                hook_definitions.find({replacement.target_section_rom, replacement.target_function_ram, at_return});
            if (found == hook_definitions.end()) continue;
            (at_return ? return_hooks : entry_hooks).try_emplace(replacement.function_index, found->second);
            // The slot table grows just enough for this index: slot 5 with a size of 3 gives a
            // size of 6.
            if (replacement_hook_slots.size() <= found->second) replacement_hook_slots.resize(found->second + 1);
            replacement_hook_slots[found->second] = true;
        }
    }

    const RuntimeEntryTable table = make_runtime_entry_table(first_event_index);
    LiveRecompilerCodeHandle* live_code = nullptr;

    if (is_offline_container(mod.manifest.path)) {
        // Code built ahead of time cannot take hooks into its replacements.
        if (!entry_hooks.empty() || !return_hooks.empty()) return CodeModLoadError::OfflineModHooked;
        const std::filesystem::path library_path = offline_library_path(mod.manifest.path);
        mod.code_handle = std::make_unique<DynamicLibraryCodeHandle>(library_path, program, table, mod.manifest.id,
                                                                     mod.manifest.version.to_string());
        // A library that did not open leaves the mod with no handle and names the library path in
        // detail.
        if (!mod.code_handle->is_open()) {
            mod.code_handle.reset();
            detail = library_path.string();
            return CodeModLoadError::FailedToLoadNativeCode;
        }
        std::string version_text;
        if (const CodeModLoadError error = check_native_api_version(mod.code_handle->api_version(), version_text);
            error != CodeModLoadError::Good) {
            const std::string file_name = library_path.filename().string();
            // detail is the library's file name, followed by ":" and the version text when
            // check_native_api_version gave any.
            detail = version_text.empty() ? file_name : file_name + ":" + version_text;
            return error;
        }
    } else {
        auto handle = std::make_unique<LiveRecompilerCodeHandle>(program, table, entry_hooks, return_hooks,
                                                                 std::vector<std::uint64_t>{}, false, &live_code_memory,
                                                                 mod.function_names);
        if (!handle->is_open()) {
            mod.code_handle.reset();
            detail = handle->failure();
            return CodeModLoadError::FailedToRecompile;
        }
        // A raw pointer is kept before the handle moves into the mod, for watch_for_faults below.
        live_code = handle.get();
        mod.code_handle = std::move(handle);
    }

    for (const NativeLibraryEntry& entry : mod.manifest.native_libraries) {
        if (const CodeModLoadError error = load_native_libraries(mod, entry, detail); error != CodeModLoadError::Good) {
            return error;
        }
    }

    std::vector<std::uint32_t> guest_addresses;
    guest_addresses.reserve(program.functions.size());
    for (std::size_t i = 0; i < program.functions.size(); ++i) {
        const Pellarin::RecompFunction& function = program.functions[i];
        // A function whose section index has no section stops the load before its address is
        // worked out.
        if (function.section_index >= program.sections.size()) return CodeModLoadError::FailedToParseSyms;
        const std::uint32_t linked = program.sections[function.section_index].ram_address;
        // A section mod loading has not placed stays at its linked address.
        const std::uint32_t loaded = function.section_index < mod.section_load_addresses.size()
                                         ? mod.section_load_addresses[function.section_index]
                                         : linked;
        // The function moves by as much as its section did. Example: linked section 0x80400000
        // loaded at 0x80500000 moves 0x80400120 to 0x80500120; unsigned wrap-around gives the same
        // result when a section moves down.
        const std::uint32_t address = function.ram_address + loaded - linked;
        add_loaded_function(address, mod.code_handle->find_function(i));
        guest_addresses.push_back(address);
    }
    // Only live-recompiled code is watched for faults; offline code leaves live_code null.
    if (live_code != nullptr) {
        live_code->watch_for_faults(mod.manifest.id, mod.manifest.version.to_string(), program, guest_addresses,
                                    mod.function_names);
    }
    return CodeModLoadError::Good;
}

} // namespace drummet
