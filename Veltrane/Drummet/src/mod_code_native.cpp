// Code mods built ahead of time into native libraries.

#include "drummet/mod_code.h"

#include "drummet/file_names.h"
#include "drummet/mod_hooks.h"
#include "drummet/mods.h"
#include "drummet/sections.h"

#include <algorithm>
#include <cstdio>

namespace drummet {

namespace {

// The suffix added to every library name from a manifest, and the one offline_library_path swaps
// in. For example, a container "x.zip" gets the library "x.so" beside it.
constexpr const char* library_extension = ".so";

// A folder mod keeps its libraries inside its folder, so that two mods may
// ship libraries of the same name; a container's lie beside it.
std::filesystem::path native_library_folder(const std::filesystem::path& mod_path) {
    // is_directory reports a failure through `failed` instead of throwing. A path that cannot be
    // examined counts as not a folder, so its parent folder is used.
    std::error_code failed;
    if (std::filesystem::is_directory(mod_path, failed)) return mod_path;
    return mod_path.parent_path();
}

// The name of the library before `entry` in the manifest that lists `name`;
// empty when only `entry` itself lists it (twice).
std::string library_exporting(const ModManifest& manifest, const NativeLibraryEntry& entry, const std::string& name) {
    // The search stops at `entry`'s own address, so only earlier entries are checked. A name that
    // `entry` lists twice therefore finds no earlier library, and the caller reports just the
    // name.
    for (const NativeLibraryEntry& earlier : manifest.native_libraries) {
        if (&earlier == &entry) break;
        if (std::find(earlier.exports.begin(), earlier.exports.end(), name) != earlier.exports.end())
            return earlier.name;
    }
    // An empty result tells the caller that no earlier library holds the name.
    return {};
}

} // namespace

// Aggregate initialization fills the fields in order, so this order must follow
// RuntimeEntryTable's declaration. The section addresses go in as a pointer into
// get_section_addresses' storage.
RuntimeEntryTable make_runtime_entry_table(std::uint32_t base_event_index) {
    return {base_event_index,      &recomp_trigger_event,  &get_function, &cop0_status_write,
            &cop0_status_read,     &switch_error,          &do_break,     get_section_addresses().data(),
            &find_loaded_function, &report_unresolved_call};
}

// Both numbers are printed in hex. For example, section 26 at offset 64 gives "section: 1a func
// offset: 0x40". The longest result is far below the 64-byte buffer.
std::string missing_reference_detail(std::uint16_t section_index, std::uint32_t offset) {
    char text[64];
    std::snprintf(text, sizeof text, "section: %x func offset: 0x%x", section_index, offset);
    return text;
}

// Only the last extension is replaced: "mods/a.b.zip" becomes "mods/a.b.so", and a name with no
// extension just gains ".so".
std::filesystem::path offline_library_path(const std::filesystem::path& container) {
    std::filesystem::path library = container;
    library.replace_extension(library_extension);
    return library;
}

LoadedNativeLibrary load_native_library(const std::filesystem::path& path, const std::string& mod_id,
                                        const std::string& mod_version) {
    LoadedNativeLibrary loaded;
    // Opening by absolute path keeps the result independent of the working directory.
    loaded.library = platform::DynamicLibrary::open(std::filesystem::absolute(path));
    if (loaded.library.is_open()) {
        // The watch is set up only after a successful open. When the library has no
        // recomp_api_version symbol, api_version keeps LoadedNativeLibrary's default value.
        loaded.fault_watch = NativeLibraryWatch(loaded.library, mod_id, mod_version);
        if (const void* version = loaded.library.symbol("recomp_api_version"); version != nullptr) {
            // The symbol is the address of a 32-bit integer that the library exports, so it is
            // read through a pointer.
            loaded.api_version = *static_cast<const std::int32_t*>(version);
        }
    }
    return loaded;
}

// Only version 1 is accepted. A refused version is shown as unsigned, so -2 reads "4294967294".
CodeModLoadError check_native_api_version(std::int32_t version, std::string& detail) {
    if (version == 1) return CodeModLoadError::Good;
    if (version == -1) return CodeModLoadError::NoSpecifiedApiVersion;
    detail = std::to_string(static_cast<std::uint32_t>(version));
    return CodeModLoadError::UnsupportedApiVersion;
}

CodeModLoadError load_native_libraries(ModRecord& mod, const NativeLibraryEntry& entry, std::string& detail) {
    const std::string file_name = entry.name + library_extension;
    // The name comes from the manifest: only a file in the mod's own folder
    // may be opened, never one a path would lead to.
    if (const std::string problem = file_name_problem(entry.name); !problem.empty()) {
        detail = file_name + " (refused: the library name " + problem + ")";
        return CodeModLoadError::FailedToLoadNativeLibrary;
    }
    // The record is pushed before any check, so a library that failed to open or has a refused
    // version still stays in mod.native_libraries.
    mod.native_libraries.push_back(load_native_library(native_library_folder(mod.manifest.path) / file_name,
                                                       mod.manifest.id, mod.manifest.version.to_string()));
    // back() is taken right after push_back, before any later push could reallocate the vector.
    LoadedNativeLibrary& loaded = mod.native_libraries.back();
    if (!loaded.library.is_open()) {
        detail = file_name;
        return CodeModLoadError::FailedToLoadNativeLibrary;
    }
    std::string version_text;
    if (const CodeModLoadError error = check_native_api_version(loaded.api_version, version_text);
        error != CodeModLoadError::Good) {
        // The version text stays empty for NoSpecifiedApiVersion, so only the file name is
        // reported in that case.
        detail = version_text.empty() ? file_name : file_name + ":" + version_text;
        return error;
    }
    // The exports of all the mod's libraries share one name space: a name
    // given twice would leave which function an import reaches to the order
    // of the manifest's entries.
    for (const std::string& name : entry.exports) {
        // The duplicate check comes before the symbol lookup, so a repeated name is refused even
        // if this library lacks it. Exports added before a failure stay in native_exports.
        if (mod.native_exports.contains(name)) {
            const std::string earlier = library_exporting(mod.manifest, entry, name);
            detail = earlier.empty() ? name : name + " (in " + earlier + library_extension + " and " + file_name + ")";
            return CodeModLoadError::DuplicateExport;
        }
        void* function = loaded.library.symbol(name);
        if (function == nullptr) {
            detail = entry.name + ":" + name;
            return CodeModLoadError::FailedToFindNativeExport;
        }
        // A name reaches the map only after both checks pass, so each name maps to exactly one
        // library's function.
        mod.native_exports.emplace(name, reinterpret_cast<GuestFunction*>(function));
    }
    return CodeModLoadError::Good;
}

// The constructor always finishes, and good_ tells whether the handle can be used. If the open
// fails, every lookup is skipped.
DynamicLibraryCodeHandle::DynamicLibraryCodeHandle(const std::filesystem::path& library_path,
                                                   const Pellarin::RecompProgram& program,
                                                   const RuntimeEntryTable& table, const std::string& mod_id,
                                                   const std::string& mod_version)
    : library_(load_native_library(library_path, mod_id, mod_version)) {
    if (!library_.library.is_open()) {
        good_ = false;
        return;
    }
    // resize value-initializes every slot to null. If the loop stops early, the remaining
    // functions stay null.
    functions_.resize(program.functions.size());
    for (std::size_t i = 0; i < program.functions.size(); ++i) {
        const std::string& name = program.functions[i].name;
        // An unnamed function is found under a name built from its index, so unnamed function 7 is
        // looked up as "mod_func_7".
        void* function = library_.library.symbol(name.empty() ? "mod_func_" + std::to_string(i) : name);
        if (function == nullptr) {
            good_ = false;
            return;
        }
        functions_[i] = reinterpret_cast<GuestFunction*>(function);
    }
    good_ = true;
    // The lambda casts the symbol to out's own pointer type. A missing symbol clears good_, but
    // the remaining lookups still run.
    auto find = [&](const char* name, auto*& out) {
        out = static_cast<std::remove_reference_t<decltype(out)>>(library_.library.symbol(name));
        if (out == nullptr) good_ = false;
    };
    find("imported_funcs", variables_.imported_funcs);
    find("reference_symbol_funcs", variables_.reference_symbol_funcs);
    find("base_event_index", variables_.base_event_index);
    find("recomp_trigger_event", variables_.recomp_trigger_event);
    find("get_function", variables_.get_function);
    find("cop0_status_write", variables_.cop0_status_write);
    find("cop0_status_read", variables_.cop0_status_read);
    find("switch_error", variables_.switch_error);
    find("do_break", variables_.do_break);
    find("reference_section_addresses", variables_.reference_section_addresses);
    find("section_addresses", variables_.section_addresses);
    // Every write below dereferences a looked-up pointer, so the writes happen only when all
    // eleven lookups succeeded.
    if (!good_) return;
    *variables_.base_event_index = table.base_event_index;
    *variables_.recomp_trigger_event = reinterpret_cast<void*>(table.trigger_event);
    *variables_.get_function = reinterpret_cast<void*>(table.get_function);
    *variables_.cop0_status_write = reinterpret_cast<void*>(table.cop0_status_write);
    *variables_.cop0_status_read = reinterpret_cast<void*>(table.cop0_status_read);
    *variables_.switch_error = reinterpret_cast<void*>(table.switch_error);
    *variables_.do_break = reinterpret_cast<void*>(table.do_break);
    *variables_.reference_section_addresses = table.base_section_addresses;
}

// import_index indexes the library's imported_funcs table directly, so the caller must keep it
// within that table.
void DynamicLibraryCodeHandle::bind_import(std::uint64_t import_index, GuestFunction* function) {
    variables_.imported_funcs[import_index] = function;
}

CodeModLoadError DynamicLibraryCodeHandle::fill_reference_symbols(const Pellarin::RecompProgram& program,
                                                                  std::string& detail) {
    // Element k of the library's table serves its k-th reference call, in
    // section order and then relocation order: that order is the contract.
    std::size_t next = 0;
    for (const Pellarin::RecompSection& section : program.sections) {
        for (const Pellarin::RecompReloc& reloc : section.relocations) {
            // Only 26-bit jump relocations marked as references fill a slot. Those aimed at the
            // event or import sections are skipped and do not advance `next`.
            if (reloc.type != Pellarin::reloc_mips_26 || !reloc.reference ||
                reloc.target_section == Pellarin::event_section || reloc.target_section == Pellarin::import_section) {
                continue;
            }
            GuestFunction* function =
                get_section_function(static_cast<std::int16_t>(reloc.target_section), reloc.target_offset);
            // The first target that cannot be resolved stops the fill, and the slots after it are
            // left unwritten.
            if (function == nullptr) {
                detail = missing_reference_detail(reloc.target_section, reloc.target_offset);
                return CodeModLoadError::InvalidReferenceSymbol;
            }
            variables_.reference_symbol_funcs[next++] = function;
        }
    }
    return CodeModLoadError::Good;
}

// This reads back the value the constructor stored from the table, so it needs a good handle.
std::uint32_t DynamicLibraryCodeHandle::first_event_index() const { return *variables_.base_event_index; }

void DynamicLibraryCodeHandle::set_section_address(std::uint64_t section_index, std::uint32_t address) {
    // section_index must fall within the library's section_addresses table.
    variables_.section_addresses[section_index] = address;
}

GuestFunction* DynamicLibraryCodeHandle::find_function(std::uint64_t function_index) const {
    // function_index must be below the program's function count at construction. On a handle whose
    // lookup stopped early, later entries are null.
    return functions_[function_index];
}

} // namespace drummet
