// Safe replacement of files through ".temp" and ".bak" side files. P itself is
// never written in place: it changes only by the final rename, so at every
// moment it is either the complete old or the complete new version.

#include "drummet/safe_file.h"

#include "platform/files.h"
#include "platform/write_only_file.h"

#include <cerrno>
#include <system_error>

namespace drummet {

namespace {

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path side = path;
    side += suffix;
    return side;
}

std::filesystem::path temp_path(const std::filesystem::path& path) { return with_suffix(path, ".temp"); }

// The reason the platform call just made gave through errno; never
// "Success", which would tell the user nothing.
std::error_code platform_error() { return {errno != 0 ? errno : EIO, std::generic_category()}; }

// Makes P + ".bak" the current P. A hard link costs nothing and cannot leave
// a half-written backup; file systems without links get a synced copy.
bool keep_backup(const std::filesystem::path& path, std::error_code& error) {
    const std::filesystem::path backup = backup_file_path(path);
    std::error_code ignored;
    std::filesystem::remove(backup, ignored);
    std::error_code link_error;
    std::filesystem::create_hard_link(path, backup, link_error);
    if (!link_error) return true;
    if (!std::filesystem::copy_file(path, backup, std::filesystem::copy_options::overwrite_existing, error)) {
        if (!error) error = std::make_error_code(std::errc::io_error);
        return false;
    }
    errno = 0;
    if (!platform::sync_file(backup)) {
        error = platform_error();
        return false;
    }
    return true;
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
    std::error_code ignored;
    return finalize_output_file(path, ignored);
}

bool finalize_output_file(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    const std::filesystem::path temp = temp_path(path);
    // The rename may reach the device before the data; syncing first keeps a
    // crash from leaving an empty P behind.
    errno = 0;
    if (!platform::sync_file(temp)) {
        error = platform_error();
        return false;
    }
    const std::filesystem::file_status previous = std::filesystem::status(path, error);
    if (error && previous.type() != std::filesystem::file_type::not_found) return false;
    error.clear();
    // Nothing to keep of a folder, and the rename would refuse it anyway:
    // said as the host would say it, and the folder stays as it is.
    if (std::filesystem::is_directory(previous)) {
        error = std::make_error_code(std::errc::is_a_directory);
        return false;
    }
    if (std::filesystem::exists(previous) && !keep_backup(path, error)) return false;
    errno = 0;
    if (!platform::replace_file(temp, path)) {
        error = platform_error();
        return false;
    }
    errno = 0;
    if (!platform::sync_folder(folder_of(path))) {
        error = platform_error();
        return false;
    }
    return true;
}

bool write_output_file(const std::filesystem::path& path, std::span<const std::uint8_t> content,
                       std::error_code& error) {
    platform::WriteOnlyFile file;
    // Nothing was made: a folder or a pipe in the side file's place is
    // someone else's and stays.
    if (platform::WriteOnlyFile::open(temp_path(path), platform::WriteMode::replace, file, error) !=
        platform::OpenFileResult::opened) {
        return false;
    }
    const bool written = file.write(content, error) == content.size();
    std::error_code close_error;
    const bool closed = file.close(close_error);
    if (written && !closed) error = close_error;
    // A short write (full disk) must not replace the complete old file, and
    // a side file that is not in place is of no use to anyone.
    if (written && closed && finalize_output_file(path, error)) return true;
    discard_temp_output_file(path);
    return false;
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
    return std::ifstream(backup_file_path(path), mode | std::ios::in);
}

std::filesystem::path backup_file_path(const std::filesystem::path& path) { return with_suffix(path, ".bak"); }

} // namespace drummet
