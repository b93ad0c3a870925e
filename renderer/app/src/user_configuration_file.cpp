#include "app/user_configuration_file.h"

#include "platform/files.h"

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
    if (!file.is_open()) return false;
    const bool loaded = configuration.load(file);
    configuration.validate();
    if (!loaded) {
        file.close();
        keepUnreadableFile(paths.userConfigPath);
    }
    return loaded;
}

bool saveUserConfiguration(const UserConfiguration& configuration, const ApplicationPaths& paths) {
    if (paths.isEmpty() || !ensureDirectory(paths)) return false;
    const std::filesystem::path temporary = withSuffix(paths.userConfigPath, ".tmp");
    bool written = false;
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (file.is_open()) {
            written = configuration.save(file);
            file.close();
            written = written && !file.fail();
        }
    }
    if (written && platform::sync_file(temporary) && platform::replace_file(temporary, paths.userConfigPath)) {
        // The rename itself lasts once the folder's entries are on the disk.
        platform::sync_folder(paths.userPath);
        return true;
    }
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
}

} // namespace Plix
