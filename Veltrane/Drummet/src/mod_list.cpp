// The enabled mods and their load order, applied from "mods.json" after
// every scan and changed one mod at a time.

#include "drummet/mod_storage.h"
#include "drummet/mods.h"

#include <algorithm>
#include <numeric>

namespace drummet {

namespace {

void run_enable_callbacks(ModManager& manager, ModRecord& record) {
    for (std::uint64_t type : record.held_content_types) {
        if (auto callback = manager.content_types[type].on_enabled) callback(manager, record);
    }
}

void run_disable_callbacks(ModManager& manager, ModRecord& record) {
    for (std::uint64_t type : record.held_content_types) {
        if (auto callback = manager.content_types[type].on_disabled) callback(manager, record);
    }
}

ModRecord* opened_mod(ModManager& manager, const std::string& mod_id) {
    const auto found = manager.mod_index_by_id.find(mod_id);
    return found == manager.mod_index_by_id.end() ? nullptr : &manager.mod_records[found->second];
}

// Adds to `required` every mod that `mod_id` requires, directly or through
// other required mods, calling `added` with each id newly added. Ids already
// in the set are not walked again, which also ends dependency cycles.
template <typename Added>
void add_required(ModManager& manager, const std::string& mod_id, std::unordered_set<std::string>& required,
                  Added added) {
    std::vector<std::string> stack{mod_id};
    while (!stack.empty()) {
        const std::string id = std::move(stack.back());
        stack.pop_back();
        const ModRecord* record = opened_mod(manager, id);
        if (record == nullptr) continue;
        for (const ManifestDependency& dependency : record->manifest.dependencies) {
            if (dependency.optional || !required.insert(dependency.mod_id).second) continue;
            stack.push_back(dependency.mod_id);
            added(dependency.mod_id);
        }
    }
}

} // namespace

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
    std::unordered_set<std::string> listed_enabled;
    std::vector<std::string> listed_order;
    read_mod_list(mod_list_path, listed_enabled, listed_order);

    std::vector<std::string> to_enable;
    {
        // The save thread reads the order under this lock.
        std::lock_guard lock(manager_mutex);
        const std::uint64_t count = mod_records.size();
        // Unlisted mods keep their opening order ahead of the listed ones;
        // an id listed twice counts at its last position.
        std::vector<std::uint64_t> keys(count);
        std::iota(keys.begin(), keys.end(), std::uint64_t{0});
        std::vector<bool> listed(count, false);
        for (std::uint64_t position = 0; position < listed_order.size(); ++position) {
            const auto found = mod_index_by_id.find(listed_order[position]);
            if (found == mod_index_by_id.end()) continue;
            keys[found->second] = count + position;
            listed[found->second] = true;
        }
        load_order.resize(count);
        std::iota(load_order.begin(), load_order.end(), std::uint64_t{0});
        std::sort(load_order.begin(), load_order.end(),
                  [&](std::uint64_t a, std::uint64_t b) { return keys[a] < keys[b]; });
        load_positions.assign(count, ~std::uint64_t{0});
        for (std::uint64_t position = 0; position < count; ++position)
            load_positions[load_order[position]] = position;

        // A mod missing from the saved order is new since the list was
        // written: its manifest decides. A listed one stays as it was saved.
        for (std::uint64_t index = 0; index < count; ++index) {
            const ModManifest& manifest = mod_records[index].manifest;
            if (listed_enabled.contains(manifest.id) || (!listed[index] && manifest.enabled_by_default)) {
                to_enable.push_back(manifest.id);
            }
        }
    }
    for (const std::string& id : to_enable)
        enable_mod(id, true, false);
}

void ModManager::enable_mod(const std::string& mod_id, bool enabled, bool request_save) {
    std::lock_guard lock(manager_mutex);
    ModRecord* record = opened_mod(*this, mod_id);
    if (record == nullptr) return;
    const bool game_loaded = loaded_game_index != no_game_index;
    if (game_loaded &&
        (!record->runtime_toggleable || std::find(record->game_indices.begin(), record->game_indices.end(),
                                                  loaded_game_index) == record->game_indices.end())) {
        return;
    }

    if (enabled) {
        if (enabled_ids.insert(mod_id).second) {
            if (game_loaded) run_enable_callbacks(*this, *record);
            add_required(*this, mod_id, dependency_enabled_ids, [&](const std::string& id) {
                if (!game_loaded) return;
                if (ModRecord* required = opened_mod(*this, id)) run_enable_callbacks(*this, *required);
            });
        }
    } else if (enabled_ids.erase(mod_id) != 0) {
        if (game_loaded) run_disable_callbacks(*this, *record);
        std::unordered_set<std::string> still_required;
        for (const std::string& id : enabled_ids)
            add_required(*this, id, still_required, [](const std::string&) {});
        if (game_loaded) {
            for (const std::string& id : dependency_enabled_ids) {
                if (still_required.contains(id)) continue;
                if (ModRecord* dropped = opened_mod(*this, id)) run_disable_callbacks(*this, *dropped);
            }
        }
        dependency_enabled_ids = std::move(still_required);
    }

    // Also when nothing changed: the caller asked for the list to be saved.
    if (request_save) config_save_queue.enqueue(ModConfigQueueSave{});
}

} // namespace drummet
