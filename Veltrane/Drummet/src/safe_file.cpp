// Safe replacement of files through ".temp" and ".bak" side files. The file
// itself is never written in place: it changes only by the final rename, so at
// every moment it is either the complete old or the complete new version, and
// its backup changes only by a rename too.

#include "drummet/safe_file.h"

#include "platform/files.h"
#include "platform/write_only_file.h"

#include <cerrno>
#include <optional>
#include <system_error>

namespace drummet {

namespace fs = std::filesystem;

namespace {

// As many links as the host follows in one path before it gives up.
constexpr int max_link_hops = 40;

fs::path with_suffix(const fs::path& path, const char* suffix) {
    fs::path side = path;
    side += suffix;
    return side;
}

fs::path temp_path(const fs::path& path) { return with_suffix(path, ".temp"); }
fs::path own_backup_path(const fs::path& path) { return with_suffix(path, ".bak"); }
// The next backup while it is being made; only a rename makes it the backup.
fs::path backup_temp_path(const fs::path& path) { return with_suffix(path, ".bak.temp"); }

// The reason the platform call just made gave through errno; never
// "Success", which would tell the user nothing.
std::error_code platform_error() { return {errno != 0 ? errno : EIO, std::generic_category()}; }

fs::path folder_of(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Where the chain of links at P ends: P itself when it is no link.
struct LinkEnd {
    fs::path path;
    fs::file_type type = fs::file_type::not_found;
    bool linked = false;
};

// Follows the links one by one rather than asking for the canonical path, so
// that a link to a missing file still names where that file belongs. A
// relative link counts from the folder it lies in; the joined path is handed
// to the host as it is, so that ".." after a linked folder means what the
// host means by it. Nothing when the chain cannot be followed to its end (a
// loop, a link that cannot be read), with the host's reason.
std::optional<LinkEnd> end_of_links(const fs::path& path, std::error_code& error) {
    LinkEnd end{path};
    for (int hop = 0; hop <= max_link_hops; ++hop) {
        const fs::file_status status = fs::symlink_status(end.path, error);
        end.type = status.type();
        if (end.type == fs::file_type::not_found) error.clear();
        if (error) return std::nullopt;
        if (end.type != fs::file_type::symlink) {
            // Named as the host finds it ("saves/../synced/x" as
            // "synced/x"), for the messages that name the file or its backup.
            if (end.linked) {
                std::error_code missing;
                const fs::path folder = fs::canonical(folder_of(end.path), missing);
                if (!missing) end.path = folder / end.path.filename();
            }
            return end;
        }
        const fs::path target = fs::read_symlink(end.path, error);
        if (error) return std::nullopt;
        end.path = target.is_absolute() ? target : end.path.parent_path() / target;
        end.linked = true;
    }
    error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return std::nullopt;
}

// The file a replacement of P puts its new version in the place of: P
// itself, or the regular file that P's links end at, so that the links stay
// and the new version is renamed in the target's own folder (a link may lead
// onto another file system). A link that leads to no regular file (nothing,
// a folder, a pipe, a loop) is refused with the host's reason: a file put in
// its place would cut it.
std::optional<fs::path> replaced_file(const fs::path& path, std::error_code& error) {
    std::optional<LinkEnd> end = end_of_links(path, error);
    if (!end) return std::nullopt;
    if (!end->linked || end->type == fs::file_type::regular) return std::move(end->path);
    switch (end->type) {
    case fs::file_type::not_found:
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        break;
    case fs::file_type::directory:
        error = std::make_error_code(std::errc::is_a_directory);
        break;
    default:
        // As the host answers a write to a pipe or a device with no file behind it.
        error = std::make_error_code(std::errc::no_such_device_or_address);
        break;
    }
    return std::nullopt;
}

// Makes the current `file` its backup. The new backup is made whole under a
// side name and renamed over the old one, so that a backup, once there, is
// never missing or partial. A hard link costs nothing; file systems without
// links get a synced copy. A side file an earlier run left behind is
// replaced.
bool keep_backup(const fs::path& file, std::error_code& error) {
    const fs::path side = backup_temp_path(file);
    const fs::path backup = own_backup_path(file);
    std::error_code ignored;
    fs::remove(side, ignored);
    // A run killed between its two renames left the backup as a link to the
    // current file: it holds this version already. A rename between two
    // links to one file would do nothing and leave the side name behind.
    std::error_code unknown;
    if (fs::is_regular_file(fs::symlink_status(backup, unknown)) && fs::equivalent(file, backup, unknown)) return true;
    std::error_code link_error;
    fs::create_hard_link(file, side, link_error);
    if (link_error) {
        if (!fs::copy_file(file, side, fs::copy_options::overwrite_existing, error)) {
            if (!error) error = std::make_error_code(std::errc::io_error);
            fs::remove(side, ignored);
            return false;
        }
        errno = 0;
        if (!platform::sync_file(side)) {
            error = platform_error();
            fs::remove(side, ignored);
            return false;
        }
    }
    errno = 0;
    if (!platform::replace_file(side, backup)) {
        error = platform_error();
        fs::remove(side, ignored);
        return false;
    }
    return true;
}

// finalize_output_file for the file that replaced_file named.
bool finalize_file(const fs::path& file, std::error_code& error) {
    const fs::path temp = temp_path(file);
    // The rename may reach the device before the data; syncing first keeps a
    // crash from leaving an empty file behind.
    errno = 0;
    if (!platform::sync_file(temp)) {
        error = platform_error();
        return false;
    }
    const fs::file_status previous = fs::status(file, error);
    if (error && previous.type() != fs::file_type::not_found) return false;
    error.clear();
    // Nothing to keep of a folder, and the rename would refuse it anyway:
    // said as the host would say it, and the folder stays as it is.
    if (fs::is_directory(previous)) {
        error = std::make_error_code(std::errc::is_a_directory);
        return false;
    }
    if (fs::exists(previous) && !keep_backup(file, error)) return false;
    errno = 0;
    if (!platform::replace_file(temp, file)) {
        error = platform_error();
        return false;
    }
    errno = 0;
    if (!platform::sync_folder(folder_of(file))) {
        error = platform_error();
        return false;
    }
    return true;
}

} // namespace

std::ofstream open_temp_output_file(const fs::path& path, std::ios::openmode mode) {
    std::error_code error;
    const std::optional<fs::path> file = replaced_file(path, error);
    if (!file) return {};
    return std::ofstream(temp_path(*file), mode | std::ios::out | std::ios::trunc);
}

bool finalize_output_file(const fs::path& path) {
    std::error_code ignored;
    return finalize_output_file(path, ignored);
}

bool finalize_output_file(const fs::path& path, std::error_code& error) {
    error.clear();
    const std::optional<fs::path> file = replaced_file(path, error);
    return file && finalize_file(*file, error);
}

bool write_output_file(const fs::path& path, std::span<const std::uint8_t> content, std::error_code& error) {
    error.clear();
    const std::optional<fs::path> file = replaced_file(path, error);
    if (!file) return false;
    platform::WriteOnlyFile out;
    // Nothing was made: a folder or a pipe in the side file's place is
    // someone else's and stays.
    if (platform::WriteOnlyFile::open(temp_path(*file), platform::WriteMode::replace, out, error) !=
        platform::OpenFileResult::opened) {
        return false;
    }
    const bool written = out.write(content, error) == content.size();
    std::error_code close_error;
    const bool closed = out.close(close_error);
    if (written && !closed) error = close_error;
    // A short write (full disk) must not replace the complete old file, and
    // a side file that is not in place is of no use to anyone.
    if (written && closed && finalize_file(*file, error)) return true;
    std::error_code ignored;
    fs::remove(temp_path(*file), ignored);
    return false;
}

void discard_temp_output_file(const fs::path& path) {
    std::error_code ignored;
    if (const std::optional<fs::path> file = replaced_file(path, ignored)) fs::remove(temp_path(*file), ignored);
}

std::ifstream open_input_file_with_backup(const fs::path& path, std::ios::openmode mode) {
    std::ifstream file(path, mode | std::ios::in);
    if (file.is_open()) return file;
    return open_backup_input_file(path, mode);
}

std::ifstream open_backup_input_file(const fs::path& path, std::ios::openmode mode) {
    return std::ifstream(backup_file_path(path), mode | std::ios::in);
}

fs::path backup_file_path(const fs::path& path) {
    const fs::path own = own_backup_path(path);
    std::error_code error;
    const std::optional<LinkEnd> end = end_of_links(path, error);
    if (!end || !end->linked) return own;
    // A backup beside the link itself is from before the file became a link
    // (or was made by hand): still the best there is while the target has
    // none.
    const fs::path beside_target = own_backup_path(end->path);
    if (fs::exists(fs::symlink_status(beside_target, error)) || !fs::exists(fs::symlink_status(own, error))) {
        return beside_target;
    }
    return own;
}

} // namespace drummet
