#pragma once
// The renderer's user folder and the files it keeps there.

#include "app/application_configuration.h"

#include <filesystem>

namespace Plix {

struct ApplicationPaths {
    std::filesystem::path userPath;
    std::filesystem::path userConfigPath; // "plix.json"
    std::filesystem::path imguiPath;      // "plix-imgui.ini", the inspector's layout

    // Stores the user folder and, when it is not empty, the two file paths in
    // it. An empty folder leaves the file paths as they were.
    void setUserPath(const std::filesystem::path& path);
    bool isEmpty() const { return userPath.empty(); }
};

// The local application-data folder joined with the configuration's
// application id; empty when the platform has no such folder.
std::filesystem::path getLocalAppDataPath(const ApplicationConfiguration& configuration);

// True when the user folder exists as a folder (links followed), else whether
// it could be created with its missing parents. A file-system error (a file
// where the folder should be, no permission) prints one line to standard
// error and gives false: the renderer runs on without its files rather than
// ending the program.
bool ensureDirectory(const ApplicationPaths& paths);

// The paths of the user folder `userPath`, the folder created when missing.
// When the folder cannot be used, empty paths (after ensureDirectory's line),
// so that nothing is read or written there; also empty for an empty path.
ApplicationPaths openUserFolder(const std::filesystem::path& userPath);

} // namespace Plix
