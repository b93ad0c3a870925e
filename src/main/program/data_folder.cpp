/*
 * Chooses, checks and locks the folder that holds the program's files. get_app_data_dir settles on
 * a path and tries to create it without reporting failure. data_folder_problem then turns a path
 * that still is not a folder into a message for the user. lock_data_folder takes the advisory lock
 * inside it: a second running copy becomes a message, while a lock that cannot work at all only
 * prints a warning. The lock file lives inside the folder, so the lock can only work once the
 * folder exists.
 */
#include "data_folder.h"

#include "platform/folders.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace cvrecomp {

std::filesystem::path get_app_data_dir() {
    std::filesystem::path folder;
    const char* override_dir = std::getenv("CV_DATA_DIR");
    if (override_dir != nullptr && override_dir[0] != '\0') {
        folder = override_dir;
    } else if (std::filesystem::path app_data = platform::local_app_data_folder(); !app_data.empty()) {
        folder = app_data / "CorvaneRecompiled";
    } else {
        std::error_code no_current_folder;
        // On failure current_path returns an empty path, so the folder becomes the relative
        // "cv_recomp_data", resolved against whatever the current folder is when it is later used.
        folder = std::filesystem::current_path(no_current_folder) / "cv_recomp_data";
    }
    std::error_code ignored;
    // Any failure is left for data_folder_problem to explain.
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

std::string data_folder_problem(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return {};
    const std::string start = "Cannot use the data folder " + folder.string() + ": ";
    if (std::filesystem::exists(std::filesystem::status(folder, error))) return start + "it is not a folder";
    // Making it again is the one way to learn why it could not be made.
    if (!std::filesystem::create_directories(folder, error) && error) return start + error.message();
    return std::filesystem::is_directory(folder, error) ? std::string() : start + "it could not be made";
}

DataFolderLock lock_data_folder(const std::filesystem::path& folder) {
    DataFolderLock held{platform::FileLock(folder / "CorvaneRecompiled.lock"), {}};
    switch (held.lock.state()) {
    case platform::FileLock::State::held:
        break;
    case platform::FileLock::State::taken: {
        // A holder that took the lock a moment ago may not have written its
        // id yet.
        const std::string holder =
            held.lock.holder() > 0 ? " (process " + std::to_string(held.lock.holder()) + ")" : "";
        held.problem = "The data folder " + folder.string() + " is in use by another copy of Corvane Recompiled" +
                       holder + ". Close that copy first, or give this one another folder with CV_DATA_DIR.";
        break;
    }
    case platform::FileLock::State::unusable:
        std::fprintf(stderr, "Cannot lock the data folder %s: %s; going on without the lock\n", folder.c_str(),
                     held.lock.error().c_str());
        break;
    }
    return held;
}

} // namespace cvrecomp
