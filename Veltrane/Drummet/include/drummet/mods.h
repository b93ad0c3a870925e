#pragma once
// The mod system: its one ModManager, the mods it has opened, and the
// services the runtime calls at registration, start-up and game start.
//
// Locks, always taken in this order: game_side_mutex() by every entry from
// the game side (registration, the scan, loading, the mod API);
// ModManager::manager_mutex while mods are added, cleared or enabled;
// ModManager::config_mutex around stored option values.

#include "drummet/mod_code_handle.h"
#include "drummet/mod_errors.h"
#include "drummet/mod_manifest.h"
#include "drummet/sections.h"
#include "drummet/version.h"
#include "pellarin/jit_memory.h"
#include "pellarin/recomp_program.h"
#include "pellarin/shim_function.h"

// The semaphore header relies on macros of the queue headers that include it.
#include <concurrentqueue/blockingconcurrentqueue.h>

#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace drummet {

struct GameEntry;
struct ModManager;
struct ModRecord;

// One stored option value: none, an Enum entry's index, a Number, a String.
using ConfigValue = std::variant<std::monostate, std::uint32_t, double, std::string>;
// Option id -> value, for one mod.
using ConfigStorage = std::unordered_map<std::string, ConfigValue>;

// Requests for the configuration-save thread.
struct ModConfigQueueSaveMod {
    std::string mod_id; // write this mod's configuration file
};
struct ModConfigQueueSave {}; // write the mod list
struct ModConfigQueueEnd {};  // end the thread
using ModConfigQueueRequest = std::variant<ModConfigQueueSaveMod, ModConfigQueueSave, ModConfigQueueEnd>;

// A kind of content a mod may hold, marked by a file at the mod's root.
struct ModContentType {
    std::string name;
    bool allow_runtime_toggle = false; // a mod holding it may change state while a game runs
    void (*on_enabled)(ModManager&, ModRecord&) = nullptr;
    void (*on_disabled)(ModManager&, ModRecord&) = nullptr;
};

struct ModContainerType {
    std::vector<std::uint64_t> content_types; // probed in such a container; empty: all
    bool manifest_required = true;            // false: a container without "mod.json" gets a default manifest
};

// One opened mod. Movable, not copyable; destroying it closes its files.
struct ModRecord {
    ModManifest manifest;
    ConfigStorage config_storage;
    std::vector<std::uint32_t> section_load_addresses;
    std::vector<std::uint64_t> held_content_types; // in the order they were probed
    std::vector<std::uint8_t> thumbnail;           // "thumb.dds", else "thumb.png", else empty
    std::unordered_map<std::string, std::uint64_t> export_indices;
    std::unordered_map<std::string, std::uint64_t> event_indices;
    std::vector<std::uint64_t> game_indices; // one per game id of the manifest
    bool runtime_toggleable = true;
    // Code mods only: the program read from the symbol file, its host code,
    // the libraries the manifest lists (kept open, also those that failed
    // their check) and the exports found in them.
    Pellarin::RecompProgram program;
    // Every function's name as cvmod saw it (mod_names.txt), by function
    // index, for reports; empty when the mod brings none. Not the program's
    // function names: those are the exported names, which link mods.
    std::vector<std::string> function_names;
    std::unique_ptr<ModCodeHandle> code_handle;
    std::vector<LoadedNativeLibrary> native_libraries;
    std::unordered_map<std::string, GuestFunction*> native_exports;
};

// Where a hook attaches: a base function's entry, or its return point.
struct HookDefinitionKey {
    std::uint32_t section_rom = 0;
    std::uint32_t function_vram = 0;
    bool at_return = false;
    auto operator<=>(const HookDefinitionKey&) const = default;
};

// The entry bytes of a replaced base function, kept to be written back at
// unload, and the mod that replaced it.
struct RedirectRecord {
    std::array<std::uint8_t, 16> original_bytes{};
    std::string mod_id;
};

// One hooked point of a base function, as mod loading lists them for
// regeneration: ascending by section ROM address, then function address.
struct BaseHook {
    std::uint32_t section_rom = 0;
    std::uint32_t function_vram = 0;
    bool at_return = false;
    std::uint64_t hook_slot = 0;
    std::vector<std::string> mod_ids; // the mods that asked for the hook, in load order: named in its failures
};

// A copy of one mod's public data.
struct ModSummary {
    std::string id;
    std::string display_name;
    std::string description;
    std::string short_description;
    Version version;
    std::vector<std::string> authors;
    std::vector<ManifestDependency> dependencies;
    bool runtime_toggleable = false;
    bool enabled_by_default = false;
};

// One mod the scan could not open: its path (a held mod's id), why, and what.
struct ModOpenFailure {
    std::filesystem::path path;
    ModOpenError error = ModOpenError::Good;
    std::string detail;
};

inline constexpr std::uint64_t no_game_index = ~std::uint64_t{0};

// All state of the mod system. Exactly one lives in a process (mod_manager());
// tests may make their own. Construction starts the configuration-save
// thread (throwing std::system_error when it cannot) and destruction ends it.
struct ModManager {
    ModManager();
    ~ModManager();
    ModManager(const ModManager&) = delete;
    ModManager& operator=(const ModManager&) = delete;

    // Registers "." + `extension` as a container file type. False, changing
    // nothing, for an extension holding a dot, one already registered, or a
    // content-type index that is not registered.
    bool register_container_type(const std::string& extension, const std::vector<std::uint64_t>& content_types,
                                 bool manifest_required);
    // Adds a game id that mods may declare; its game index is the number of
    // ids registered before it. A second registration keeps the first index.
    void register_game_id(const std::string& mod_game_id);
    void set_mod_list_path(const std::filesystem::path& path);
    void set_config_folder(const std::filesystem::path& folder);
    // Nothing when no opened mod has this id. The caller holds game_side_mutex().
    std::optional<ModSummary> get_mod_details(const std::string& mod_id) const;
    // The mod's position in the load order; `mod_index` must name an opened mod.
    std::uint64_t get_load_position(std::uint64_t mod_index) const { return load_positions[mod_index]; }

    // Forgets every opened mod, then opens each container and folder directly
    // in `folder` and each held image, printing "Opening mod" and "Skipping
    // non-mod" lines. Returns the failures in the order they happened.
    std::vector<ModOpenFailure> scan_folder(const std::filesystem::path& folder);
    // Opens the container file or mod folder at `path`. `content_types` empty
    // probes every registered content type.
    ModOpenError open_mod_from_path(const std::filesystem::path& path, std::string& detail,
                                    const std::vector<std::uint64_t>& content_types, bool manifest_required);
    // Opens a zip container held in memory; the bytes must outlive the mod.
    ModOpenError open_mod_from_memory(std::span<const std::uint8_t> image, std::string& detail,
                                      const std::vector<std::uint64_t>& content_types, bool manifest_required);
    // Reads the manifest through the manifest's file handle and adds the mod.
    ModOpenError open_mod(ModManifest&& manifest, std::string& detail, const std::vector<std::uint64_t>& content_types,
                          bool manifest_required);
    void add_opened_mod(ModManifest&& manifest, ConfigStorage&& storage, std::vector<std::uint64_t>&& game_indices,
                        std::vector<std::uint64_t>&& found_content_types, std::vector<std::uint8_t>&& thumbnail);

    // Applies "mods.json" to the opened mods: the load order (mods missing
    // from the saved order first, in opening order, then the listed ones) and
    // the enabled mods (the saved ones, and new mods whose manifest enables
    // them by default). Called after each scan, without game_side_mutex().
    void load_mod_list();
    // Enables or disables the opened mod `mod_id`; enabling also enables the
    // mods it requires (not the optional ones), disabling drops those that no
    // enabled mod requires any more. While mods are loaded for a game only a
    // runtime-toggleable mod of that game changes, running the content types'
    // callbacks; any other call changes nothing. When the change is allowed
    // and `request_save` is set, posts ModConfigQueueSave, also when the
    // state was already the asked one. Takes manager_mutex.
    void enable_mod(const std::string& mod_id, bool enabled, bool request_save);
    // Forgets every opened mod, the enabled sets and the order.
    void clear_mods();
    // Loads the enabled mods of `game` into guest memory from `ram_start` on
    // and reports the bytes used; an empty result means success.
    std::vector<ModLoadFailure> load_enabled_mods(const GameEntry& game, std::uint8_t* rdram, std::uint32_t ram_start,
                                                  std::uint32_t& ram_used);

    std::vector<ModContentType> content_types; // index = position: 0 "mod_syms.bin", 1 "patch.bps"
    std::unordered_map<std::string, ModContainerType> container_types;             // keyed by "." + extension
    std::unordered_map<std::string, std::uint64_t> accepted_game_ids;              // mod game id -> game index
    std::unordered_map<std::string, std::span<const std::uint8_t>> in_memory_mods; // mod id -> zip image
    std::vector<ModRecord> mod_records;                                            // in opening order
    std::unordered_map<std::string, std::uint64_t> mod_index_by_id;
    std::vector<std::uint64_t> load_order;
    std::vector<std::uint64_t> load_positions; // inverse of load_order
    mutable std::mutex manager_mutex;
    // Ids of the mods opened since the last clear, each with the path it was
    // first opened from (empty for a mod held in memory); written under
    // game_side_mutex() alone.
    std::unordered_map<std::string, std::filesystem::path> opened_ids;
    std::unordered_set<std::string> enabled_ids;
    std::unordered_set<std::string> dependency_enabled_ids;
    std::unordered_map<std::string, std::uint64_t> loaded_mod_index; // the mods of the current load
    std::thread config_save_thread;
    moodycamel::BlockingConcurrentQueue<ModConfigQueueRequest> config_save_queue{192};
    std::filesystem::path mod_list_path;
    std::filesystem::path config_folder;
    mutable std::mutex config_mutex;
    // The program's own version, written into every configuration file. A
    // copy taken at start-up: the save thread's last writes happen during
    // exit-time destruction, when the runtime's own record may be gone.
    Version recomp_version;
    std::vector<std::uint64_t> code_mod_list; // mods of the current load that hold code, in selection order
    std::uint64_t rom_patch_content_type = 0;
    std::uint64_t loaded_game_index = no_game_index;
    std::uint64_t event_counter = 0; // global events known so far in the current load

    // --- Steps of load_enabled_mods ---------------------------------------
    // Checks the mod against the program's version and runs its content
    // types' on_enabled callbacks; MinimumRecompVersionNotMet names the
    // required version in `detail`.
    ModLoadError start_mod_load(ModRecord& mod, std::string& detail);
    // The mod's required dependencies that are not loaded, or loaded at a
    // lower version, each with its detail text.
    void check_dependencies(ModRecord& mod, std::vector<std::pair<ModLoadError, std::string>>& problems);
    // Reads the mod's symbol file, lays its sections out in guest memory from
    // `base_address` on, applies its word relocations and records its
    // exports, events and hook definitions. Guest memory is not written
    // unless everything fits. On failure `detail` says what was refused, or
    // stays empty when the code's message says it all.
    CodeModLoadError load_mod_code(std::uint8_t* rdram,
                                   const std::unordered_map<std::uint32_t, std::uint16_t>& base_sections,
                                   ModRecord& mod, std::uint32_t base_address, bool hooks_available,
                                   std::uint32_t& used_size, std::string& detail);

    // --- Code of the current load -----------------------------------------
    // Makes the mod's host code and registers its functions with the
    // runtime. `first_event_index` is the global index of the mod's first event.
    CodeModLoadError create_code_handle(ModRecord& mod, std::uint32_t first_event_index, std::string& detail);
    // Connects the mod's code to the base program, the other mods of the load
    // and the hook and event tables, then applies its replacements.
    CodeModLoadError resolve_code_mod(ModRecord& mod, std::uint64_t mod_index,
                                      const std::unordered_map<GuestFunction*, PatchFunctionIndex>& patched_functions,
                                      std::string& detail);
    // The last step of resolve_code_mod: each replacement of the mod's program
    // redirects its base function to the mod's function.
    CodeModLoadError apply_replacements(ModRecord& mod,
                                        const std::unordered_map<GuestFunction*, PatchFunctionIndex>& patched_functions,
                                        std::string& detail);
    // Regenerates the hooked base functions with their hook slots and
    // redirects them; an empty result means success.
    std::vector<ModLoadFailure>
    apply_base_hooks(const std::vector<BaseHook>& hooks,
                     const std::unordered_map<std::uint32_t, std::uint16_t>& section_rom_map,
                     const std::unordered_map<GuestFunction*, PatchFunctionIndex>& patched_functions,
                     std::span<const std::uint8_t> hook_image);
    // Undoes what loading code did: replaced functions get their entry bytes
    // back, shims go, and the hook and event tables are emptied.
    void unload_mods();

    // Read under game_side_mutex() by the mod API and the unmet-dependency handler.
    std::string display_name_for(std::uint64_t mod_index) const;
    // The dependency id and the function name of one import of the mod.
    std::pair<std::string, std::string> import_names_for(std::uint64_t mod_index, std::uint64_t import_index) const;
    std::string id_for(std::uint64_t mod_index) const;
    std::filesystem::path path_for(std::uint64_t mod_index) const; // its container file or folder
    Version version_for(std::uint64_t mod_index) const;
    // The stored value, else the schema's default; none for an option the
    // mod's schema lacks (whatever is stored under it) or an unknown mod
    // index. Takes config_mutex.
    ConfigValue config_value_for(std::uint64_t mod_index, const std::string& option_id) const;
    // Whether the mod's schema has the option; false for an unknown mod index.
    bool declares_option(std::uint64_t mod_index, const std::string& option_id) const;
    // (mod id, option id) of each option that mod code asked for and its
    // schema lacks, so that each is told once; under game_side_mutex().
    std::set<std::pair<std::string, std::string>> undeclared_options_told;
    // A DependencyStatus of the mod API: 0 met, 1 not declared, 2 not loaded,
    // 3 loaded at a lower version.
    std::uint32_t dependency_status_for(std::uint64_t mod_index, const std::string& dependency_id) const;

    std::map<HookDefinitionKey, std::uint64_t> hook_definitions; // -> hook slot, in order of first appearance
    std::vector<bool> replacement_hook_slots;                    // hook slots that run inside a mod's replacement
    std::unordered_map<GuestFunction*, RedirectRecord> redirect_table;
    // Entry bytes of regenerated base functions: unload writes them back, so
    // no function is left jumping into released code or emptied hook slots.
    std::vector<std::pair<GuestFunction*, std::array<std::uint8_t, 16>>> regenerated_entries;
    std::vector<Pellarin::ShimFunction> shim_list;
    std::unique_ptr<ModCodeHandle> base_hook_handle;
    std::unique_ptr<ModCodeHandle> patch_hook_handle;
    // Where the live recompiler puts mod code and regenerated base
    // functions: mods unloaded and loaded again reuse its pages.
    Pellarin::JitMemoryPool live_code_memory;

private:
    std::uint64_t register_content_type(ModContentType type);
};

// The on_enabled callback of the code content type: lists a mod of the
// current load in code_mod_list.
void on_code_content_enabled(ModManager& manager, ModRecord& record);

// The process's ModManager, made before main runs and destroyed at exit.
ModManager& mod_manager();
// The lock every entry from the game side holds while it uses mod_manager().
std::mutex& game_side_mutex();

// Start-up, on the main thread, in this order. init_mod_folders creates
// "mods" and "mod_config" in the data folder (a folder it cannot create is
// named in one line on standard error, and start-up goes on without it) and
// gives the manager the paths of "mods.json" and "mod_config".
// scan_mods_folder takes game_side_mutex() itself, opens every mod in "mods",
// prints one "Error opening mod" line per failure and applies the saved mod
// list.
// init_mod_folders also gives the manager the program's version.
void init_mod_folders();
void scan_mods_folder();
// Registers the mod API's exports for code mods.
void register_config_exports();
void register_hook_exports();

} // namespace drummet
