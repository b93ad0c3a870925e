/*
 * Picks the program's data folder from CV_DATA_DIR or the platform's folders and creates it;
 * data_folder_problem then tells the caller why the folder is not usable, when it is not.
 */
#include "data_folder.h"

#include "platform/folders.h"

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
        // When the current folder cannot be read, current_path gives an empty path, so the folder
        // becomes a relative "cv_recomp_data".
        folder = std::filesystem::current_path(no_current_folder) / "cv_recomp_data";
    }
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

std::string data_folder_problem(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return {};
    const std::string start = "Cannot use the data folder " + folder.string() + ": ";
    // Something that exists but is not a directory, such as a file, is reported and left as it is.
    if (std::filesystem::exists(std::filesystem::status(folder, error))) return start + "it is not a folder";
    // Making it again is the one way to learn why it could not be made.
    if (!std::filesystem::create_directories(folder, error) && error) return start + error.message();
    return std::filesystem::is_directory(folder, error) ? std::string() : start + "it could not be made";
}

} // namespace cvrecomp
