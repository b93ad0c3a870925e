// Finding mods in the mods folder and opening each one.

#include "drummet/mods.h"

#include "drummet/printable_text.h"
#include "drummet/runtime.h"
#include "mod_config_private.h"
#include "mod_file_handles_private.h"
#include "pellarin/mips_decoder.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace drummet {

namespace fs = std::filesystem;

namespace {

// A thumbnail is a small picture read at every start, and it stays in
// memory for the whole run.
constexpr std::uint64_t thumbnail_size_limit = std::uint64_t{16} << 20;

// Names and details are the user's: a file name may hold a line feed, a
// manifest's version text may be a megabyte long or no UTF-8. Room for a
// path as long as the system allows, and for a detail that names one.
constexpr std::size_t shown_text_size = 8192;

std::string shown(std::string_view text) { return printable_text(text, shown_text_size); }

// Only for a container type that does not require "mod.json".
void fill_default_manifest(ModManifest& manifest, const ModManager& manager) {
    for (const auto& [game_id, index] : manager.accepted_game_ids)
        manifest.game_ids.push_back(game_id);
    manifest.id = manifest.path.stem().string();
    manifest.display_name = manifest.id;
    manifest.authors = {"Unknown"};
    manifest.enabled_by_default = true;
}

} // namespace

std::vector<ModOpenFailure> ModManager::scan_folder(const fs::path& folder) {
    std::vector<ModOpenFailure> failures;
    clear_mods();

    // By path, not in the order the file system lists them: which of two
    // mods with one id opens must not differ between machines.
    std::vector<fs::path> paths;
    std::error_code failed;
    for (fs::directory_iterator entry(folder, failed), end; !failed && entry != end; entry.increment(failed))
        paths.push_back(entry->path());
    std::sort(paths.begin(), paths.end());

    for (const fs::path& path : paths) {
        std::error_code status_failed;
        const fs::file_status status = fs::status(path, status_failed);
        std::vector<std::uint64_t> types;
        bool manifest_required = true;
        const auto container = container_types.find(path.extension().string());
        if (fs::is_regular_file(status) && container != container_types.end()) {
            types = container->second.content_types;
            manifest_required = container->second.manifest_required;
        } else if (!fs::is_directory(status)) {
            std::printf("Skipping non-mod %s\n", shown(path.stem().string() + path.extension().string()).c_str());
            continue;
        }
        std::printf("Opening mod %s\n", shown(path.stem().string()).c_str());
        std::string detail;
        const ModOpenError result = open_mod_from_path(path, detail, types, manifest_required);
        if (result != ModOpenError::Good) failures.push_back({path, result, std::move(detail)});
    }

    for (const auto& [mod_id, image] : in_memory_mods) {
        if (mod_index_by_id.contains(mod_id)) continue;
        std::string detail;
        const ModOpenError result = open_mod_from_memory(image, detail, {}, true);
        if (result != ModOpenError::Good) failures.push_back({mod_id, result, std::move(detail)});
    }
    return failures;
}

ModOpenError ModManager::open_mod_from_path(const fs::path& path, std::string& detail,
                                            const std::vector<std::uint64_t>& content_types, bool manifest_required) {
    ModManifest manifest;
    manifest.path = path;
    detail.clear();

    std::error_code failed;
    const fs::file_status status = fs::status(path, failed);
    if (failed) return ModOpenError::DoesNotExist;
    ModOpenError error = ModOpenError::Good;
    if (fs::is_regular_file(status)) {
        manifest.file_handle = std::make_unique<ZipModFileHandle>(path, error);
    } else if (fs::is_directory(status)) {
        manifest.file_handle = std::make_unique<LooseModFileHandle>(path, error);
    } else {
        return ModOpenError::NotAFileOrFolder;
    }
    if (error != ModOpenError::Good) return error;
    return open_mod(std::move(manifest), detail, content_types, manifest_required);
}

ModOpenError ModManager::open_mod_from_memory(std::span<const std::uint8_t> image, std::string& detail,
                                              const std::vector<std::uint64_t>& content_types, bool manifest_required) {
    ModManifest manifest;
    detail.clear();
    ModOpenError error = ModOpenError::Good;
    manifest.file_handle = std::make_unique<ZipModFileHandle>(image, error);
    if (error != ModOpenError::Good) return ModOpenError::InvalidZip;
    return open_mod(std::move(manifest), detail, content_types, manifest_required);
}

ModOpenError ModManager::open_mod(ModManifest&& manifest, std::string& detail,
                                  const std::vector<std::uint64_t>& probed_types, bool manifest_required) {
    const ModFileHandle& files = *manifest.file_handle;
    bool found = false;
    const ModOpenError read = read_mod_manifest(manifest, found, detail);
    if (read != ModOpenError::Good) return read;
    if (!found) {
        if (manifest_required) return ModOpenError::NoManifest;
        fill_default_manifest(manifest, *this);
    }

    if (const auto opened = opened_ids.find(manifest.id); opened != opened_ids.end()) {
        detail = manifest.id;
        if (!opened->second.empty()) detail += ", already opened from " + opened->second.string();
        return ModOpenError::DuplicateMod;
    }
    // From here on the id is taken, even when a later step refuses the mod.
    opened_ids.emplace(manifest.id, manifest.path);

    std::vector<std::uint64_t> game_indices;
    for (const std::string& game_id : manifest.game_ids) {
        const auto accepted = accepted_game_ids.find(game_id);
        if (accepted == accepted_game_ids.end()) {
            detail = game_id;
            return ModOpenError::WrongGame;
        }
        game_indices.push_back(accepted->second);
    }

    std::vector<std::uint64_t> found_types;
    const auto probe = [&](std::uint64_t type) {
        if (files.file_exists(content_types[type].name)) found_types.push_back(type);
    };
    if (!probed_types.empty()) {
        for (std::uint64_t type : probed_types)
            probe(type);
    } else {
        for (std::uint64_t type = 0; type < content_types.size(); ++type)
            probe(type);
    }

    ConfigStorage storage;
    read_mod_config(config_folder / (manifest.id + ".json"), manifest.id, storage, manifest.config_schema);

    std::vector<std::uint8_t> thumbnail;
    for (const char* name : {"thumb.dds", "thumb.png"}) {
        const ModFileRead read = files.read_file_within(name, thumbnail_size_limit, thumbnail);
        if (read == ModFileRead::read) break;
        if (read != ModFileRead::missing) {
            detail = describe_mod_file_read(read, name, thumbnail_size_limit);
            return ModOpenError::FileError;
        }
    }

    add_opened_mod(std::move(manifest), std::move(storage), std::move(game_indices), std::move(found_types),
                   std::move(thumbnail));
    return ModOpenError::Good;
}

void init_mod_folders() {
    // Before any mod code can be recompiled.
    Pellarin::configure_instruction_decoder();
    const fs::path& data = get_app_data_dir();
    // A data folder the user keeps read-only still runs the game: a mods
    // folder that cannot be made holds no mods to open, and a mod's settings
    // that cannot be stored are told when their save fails.
    for (const char* name : {"mods", "mod_config"}) {
        std::error_code error;
        fs::create_directories(data / name, error);
        if (error) {
            std::fprintf(stderr, "Cannot create the folder %s: %s; going on without it\n", (data / name).c_str(),
                         error.message().c_str());
        }
    }
    mod_manager().set_mod_list_path(data / "mods.json");
    mod_manager().set_config_folder(data / "mod_config");
    std::lock_guard lock(mod_manager().manager_mutex);
    mod_manager().recomp_version = get_project_version();
}

void scan_mods_folder() {
    std::vector<ModOpenFailure> failures;
    {
        std::lock_guard lock(game_side_mutex());
        failures = mod_manager().scan_folder(get_app_data_dir() / "mods");
    }
    for (const ModOpenFailure& failure : failures) {
        std::printf("Error opening mod %s: %s (%s)\n", shown(failure.path.string()).c_str(),
                    mod_open_error_to_string(failure.error).c_str(), shown(failure.detail).c_str());
    }
    mod_manager().load_mod_list();
}

} // namespace drummet
