// Stand-ins for the mod system's modules that do not exist yet: the mod list
// and enabled state, configuration storage and its save thread, loading mods
// for a game, and the mod API's exports. Each keeps the real interface and
// does the least that lets opened mods sit in the ModManager unused.

#include "drummet/mods.h"

#include "../mod_config_private.h"

namespace drummet {

// Mod list and enabled state. Clearing is already complete; applying the
// saved list only makes the load positions match the opening order, and
// enables nothing.
void ModManager::clear_mods() {
    std::lock_guard lock(manager_mutex);
    mod_index_by_id.clear();
    opened_ids.clear();
    mod_records.clear();
    load_order.clear();
    load_positions.clear();
    enabled_ids.clear();
    dependency_enabled_ids.clear();
}

void ModManager::load_mod_list() {
    load_positions.assign(load_order.size(), ~std::uint64_t{0});
    for (std::uint64_t position = 0; position < load_order.size(); ++position) {
        load_positions[load_order[position]] = position;
    }
}

// Configuration storage: no file is read, so every option keeps its default;
// the save thread takes requests and writes nothing until it is told to end.
bool read_mod_config(const std::filesystem::path&, const std::string&, ConfigStorage&, const ConfigSchema&) {
    return false;
}

void mod_config_save_thread(ModManager& manager) {
    ModConfigQueueRequest request;
    do {
        manager.config_save_queue.wait_dequeue(request);
    } while (!std::holds_alternative<ModConfigQueueEnd>(request));
}

// Loading: no mod is enabled, so nothing is placed in guest memory.
std::vector<ModLoadFailure> ModManager::load_enabled_mods(const GameEntry&, std::uint8_t*, std::uint32_t,
                                                          std::uint32_t& ram_used) {
    ram_used = 0;
    return {};
}

// The mod API: no code mod can load yet, so nothing imports these.
void register_config_exports() {}
void register_hook_exports() {}

} // namespace drummet
