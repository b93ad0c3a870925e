/*
 * Loads the configuration from the user configuration path and saves it back there. Loading always
 * runs validate, even after a failed read. When the file cannot be read, loading copies it to a
 * .bak file beside it, keeping the bytes that a later save would overwrite. Saving makes sure the
 * folder exists and then replaces the file whole.
 */
#include "app/user_configuration_file.h"

#include "app/settings_file.h"

#include <cstdio>
#include <fstream>
#include <system_error>

namespace Plix {

namespace {

std::filesystem::path withSuffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path result = path;
    result += suffix;
    return result;
}

void keepUnreadableFile(const std::filesystem::path& path) {
    const std::filesystem::path backup = withSuffix(path, ".bak");
    std::error_code error;
    // overwrite_existing replaces any older backup; a failed copy is only logged.
    std::filesystem::copy_file(path, backup, std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        std::fprintf(stderr, "Unable to keep a copy of \"%s\" as \"%s\": %s\n", path.c_str(), backup.c_str(),
                     error.message().c_str());
    }
}

} // namespace

bool loadUserConfiguration(UserConfiguration& configuration, const ApplicationPaths& paths) {
    if (paths.isEmpty()) return false;
    std::ifstream file(paths.userConfigPath, std::ios::binary);
    // A missing or unopenable file returns false, leaves the configuration untouched and makes no
    // backup.
    if (!file.is_open()) return false;
    const bool loaded = configuration.load(file);
    configuration.validate();
    if (!loaded) {
        // The stream is closed before the file is copied.
        file.close();
        keepUnreadableFile(paths.userConfigPath);
    }
    return loaded;
}

bool saveUserConfiguration(const UserConfiguration& configuration, const ApplicationPaths& paths) {
    if (paths.isEmpty() || !ensureDirectory(paths)) return false;
    // replaceFileWhole writes to a side file and renames it, so a failed save leaves the old file
    // in place.
    return replaceFileWhole(paths.userConfigPath, [&](std::ostream& file) { return configuration.save(file); });
}

} // namespace Plix
