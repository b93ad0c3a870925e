// The mod API: configuration values, versions, paths, save files and
// dependency checks for mod code.

#include "drummet/mod_api.h"

#include "drummet/cartridge.h"
#include "drummet/guest_call.h"
#include "drummet/guest_faults.h"
#include "drummet/guest_heap.h"
#include "drummet/guest_range.h"
#include "drummet/runtime.h"
#include "drummet/mod_storage.h"
#include "drummet/printable_text.h"
#include "drummet/sections.h"
#include "mod_numbers_private.h"

#include <cstdio>

namespace drummet {

namespace {

// Named as the source unit in each GuestCallSite that CV_EXPORT_CALL builds, beside the line and
// the export's name, so a refused guest argument can be traced to the export that checked it.
constexpr const char* source_unit = "Veltrane/Drummet/src/mod_api";

// Major, then minor, then patch; the suffix never counts.
bool version_below(const Version& version, const Version& required) {
    // Example: a loaded 1.4.0 against a required 1.3.9 has equal majors, then minor 4 is not below
    // 3, so it is not below; a loaded 1.3.8 reaches patch and is.
    if (version.major != required.major) return version.major < required.major;
    if (version.minor != required.minor) return version.minor < required.minor;
    return version.patch < required.patch;
}

// Returns the default held in the option's data for its type; an Enum default is an index, not a
// name.
ConfigValue schema_default(const ConfigOption& option) {
    switch (option.type) {
    case ConfigOptionType::Enum:
        return std::get<EnumOption>(option.data).default_index;
    case ConfigOptionType::Number:
        return std::get<NumberOption>(option.data).default_value;
    case ConfigOptionType::String:
        return std::get<StringOption>(option.data).default_value;
    }
    // An option type outside these three gives an empty ConfigValue, the same result
    // config_value_for gives for an undeclared option.
    return {};
}

// A block of the guest heap holding `text` and its NUL, its guest address in
// r2; r2 is 0, and nothing written, when the heap has no block for it.
void return_string(std::uint8_t* rdram, GuestContext* ctx, const std::string& text) {
    // The size rounds up to a multiple of 16 that is always larger than the text, so the NUL
    // always fits: 5 characters ask for 16 bytes, 16 characters ask for 32.
    std::uint8_t* block = guest_heap_alloc(rdram, text.size() / 16 * 16 + 16);
    if (block == nullptr) {
        ctx->r2 = 0;
        return;
    }
    // The host pointer is turned back into the guest address the guest reads the text at, so each
    // later write goes through mem_u8 like any guest store.
    const auto address = static_cast<std::uint32_t>(block - rdram - guest_address_bias);
    for (std::size_t i = 0; i < text.size(); ++i) {
        mem_u8(rdram, sign_extend_32(address + static_cast<std::uint32_t>(i))) = static_cast<std::uint8_t>(text[i]);
    }
    // The guest reads the text up to this NUL; the rounding above keeps it inside the block.
    mem_u8(rdram, sign_extend_32(address + static_cast<std::uint32_t>(text.size()))) = 0;
    // The 32-bit guest address is sign-extended into the 64-bit register, as every address written
    // here is.
    ctx->r2 = sign_extend_32(address);
}

// What the line shows of an option id, which comes from guest memory.
constexpr std::size_t shown_option_id_size = 96;

// A mod asking for an option its schema lacks most likely misspelt it, and
// would read 0 without a word; it may ask every frame, so each (mod, option)
// is told once. Under game_side_mutex().
void tell_undeclared_option(ModManager& manager, std::uint64_t mod_index, const std::string& option_id) {
    // An index without a record names no mod, so nothing is said.
    if (mod_index >= manager.mod_records.size()) return;
    const std::string& mod_id = manager.mod_records[mod_index].manifest.id;
    // emplace fails on a (mod id, option) pair already in the set, which is how a repeat stays
    // silent.
    if (!manager.undeclared_options_told.emplace(mod_id, option_id).second) return;
    // The option id is cut to shown_option_id_size and made printable, since a guest can pass any
    // bytes of any length.
    std::printf("Mod %s: asked for the configuration option \"%s\", which its config_schema does not declare; it "
                "reads as none (0, 0.0 or no string)\n",
                mod_id.c_str(), printable_text(option_id, shown_option_id_size).c_str());
    std::fflush(stdout);
}

// Falls back to the path as given when it cannot be made absolute, and hands the UTF-8 bytes back
// as a std::string for the guest.
std::string absolute_utf8(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    const std::u8string text = (error ? path : absolute).u8string();
    return {text.begin(), text.end()};
}

} // namespace

// mod_index must be below mod_records.size(); this and the next two accessors do no check of their
// own.
std::string ModManager::id_for(std::uint64_t mod_index) const { return mod_records[mod_index].manifest.id; }

std::filesystem::path ModManager::path_for(std::uint64_t mod_index) const {
    return mod_records[mod_index].manifest.path;
}

Version ModManager::version_for(std::uint64_t mod_index) const { return mod_records[mod_index].manifest.version; }

// An out-of-range mod or an undeclared option gives an empty value; a declared option gives its
// stored value held to the schema, else the schema default.
ConfigValue ModManager::config_value_for(std::uint64_t mod_index, const std::string& option_id) const {
    if (mod_index >= mod_records.size()) return {};
    const ModRecord& mod = mod_records[mod_index];
    // config_storage is read only with config_mutex held.
    std::lock_guard lock(config_mutex);
    const ConfigSchema& schema = mod.manifest.config_schema;
    const auto option = schema.option_indices.find(option_id);
    // Whatever may be stored under it, an option the schema lacks has no
    // type to read a value as.
    if (option == schema.option_indices.end()) return {};
    const auto stored = mod.config_storage.find(option_id);
    // Nothing stored: the schema's own default is returned as it is, with no range check.
    if (stored == mod.config_storage.end()) return schema_default(schema.options[option->second]);
    // The configuration file's reader has brought what it read into range;
    // a value stored by any other way is held to the schema here.
    ConfigValue value = stored->second;
    bring_into_range(schema.options[option->second], value);
    return value;
}

// False for an out-of-range mod index rather than indexing past the records.
bool ModManager::declares_option(std::uint64_t mod_index, const std::string& option_id) const {
    return mod_index < mod_records.size() &&
           mod_records[mod_index].manifest.config_schema.option_indices.contains(option_id);
}

// Checks run in order: not declared, then not loaded, then too old, then met. Example: requires
// 2.1.0 and the loaded mod is 2.0.5, so WrongVersion. mod_index is not bounds-checked.
std::uint32_t ModManager::dependency_status_for(std::uint64_t mod_index, const std::string& dependency_id) const {
    const ModManifest& manifest = mod_records[mod_index].manifest;
    const auto declared = manifest.dependency_indices.find(dependency_id);
    if (declared == manifest.dependency_indices.end()) return static_cast<std::uint32_t>(DependencyStatus::NotDeclared);
    const auto loaded = loaded_mod_index.find(dependency_id);
    if (loaded == loaded_mod_index.end()) return static_cast<std::uint32_t>(DependencyStatus::NotLoaded);
    const Version& required = manifest.dependencies[declared->second].version;
    if (version_below(mod_records[loaded->second].manifest.version, required)) {
        return static_cast<std::uint32_t>(DependencyStatus::WrongVersion);
    }
    return static_cast<std::uint32_t>(DependencyStatus::Met);
}

std::filesystem::path mods_folder_path() { return get_app_data_dir() / "mods"; }

// Each wrapper below holds game_side_mutex() for the length of its one ModManager call.
std::string mod_display_name_for(std::uint64_t mod_index) {
    std::lock_guard lock(game_side_mutex());
    return mod_manager().display_name_for(mod_index);
}

std::filesystem::path mod_path_for(std::uint64_t mod_index) {
    std::lock_guard lock(game_side_mutex());
    return mod_manager().path_for(mod_index);
}

std::pair<std::string, std::string> mod_import_names_for(std::uint64_t mod_index, std::uint64_t import_index) {
    std::lock_guard lock(game_side_mutex());
    return mod_manager().import_names_for(mod_index, import_index);
}

DependencyStatus dependency_status_for(std::uint64_t mod_index, const std::string& dependency_id) {
    std::lock_guard lock(game_side_mutex());
    return static_cast<DependencyStatus>(mod_manager().dependency_status_for(mod_index, dependency_id));
}

ConfigValue mod_config_value_for(std::uint64_t mod_index, const std::string& option_id) {
    std::lock_guard lock(game_side_mutex());
    ModManager& manager = mod_manager();
    // The lock above is the one tell_undeclared_option needs; the value is still read, so an
    // undeclared option returns empty after the warning.
    if (!manager.declares_option(mod_index, option_id)) tell_undeclared_option(manager, mod_index, option_id);
    return manager.config_value_for(mod_index, option_id);
}

Version mod_version_for(std::uint64_t mod_index) {
    std::lock_guard lock(game_side_mutex());
    return mod_manager().version_for(mod_index);
}

std::string mod_id_for(std::uint64_t mod_index) {
    std::lock_guard lock(game_side_mutex());
    return mod_manager().id_for(mod_index);
}

// Reads the NUL-terminated guest text whose address is in r4.
std::string guest_string_from_r4(std::uint8_t* rdram, const GuestContext* ctx, const GuestCallSite& call,
                                 const char* what) {
    std::string text;
    const auto start = static_cast<std::uint32_t>(ctx->r4);
    // Only the first byte is checked against the call; the loop stops at the first address
    // guest_range_fits refuses, so text running to the end of guest memory is cut there.
    check_call_range(call, what, start, 1);
    for (std::uint32_t address = start; guest_range_fits(address, 1); ++address) {
        const std::uint8_t byte = mem_u8(rdram, sign_extend_32(address));
        if (byte == 0) break;
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

// Mod-aware exports are the ones taking a mod_index; the three base exports need no mod.
void register_config_exports() {
    register_mod_aware_export("recomp_get_config_u32", recomp_get_config_u32);
    register_mod_aware_export("recomp_get_config_double", recomp_get_config_double);
    register_mod_aware_export("recomp_get_config_string", recomp_get_config_string);
    register_base_export("recomp_free_config_string", recomp_free_config_string);
    register_mod_aware_export("recomp_get_mod_version", recomp_get_mod_version);
    register_mod_aware_export("recomp_change_save_file", recomp_change_save_file);
    register_base_export("recomp_get_save_file_path", recomp_get_save_file_path);
    register_base_export("recomp_get_mod_folder_path", recomp_get_mod_folder_path);
    register_mod_aware_export("recomp_get_mod_file_path", recomp_get_mod_file_path);
    register_mod_aware_export("recomp_is_dependency_met", recomp_is_dependency_met);
}

} // namespace drummet

using namespace drummet;

// Where an export checks what it was handed, and the call of the mod's code
// it was handed it by, known from where the export returns to: a macro, so
// that the address is the export's own.
#define CV_EXPORT_CALL(function)                                                                                       \
    GuestCallSite { {source_unit, __LINE__, function}, __builtin_return_address(0) }

// A number is saturated into 32 bits and an enum gives its index; a string or empty value reads as
// 0.
void recomp_get_config_u32(std::uint8_t* rdram, GuestContext* ctx, std::size_t mod_index) {
    const ConfigValue value = mod_config_value_for(
        mod_index, guest_string_from_r4(rdram, ctx, CV_EXPORT_CALL("recomp_get_config_u32"), "Option id"));
    std::int32_t result = 0;
    if (const double* number = std::get_if<double>(&value)) {
        result = saturate_to_i32(*number);
    } else if (const std::uint32_t* index = std::get_if<std::uint32_t>(&value)) {
        result = static_cast<std::int32_t>(*index);
    }
    return_s32(ctx, result);
}

// An enum index converts to double exactly; a string or empty value reads as 0.0.
void recomp_get_config_double(std::uint8_t* rdram, GuestContext* ctx, std::size_t mod_index) {
    const ConfigValue value = mod_config_value_for(
        mod_index, guest_string_from_r4(rdram, ctx, CV_EXPORT_CALL("recomp_get_config_double"), "Option id"));
    double result = 0.0;
    if (const double* number = std::get_if<double>(&value)) {
        result = *number;
    } else if (const std::uint32_t* index = std::get_if<std::uint32_t>(&value)) {
        result = *index;
    }
    ctx->f0.f64 = result;
}

// The string is copied into a guest heap block that the mod hands back through
// recomp_free_config_string; anything but a string, or a full heap, leaves r2 at 0.
void recomp_get_config_string(std::uint8_t* rdram, GuestContext* ctx, std::size_t mod_index) {
    const ConfigValue value = mod_config_value_for(
        mod_index, guest_string_from_r4(rdram, ctx, CV_EXPORT_CALL("recomp_get_config_string"), "Option id"));
    if (const std::string* text = std::get_if<std::string>(&value)) {
        return_string(rdram, ctx, *text);
    } else {
        ctx->r2 = 0;
    }
}

// A null address frees nothing; otherwise the block is freed with this call site, so a bad pointer
// can be reported against the mod's call.
void recomp_free_config_string(std::uint8_t* rdram, GuestContext* ctx) {
    const auto address = static_cast<std::uint32_t>(ctx->r4);
    if (address == 0) return;
    const GuestCallSite call = CV_EXPORT_CALL("recomp_free_config_string");
    guest_heap_free(rdram, guest_host_address(rdram, address), &call);
}

// r4, r5 and r6 each hold the address of one 32-bit word, for major, minor and patch.
void recomp_get_mod_version(std::uint8_t* rdram, GuestContext* ctx, std::size_t mod_index) {
    const GuestCallSite call = CV_EXPORT_CALL("recomp_get_mod_version");
    const gpr targets[3] = {ctx->r4, ctx->r5, ctx->r6};
    // All three before the first is written: a refused call changes nothing.
    for (const gpr target : targets) {
        const auto address = static_cast<std::uint32_t>(target);
        check_call_range(call, "Version word", address, 4);
        check_call_alignment(call, "Version word", address, 4);
    }
    // The version is read only after every target passed.
    const Version version = mod_version_for(mod_index);
    const std::uint32_t words[3] = {version.major, version.minor, version.patch};
    for (int i = 0; i < 3; ++i)
        mem_u32(rdram, sign_extend_32(static_cast<std::uint32_t>(targets[i]))) = words[i];
}

// The save file is switched under the calling mod's id together with the name it passed.
void recomp_change_save_file(std::uint8_t* rdram, GuestContext* ctx, std::size_t mod_index) {
    const std::string name = guest_string_from_r4(rdram, ctx, CV_EXPORT_CALL("recomp_change_save_file"), "Save name");
    switch_save_file(mod_id_for(mod_index), name);
}

// Like the other path exports, it returns a guest heap string in r2, or 0 when the heap is full.
void recomp_get_save_file_path(std::uint8_t* rdram, GuestContext* ctx) {
    return_string(rdram, ctx, absolute_utf8(get_save_file_path()));
}

void recomp_get_mod_folder_path(std::uint8_t* rdram, GuestContext* ctx) {
    return_string(rdram, ctx, absolute_utf8(mods_folder_path()));
}

// The mod's own file or folder path from its manifest, made absolute.
void recomp_get_mod_file_path(std::uint8_t* rdram, GuestContext* ctx, std::size_t mod_index) {
    return_string(rdram, ctx, absolute_utf8(mod_path_for(mod_index)));
}

// The DependencyStatus value goes back as a plain 32-bit number.
void recomp_is_dependency_met(std::uint8_t* rdram, GuestContext* ctx, std::size_t mod_index) {
    const std::string id =
        guest_string_from_r4(rdram, ctx, CV_EXPORT_CALL("recomp_is_dependency_met"), "Dependency id");
    return_u32(ctx, static_cast<std::uint32_t>(dependency_status_for(mod_index, id)));
}
