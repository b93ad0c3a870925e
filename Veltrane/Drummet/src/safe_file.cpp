// Safe replacement of files through ".temp" and ".bak" side files. P itself is
// never written in place: it changes only by the final rename, so at every
// moment it is either the complete old or the complete new version.

#include "drummet/safe_file.h"

#include "platform/files.h"

#include <system_error>

namespace drummet {

namespace {

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path side = path;
    side += suffix;
    return side;
}

std::filesystem::path temp_path(const std::filesystem::path& path) { return with_suffix(path, ".temp"); }
std::filesystem::path backup_path(const std::filesystem::path& path) { return with_suffix(path, ".bak"); }

// Makes P + ".bak" the current P. A hard link costs nothing and cannot leave
// a half-written backup; file systems without links get a synced copy.
bool keep_backup(const std::filesystem::path& path) {
    const std::filesystem::path backup = backup_path(path);
    std::error_code ignored;
    std::filesystem::remove(backup, ignored);
    std::error_code error;
    std::filesystem::create_hard_link(path, backup, error);
    if (!error) return true;
    if (!std::filesystem::copy_file(path, backup, std::filesystem::copy_options::overwrite_existing, error)) {
        return false;
    }
    return platform::sync_file(backup);
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

} // namespace

std::ofstream open_temp_output_file(const std::filesystem::path& path, std::ios::openmode mode) {
    return std::ofstream(temp_path(path), mode | std::ios::out | std::ios::trunc);
}

bool finalize_output_file(const std::filesystem::path& path) {
    const std::filesystem::path temp = temp_path(path);
    // The rename may reach the device before the data; syncing first keeps a
    // crash from leaving an empty P behind.
    if (!platform::sync_file(temp)) return false;
    std::error_code error;
    const bool had_previous = std::filesystem::exists(path, error);
    if (error) return false;
    if (had_previous && !keep_backup(path)) return false;
    if (!platform::replace_file(temp, path)) return false;
    return platform::sync_folder(folder_of(path));
}

void discard_temp_output_file(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(temp_path(path), ignored);
}

std::ifstream open_input_file_with_backup(const std::filesystem::path& path, std::ios::openmode mode) {
    std::ifstream file(path, mode | std::ios::in);
    if (file.is_open()) return file;
    return open_backup_input_file(path, mode);
}

std::ifstream open_backup_input_file(const std::filesystem::path& path, std::ios::openmode mode) {
    return std::ifstream(backup_path(path), mode | std::ios::in);
}

} // namespace drummet
