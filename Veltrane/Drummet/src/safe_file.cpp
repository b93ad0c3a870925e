// Safe replacement of files through ".temp" and ".bak" side files. The file
// changes only by the final rename, so at every moment it is either the
// complete old or the complete new version, and its backup changes only by a
// rename too. Only where no side file can be made beside it does
// write_output_file write the file itself, keeping a copy of it first where
// one can be made.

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

// How a backup is made of the file.
enum class BackupBy : std::uint8_t {
    // A hard link where the file system takes one, else a synced copy: for
    // a file that is then replaced by a rename, which leaves the backup's
    // content alone.
    link_or_copy,
    // Always a synced copy: a file written in place would change a hard
    // link's content with it.
    copy,
};

// Makes the current `file` the backup at `backup`. The new backup is made
// whole under a side name and renamed over the old one, so that a backup,
// once there, is never missing or partial. A copy keeps the file's
// permission bits, as a link does. A side file an earlier run left behind is
// replaced. On false, `refused` names the side file or, when the rename was
// refused, the backup.
bool keep_backup(const fs::path& file, const fs::path& backup, BackupBy by, std::error_code& error, fs::path& refused) {
    // The next backup while it is being made ("x.bin.bak.temp"); only the
    // rename makes it the backup.
    const fs::path side = with_suffix(backup, ".temp");
    std::error_code ignored;
    fs::remove(side, ignored);
    // A run killed between its two renames left the backup as a link to the
    // current file: it holds this version already. A rename between two
    // links to one file would do nothing and leave the side name behind.
    std::error_code unknown;
    if (by == BackupBy::link_or_copy && fs::is_regular_file(fs::symlink_status(backup, unknown)) &&
        fs::equivalent(file, backup, unknown)) {
        return true;
    }
    std::error_code link_error;
    if (by == BackupBy::link_or_copy) fs::create_hard_link(file, side, link_error);
    if (by == BackupBy::copy || link_error) {
        if (!fs::copy_file(file, side, fs::copy_options::overwrite_existing, error)) {
            if (!error) error = std::make_error_code(std::errc::io_error);
            refused = side;
            fs::remove(side, ignored);
            return false;
        }
        errno = 0;
        if (!platform::sync_file(side)) {
            error = platform_error();
            refused = side;
            fs::remove(side, ignored);
            return false;
        }
    }
    errno = 0;
    if (!platform::replace_file(side, backup)) {
        error = platform_error();
        refused = backup;
        fs::remove(side, ignored);
        return false;
    }
    return true;
}

// finalize_output_file for the file that replaced_file named.
bool finalize_file(const fs::path& file, std::error_code& error, fs::path& refused) {
    const fs::path temp = temp_path(file);
    // The rename may reach the device before the data; syncing first keeps a
    // crash from leaving an empty file behind.
    errno = 0;
    if (!platform::sync_file(temp)) {
        error = platform_error();
        refused = temp;
        return false;
    }
    refused = file;
    const fs::file_status previous = fs::status(file, error);
    if (error && previous.type() != fs::file_type::not_found) return false;
    error.clear();
    // Nothing to keep of a folder, and the rename would refuse it anyway:
    // said as the host would say it, and the folder stays as it is.
    if (fs::is_directory(previous)) {
        error = std::make_error_code(std::errc::is_a_directory);
        return false;
    }
    if (fs::exists(previous) && !keep_backup(file, own_backup_path(file), BackupBy::link_or_copy, error, refused)) {
        return false;
    }
    errno = 0;
    if (!platform::replace_file(temp, file)) {
        error = platform_error();
        refused = file;
        return false;
    }
    errno = 0;
    if (!platform::sync_folder(folder_of(file))) {
        error = platform_error();
        refused = folder_of(file);
        return false;
    }
    return true;
}

// Keeps the current `file` before it is written in place, where a backup
// can be made: beside it, else beside the link `path` when that lies in
// another folder (the file's own folder may refuse new entries where the
// link's does not). Without either the write goes on with no backup. A
// backup made is on the device before the file is touched. `file` is a
// regular file the caller has open.
void keep_backup_before_writing_in_place(const fs::path& path, const fs::path& file) {
    std::error_code error;
    fs::path refused;
    fs::path backup = own_backup_path(file);
    if (!keep_backup(file, backup, BackupBy::copy, error, refused)) {
        std::error_code unknown;
        if (path == file || fs::equivalent(folder_of(path), folder_of(file), unknown)) return;
        backup = own_backup_path(path);
        if (!keep_backup(file, backup, BackupBy::copy, error, refused)) return;
    }
    platform::sync_folder(folder_of(backup));
}

// Writes `content` over `file` itself, for when no side file can be made
// beside it. Nothing is cut before the whole content is written: a crash
// leaves the old content, a mix of both, or the new content, never less
// than the shorter of the two. The file keeps its owner and bits, being the
// same file.
bool write_in_place(const fs::path& path, const fs::path& file, std::span<const std::uint8_t> content,
                    std::error_code& error, fs::path& refused) {
    refused = file;
    std::error_code missing;
    const bool made = !fs::exists(fs::symlink_status(file, missing));
    platform::WriteOnlyFile out;
    if (platform::WriteOnlyFile::open(file, platform::WriteMode::keep, out, error) !=
        platform::OpenFileResult::opened) {
        return false;
    }
    // Only once the file takes the write: a refused one needs no backup.
    if (!made) keep_backup_before_writing_in_place(path, file);
    if (out.write(content, error) != content.size() || !out.cut_and_sync(error) || !out.close(error)) return false;
    // A file made here is there after a crash once its folder's entries are.
    errno = 0;
    if (made && !platform::sync_folder(folder_of(file))) {
        error = platform_error();
        refused = folder_of(file);
        return false;
    }
    return true;
}

} // namespace

std::ofstream open_temp_output_file(const fs::path& path, std::ios::openmode mode) {
    std::error_code error;
    const std::optional<fs::path> file = replaced_file(path, error);
    if (!file) return {};
    // Made here with the file's owner and bits, then opened by the stream:
    // opening an existing file keeps them.
    const fs::path temp = temp_path(*file);
    platform::WriteOnlyFile made;
    if (platform::WriteOnlyFile::open_replacement(temp, *file, made, error) != platform::OpenFileResult::opened) {
        return {};
    }
    if (!made.close(error)) {
        fs::remove(temp, error);
        return {};
    }
    return std::ofstream(temp, mode | std::ios::out | std::ios::trunc);
}

bool finalize_output_file(const fs::path& path) {
    std::error_code ignored;
    return finalize_output_file(path, ignored);
}

bool finalize_output_file(const fs::path& path, std::error_code& error) {
    error.clear();
    fs::path refused;
    const std::optional<fs::path> file = replaced_file(path, error);
    return file && finalize_file(*file, error, refused);
}

bool write_output_file(const fs::path& path, std::span<const std::uint8_t> content, std::error_code& error) {
    fs::path refused;
    return write_output_file(path, content, error, refused);
}

bool write_output_file(const fs::path& path, std::span<const std::uint8_t> content, std::error_code& error,
                       fs::path& refused) {
    error.clear();
    refused.clear();
    const std::optional<fs::path> file = replaced_file(path, error);
    if (!file) {
        refused = path;
        return false;
    }
    const fs::path temp = temp_path(*file);
    platform::WriteOnlyFile out;
    switch (platform::WriteOnlyFile::open_replacement(temp, *file, out, error)) {
    case platform::OpenFileResult::opened:
        break;
    case platform::OpenFileResult::not_a_file:
        // Nothing was made: a folder or a pipe in the side file's place is
        // someone else's and stays.
        refused = temp;
        return false;
    case platform::OpenFileResult::cannot_open:
        // The file may still be writable where its folder takes no new
        // entry (a synced folder shared read-only, a full quota).
        if (write_in_place(path, *file, content, error, refused)) {
            error.clear();
            refused.clear();
            return true;
        }
        return false;
    }
    refused = temp;
    const bool written = out.write(content, error) == content.size();
    std::error_code close_error;
    const bool closed = out.close(close_error);
    if (written && !closed) error = close_error;
    // A short write (full disk) must not replace the complete old file, and
    // a side file that is not in place is of no use to anyone.
    if (written && closed && finalize_file(*file, error, refused)) {
        refused.clear();
        return true;
    }
    std::error_code ignored;
    fs::remove(temp, ignored);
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
    // A backup beside the link itself is from before the file became a link,
    // from a write in place where the target's folder took no backup, or was
    // made by hand: still the best there is while the target has none.
    const fs::path beside_target = own_backup_path(end->path);
    if (fs::exists(fs::symlink_status(beside_target, error)) || !fs::exists(fs::symlink_status(own, error))) {
        return beside_target;
    }
    return own;
}

} // namespace drummet
