// The configuration-save thread: the one writer of the mod list and of every
// mod's configuration file.

#include "mod_config_private.h"

#include <chrono>
#include <exception>

namespace drummet {

namespace {

// A burst of changes (a user dragging a slider) becomes one write per file.
constexpr std::chrono::seconds gather_time{1};

struct Pending {
    std::unordered_set<std::string> mod_ids;
    bool mod_list = false;
};

// False for the end request.
bool gather(ModConfigQueueRequest& request, Pending& pending) {
    if (auto* save_mod = std::get_if<ModConfigQueueSaveMod>(&request)) {
        pending.mod_ids.insert(std::move(save_mod->mod_id));
        return true;
    }
    if (std::holds_alternative<ModConfigQueueSave>(request)) {
        pending.mod_list = true;
        return true;
    }
    return false;
}

struct ModCopy {
    ConfigStorage storage;
    ConfigSchema schema;
    Version version;
};

// Copies under the locks, then writes with none held. An id that names no
// opened mod has no schema or version to write: it is dropped.
void write_mod_configs(ModManager& manager, const std::unordered_set<std::string>& mod_ids) {
    std::unordered_map<std::string, ModCopy> copies;
    std::filesystem::path folder;
    Version recomp_version;
    {
        std::lock_guard lock(manager.manager_mutex);
        folder = manager.config_folder;
        recomp_version = manager.recomp_version;
        for (const std::string& id : mod_ids) {
            const auto found = manager.mod_index_by_id.find(id);
            if (found == manager.mod_index_by_id.end()) continue;
            const ModRecord& record = manager.mod_records[found->second];
            std::lock_guard config_lock(manager.config_mutex);
            copies.emplace(id, ModCopy{record.config_storage, record.manifest.config_schema, record.manifest.version});
        }
    }
    for (const auto& [id, copy] : copies) {
        write_mod_config(folder / (id + ".json"), id, copy.version, recomp_version, copy.storage, copy.schema);
    }
}

void write_mod_list_copy(ModManager& manager) {
    std::unordered_set<std::string> enabled;
    std::vector<std::string> order;
    std::filesystem::path path;
    {
        std::lock_guard lock(manager.manager_mutex);
        enabled = manager.enabled_ids;
        order.reserve(manager.load_order.size());
        for (std::uint64_t index : manager.load_order)
            order.push_back(manager.mod_records[index].manifest.id);
        path = manager.mod_list_path;
    }
    write_mod_list(path, enabled, order);
}

void write_pending(ModManager& manager, Pending& pending) {
    // Nothing waits on these writes: a failure (no memory for a copy
    // included) leaves the previous files in place, and the thread goes on.
    try {
        if (!pending.mod_ids.empty()) write_mod_configs(manager, pending.mod_ids);
        if (pending.mod_list) write_mod_list_copy(manager);
    } catch (const std::exception&) {
    }
    pending = {};
}

} // namespace

void mod_config_save_thread(ModManager& manager) {
    bool running = true;
    Pending pending;
    ModConfigQueueRequest request;
    while (running) {
        manager.config_save_queue.wait_dequeue(request);
        running = gather(request, pending);
        while (running && manager.config_save_queue.wait_dequeue_timed(request, gather_time)) {
            running = gather(request, pending);
        }
        // The end request comes from the ModManager's destruction at exit:
        // what was gathered before it is the user's last changes, so it is
        // written before the thread ends.
        write_pending(manager, pending);
    }
}

} // namespace drummet
