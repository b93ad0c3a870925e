#pragma once
// What the runtime's start asks of the mod system.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace drummet {

struct GameEntry;

// Result of loading one mod; 0 is success.
enum class ModLoadError : std::uint32_t {
    Good = 0,
};

std::string mod_load_error_to_string(ModLoadError error);

// A copy of one mod's public data.
struct ModSummary {
    std::string mod_id;
    std::string display_name;
};

struct ModLoadErrorDetails {
    std::string mod_id;
    ModLoadError error = ModLoadError::Good;
    std::string detail;
};

// The mod system's single context. Every call from the runtime holds
// mod_lock() (see runtime.h).
class ModManager {
public:
    void register_game_id(const std::string& mod_game_id);
    // Loads the enabled mods of the running game into guest memory from
    // `ram_start` on; an empty result means success.
    std::vector<ModLoadErrorDetails> load_enabled_mods(const GameEntry& game, std::uint8_t* rdram,
                                                       std::uint32_t ram_start, std::uint32_t& ram_used);
    std::optional<ModSummary> get_mod_details(const std::string& mod_id) const;

private:
    std::vector<std::string> game_ids_;
};

// Creates "mods" and "mod_config" in the data folder.
void init_mod_folders();
// Opens every mod found and applies the saved mod list; takes mod_lock().
void scan_mods_folder();
void register_config_exports();
void register_hook_exports();

} // namespace drummet
