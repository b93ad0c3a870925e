/*
 * Finds, and creates when needed, the user folder that holds the configuration and the inspector's
 * layout files. openUserFolder derives the file paths from a folder and keeps them only when the
 * folder is or becomes a directory; otherwise it returns empty paths, which callers treat as
 * having no files.
 */
#include "app/application_paths.h"

#include "platform/folders.h"

#include <cstdio>
#include <system_error>

namespace Plix {

namespace {

bool reportFolderError(const std::filesystem::path& folder, const char* operation, const std::error_code& error) {
    // Always returns false, so callers can return its result directly.
    std::fprintf(stderr, "Unable to use the user folder \"%s\" (%s): %s\n", folder.c_str(), operation,
                 error.message().c_str());
    return false;
}

} // namespace

void ApplicationPaths::setUserPath(const std::filesystem::path& path) {
    userPath = path;
    // An empty path leaves the file paths unset.
    if (path.empty()) return;
    userConfigPath = path / "plix.json";
    imguiPath = path / "plix-imgui.ini";
}

std::filesystem::path getLocalAppDataPath(const ApplicationConfiguration& configuration) {
    const std::filesystem::path folder = platform::local_app_data_folder();
    // An empty platform folder yields an empty path rather than the bare app id.
    if (folder.empty()) return {};
    return folder / configuration.appId;
}

bool ensureDirectory(const ApplicationPaths& paths) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(paths.userPath, error);
    // A missing folder is expected and falls through to creating it; any other status error stops
    // here.
    if (error && error != std::errc::no_such_file_or_directory) {
        return reportFolderError(paths.userPath, "status", error);
    }
    if (std::filesystem::is_directory(status)) return true;
    const bool created = std::filesystem::create_directories(paths.userPath, error);
    if (error) return reportFolderError(paths.userPath, "create_directories", error);
    // Creation reports false without an error when nothing new was made.
    return created;
}

ApplicationPaths openUserFolder(const std::filesystem::path& userPath) {
    ApplicationPaths paths;
    paths.setUserPath(userPath);
    // An empty path passes through without touching disk.
    if (paths.isEmpty() || ensureDirectory(paths)) return paths;
    return {};
}

} // namespace Plix
