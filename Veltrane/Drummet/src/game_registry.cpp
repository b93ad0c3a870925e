// The games the program registered and the folder the runtime keeps its files in.

#include "game_registry_private.h"

#include "drummet/mods.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace drummet {

namespace {
struct Registry {
    std::filesystem::path app_data_dir;
    std::mutex mutex;
    std::unordered_map<std::string, GameEntry> games;
};
Registry registry;
} // namespace

void register_app_data_dir(const std::filesystem::path& path) { registry.app_data_dir = path; }

const std::filesystem::path& get_app_data_dir() { return registry.app_data_dir; }

bool register_game(const GameEntry& entry) {
    {
        std::lock_guard lock(registry.mutex);
        registry.games.try_emplace(entry.game_id, entry);
    }
    if (!entry.mod_game_id.empty()) {
        std::lock_guard lock(game_side_mutex());
        mod_manager().register_game_id(entry.mod_game_id);
    }
    return true;
}

// Lookups come after registration has ended (from the start thread and guest
// threads), so they take no lock.
const GameEntry* find_registered_game(const std::string& game_id) {
    auto found = registry.games.find(game_id);
    return found == registry.games.end() ? nullptr : &found->second;
}

void for_each_registered_game(const std::function<void(const GameEntry&)>& visit) {
    std::vector<const GameEntry*> games;
    {
        std::lock_guard lock(registry.mutex);
        games.reserve(registry.games.size());
        for (const auto& entry : registry.games) games.push_back(&entry.second);
    }
    for (const GameEntry* game : games) visit(*game);
}

} // namespace drummet
