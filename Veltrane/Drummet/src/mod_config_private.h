#pragma once
// The configuration storage's entries that opening mods and the ModManager's
// life call.

#include "drummet/mods.h"

#include <filesystem>
#include <string>

namespace drummet {

// Fills `storage` from the mod's configuration file. True when the file
// belongs to the mod and holds stored values.
bool read_mod_config(const std::filesystem::path& path, const std::string& mod_id, ConfigStorage& storage,
                     const ConfigSchema& schema);

// The body of ModManager::config_save_thread; returns on ModConfigQueueEnd.
void mod_config_save_thread(ModManager& manager);

} // namespace drummet
