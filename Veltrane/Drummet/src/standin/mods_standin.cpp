#include "drummet/mods.h"

namespace drummet {

std::string mod_load_error_to_string(ModLoadError error) {
    if (error == ModLoadError::Good) return "Good";
    return "Unknown mod loading error " + std::to_string(static_cast<std::uint32_t>(error));
}

void ModManager::register_game_id(const std::string& mod_game_id) { game_ids_.push_back(mod_game_id); }

// No mod can be opened yet, so none is enabled and nothing is placed in memory.
std::vector<ModLoadErrorDetails> ModManager::load_enabled_mods(const GameEntry&, std::uint8_t*, std::uint32_t,
                                                               std::uint32_t& ram_used) {
    ram_used = 0;
    return {};
}

std::optional<ModSummary> ModManager::get_mod_details(const std::string&) const { return std::nullopt; }

void init_mod_folders() {}
void scan_mods_folder() {}
void register_config_exports() {}
void register_hook_exports() {}

} // namespace drummet
