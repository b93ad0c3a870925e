// The ModManager's life, its registrations and the records of opened mods.

#include "drummet/mods.h"

#include "mod_config_private.h"

#include <algorithm>
#include <future>
#include <memory>

namespace drummet {

namespace {

// Made during static initialisation, so that registration in main finds it;
// destroyed by exit-time destruction, which ends the save thread.
std::mutex game_side;
const std::unique_ptr<ModManager> the_manager = std::make_unique<ModManager>();

} // namespace

ModManager& mod_manager() { return *the_manager; }
std::mutex& game_side_mutex() { return game_side; }

ModManager::ModManager() {
    register_content_type({"mod_syms.bin", false, on_code_content_enabled, nullptr});
    rom_patch_content_type = register_content_type({"patch.bps", false, nullptr, nullptr});
    register_container_type("zvk", {}, true);
    // The program's manager makes the only thread that runs before main, so
    // the constructor returns only once its thread has started and waits for
    // requests. A process that forks early (a test's forked child) would
    // otherwise copy the thread halfway through its start, where
    // AddressSanitizer's allocator holds a lock that no fork handler
    // releases: the child's first new threads would wait on it for good.
    std::promise<void> started;
    const std::future<void> waiting = started.get_future();
    config_save_thread = std::thread(
        [this](std::promise<void> running) {
            running.set_value();
            mod_config_save_thread(*this);
        },
        std::move(started));
    waiting.wait();
}

ModManager::~ModManager() {
    config_save_queue.enqueue(ModConfigQueueEnd{});
    // A test may have ended the thread itself, with an end request of its own.
    if (config_save_thread.joinable()) config_save_thread.join();
}

std::uint64_t ModManager::register_content_type(ModContentType type) {
    content_types.push_back(std::move(type));
    return content_types.size() - 1;
}

bool ModManager::register_container_type(const std::string& extension, const std::vector<std::uint64_t>& types,
                                         bool manifest_required) {
    if (std::any_of(types.begin(), types.end(), [&](std::uint64_t t) { return t >= content_types.size(); })) {
        return false;
    }
    if (extension.find('.') != std::string::npos) return false;
    return container_types.try_emplace("." + extension, ModContainerType{types, manifest_required}).second;
}

void ModManager::register_game_id(const std::string& mod_game_id) {
    accepted_game_ids.try_emplace(mod_game_id, accepted_game_ids.size());
}

void ModManager::set_mod_list_path(const std::filesystem::path& path) { mod_list_path = path; }

void ModManager::set_config_folder(const std::filesystem::path& folder) { config_folder = folder; }

std::optional<ModSummary> ModManager::get_mod_details(const std::string& mod_id) const {
    const auto found = mod_index_by_id.find(mod_id);
    if (found == mod_index_by_id.end()) return std::nullopt;
    const ModRecord& record = mod_records[found->second];
    const ModManifest& manifest = record.manifest;
    return ModSummary{manifest.id,
                      manifest.display_name,
                      manifest.description,
                      manifest.short_description,
                      manifest.version,
                      manifest.authors,
                      manifest.dependencies,
                      record.runtime_toggleable,
                      manifest.enabled_by_default};
}

void ModManager::add_opened_mod(ModManifest&& manifest, ConfigStorage&& storage,
                                std::vector<std::uint64_t>&& game_indices,
                                std::vector<std::uint64_t>&& found_content_types,
                                std::vector<std::uint8_t>&& thumbnail) {
    std::lock_guard lock(manager_mutex);
    const std::uint64_t index = mod_records.size();
    mod_index_by_id.emplace(manifest.id, index);

    ModRecord record;
    // One content type that may not change while a game runs pins the mod.
    record.runtime_toggleable =
        std::all_of(found_content_types.begin(), found_content_types.end(),
                    [&](std::uint64_t type) { return content_types[type].allow_runtime_toggle; });
    record.manifest = std::move(manifest);
    record.config_storage = std::move(storage);
    record.game_indices = std::move(game_indices);
    record.held_content_types = std::move(found_content_types);
    record.thumbnail = std::move(thumbnail);
    mod_records.push_back(std::move(record));
    load_order.push_back(index);
}

void on_code_content_enabled(ModManager& manager, ModRecord& record) {
    const auto found = manager.loaded_mod_index.find(record.manifest.id);
    if (found != manager.loaded_mod_index.end()) manager.code_mod_list.push_back(found->second);
}

} // namespace drummet
