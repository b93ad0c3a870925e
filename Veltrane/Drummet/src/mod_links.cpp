// Connecting a code mod's code with the base program, the other mods of the
// load and the hook and event tables.

#include "drummet/mod_links.h"

#include "drummet/mod_hooks.h"
#include "drummet/mods.h"
#include "drummet/sections.h"
#include "sorvath/errors.h"

#include <algorithm>

namespace drummet {

namespace {

constexpr const char* source_unit = "mod_links";

// Packs the import index into the high 32 bits and the mod index into the low 32, so one shim
// value carries both: import 3 of mod 7 gives 0x0000000300000007. unmet_dependency_handler splits
// the value back into the two indices.
std::uint64_t unmet_dependency_value(std::uint64_t import_index, std::uint64_t mod_index) {
    return (import_index << 32) | (mod_index & 0xFFFFFFFFu);
}

// Null when the mod's manifest does not declare id as a dependency.
const ManifestDependency* manifest_dependency(const ModRecord& mod, const std::string& id) {
    const auto found = mod.manifest.dependency_indices.find(id);
    return found == mod.manifest.dependency_indices.end() ? nullptr : &mod.manifest.dependencies[found->second];
}

// A shim kept by the manager until unload; null when no executable memory
// could be had.
GuestFunction* keep_shim(ModManager& manager, Pellarin::ShimTarget* target, std::uint64_t value) {
    std::optional<Pellarin::ShimFunction> shim = Pellarin::create_shim_function(target, value);
    if (!shim) return nullptr;
    // The shim is moved into shim_list, and the entry of that stored copy is what gets returned.
    manager.shim_list.push_back(std::move(*shim));
    return manager.shim_list.back().entry;
}

} // namespace

// Looks in the mod's recompiled exports first and its native exports second, so a recompiled
// export wins when a name is in both. On a hit it sets function and returns true; on a miss
// function is left untouched.
bool find_mod_export(const ModRecord& mod, const std::string& name, GuestFunction*& function) {
    if (const auto found = mod.export_indices.find(name); found != mod.export_indices.end()) {
        function = mod.code_handle->find_function(found->second);
        return true;
    }
    if (const auto found = mod.native_exports.find(name); found != mod.native_exports.end()) {
        function = found->second;
        return true;
    }
    return false;
}

bool find_mod_event(const ModRecord& mod, const std::string& name, std::uint32_t& event_index) {
    const auto found = mod.event_indices.find(name);
    if (found == mod.event_indices.end()) return false;
    // A mod's local event index is offset by its handle's first_event_index to reach the shared
    // event table: local 2 with a first index of 40 gives 42.
    event_index = mod.code_handle->first_event_index() + static_cast<std::uint32_t>(found->second);
    return true;
}

// The shims made for imports from absent optional dependencies lead here. It decodes the packed
// value and ends the program with a message naming the mod, the dependency and the function.
void unmet_dependency_handler(std::uint8_t*, GuestContext*, std::uint64_t value) {
    const std::uint64_t mod_index = value & 0xFFFFFFFFu;
    const std::uint64_t import_index = value >> 32;
    std::string message;
    {
        // The names are copied out under the lock, and fatal_error runs only after the lock is
        // released.
        std::lock_guard lock(game_side_mutex());
        const ModManager& manager = mod_manager();
        const auto [dependency, name] = manager.import_names_for(mod_index, import_index);
        message = "Fatal error in mod \"" + manager.display_name_for(mod_index) + "\": Called function \"" + name +
                  "\" in unmet optional dependency \"" + dependency + "\".\n";
    }
    sorvath::fatal_error(message.c_str(), source_unit, __LINE__, "unmet_dependency_handler", 1);
}

std::string ModManager::display_name_for(std::uint64_t mod_index) const {
    return mod_records[mod_index].manifest.display_name;
}

std::pair<std::string, std::string> ModManager::import_names_for(std::uint64_t mod_index,
                                                                 std::uint64_t import_index) const {
    const Pellarin::RecompProgram& program = mod_records[mod_index].program;
    const Pellarin::RecompImport& import = program.imports[import_index];
    return {program.dependencies[import.dependency_index], import.name};
}

// Works in a fixed order: fill reference symbols, bind imports, register event callbacks and
// hooks, set section addresses, then apply replacements. The first failure returns with detail
// set, and later steps do not run. Shims made before a failure stay in shim_list, and callbacks or
// hooks already added stay in their tables.
CodeModLoadError ModManager::resolve_code_mod(ModRecord& mod, std::uint64_t mod_index,
                                              const std::unordered_map<GuestFunction*, PatchFunctionIndex>& patched,
                                              std::string& detail) {
    const Pellarin::RecompProgram& program = mod.program;
    ModCodeHandle& code = *mod.code_handle;

    if (const CodeModLoadError error = code.fill_reference_symbols(program, detail); error != CodeModLoadError::Good) {
        return error;
    }

    // Where a dependency id of the program leads, for imports and callbacks.
    const auto loaded_mod = [&](const std::string& id) -> const ModRecord* {
        // The id "." names the importing mod itself.
        if (id == ".") return &mod;
        const auto found = loaded_mod_index.find(id);
        return found == loaded_mod_index.end() ? nullptr : &mod_records[found->second];
    };

    for (std::size_t i = 0; i < program.imports.size(); ++i) {
        const Pellarin::RecompImport& import = program.imports[i];
        const std::string& dependency = program.dependencies[import.dependency_index];
        GuestFunction* function = nullptr;
        bool found = false;
        // The dependency "*" names the base program. Plain exports are tried first, then exports
        // that take the caller's mod index.
        if (dependency == "*") {
            function = find_base_export(import.name);
            if (function == nullptr) {
                // An export that needs to know its caller gets the importing mod's index through a shim.
                if (ModAwareFunction* aware = find_mod_aware_export(import.name); aware != nullptr) {
                    function = keep_shim(*this, reinterpret_cast<Pellarin::ShimTarget*>(aware), mod_index);
                    // No executable memory could be had for the shim.
                    if (function == nullptr) return CodeModLoadError::InternalError;
                }
            }
            found = function != nullptr;
        } else if (const ModRecord* other = loaded_mod(dependency); other != nullptr) {
            found = find_mod_export(*other, import.name, function);
        } else if (manifest_dependency(mod, dependency) == nullptr) {
            detail = "Failed to find import dependency while loading code: " + dependency;
            return CodeModLoadError::InternalError;
        } else {
            // An optional dependency that is not loaded: calling into it is fatal, loading is not.
            function = keep_shim(*this, &unmet_dependency_handler, unmet_dependency_value(i, mod_index));
            if (function == nullptr) return CodeModLoadError::InternalError;
            found = true;
        }
        if (!found) {
            // detail takes the form dependency:name, such as "*:some_function".
            detail = dependency + ":" + import.name;
            return CodeModLoadError::InvalidImport;
        }
        code.bind_import(i, function);
    }

    for (const Pellarin::RecompCallback& callback : program.callbacks) {
        const Pellarin::RecompDependencyEvent& event = program.dependency_events[callback.dependency_event_index];
        const std::string& dependency = program.dependencies[event.dependency_index];
        GuestFunction* function = code.find_function(callback.function_index);
        std::uint32_t event_index = 0;
        bool found = false;
        if (dependency == "*") {
            const std::int32_t base = find_base_event(event.name);
            // A negative result means the base has no such event. event_index is only used when
            // found is true.
            found = base >= 0;
            event_index = static_cast<std::uint32_t>(base);
        } else if (const ModRecord* other = loaded_mod(dependency); other != nullptr) {
            found = find_mod_event(*other, event.name, event_index);
        } else {
            const ManifestDependency* declared = manifest_dependency(mod, dependency);
            // A callback on an optional dependency that is not loaded is skipped, so it never
            // runs. A required one that is missing is an internal error.
            if (declared != nullptr && declared->optional) continue;
            detail = "Failed to find callback dependency while loading code: " + dependency;
            return CodeModLoadError::InternalError;
        }
        if (!found) {
            detail = dependency + ":" + event.name;
            return CodeModLoadError::InvalidCallbackEvent;
        }
        // The mod index serves as the order key, so sort_event_callbacks later orders the callback
        // by load position.
        add_event_callback(event_index, mod_index, function);
    }

    for (const Pellarin::RecompHook& hook : program.hooks) {
        const auto definition =
            hook_definitions.find({hook.target_section_rom, hook.target_function_ram, (hook.flags & 1) != 0});
        if (definition == hook_definitions.end()) {
            detail = "Failed to register hook";
            return CodeModLoadError::InternalError;
        }
        add_hook(definition->second, mod_index, code.find_function(hook.function_index));
    }

    for (std::size_t i = 0; i < program.sections.size(); ++i) {
        // A section with no recorded load address uses the RAM address given in the program.
        code.set_section_address(i, i < mod.section_load_addresses.size() ? mod.section_load_addresses[i]
                                                                          : program.sections[i].ram_address);
    }

    // Replacements come last, reached only when every import, callback and hook above succeeded.
    return apply_replacements(mod, patched, detail);
}

} // namespace drummet
