/*
 * Reads a mod's files through one handle interface, whether they sit in a zip container or in a
 * folder. Each backend's open and read results are mapped to the mod system's own codes. The
 * constructors report through an out parameter whether the source opened, and read_file_within
 * then returns a named file's bytes under a size limit. describe_mod_file_read turns a failed read
 * into a message that names the file and, for an oversize file, gives the lower of the caller's
 * limit and mod_file_size_limit.
 */
#include "mod_file_handles_private.h"

#include "platform/read_only_file.h"

#include <algorithm>

namespace drummet {

namespace {

// not_a_zip falls through to InvalidZip, and so does any value not listed.
ModOpenError open_error(zip_archive::OpenResult result) {
    switch (result) {
    case zip_archive::OpenResult::opened:
        return ModOpenError::Good;
    case zip_archive::OpenResult::cannot_open_file:
        return ModOpenError::FileError;
    case zip_archive::OpenResult::not_a_file:
        return ModOpenError::NotAFileOrFolder;
    case zip_archive::OpenResult::not_a_zip:
        break;
    }
    return ModOpenError::InvalidZip;
}

// Uses the largest unit that divides the size evenly: 2097152 gives "2 MiB", 3072 gives "3 KiB",
// 1536 gives "1536 bytes" and 1 gives "1 byte".
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1 << 10, mib = 1 << 20;
    if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
    if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

} // namespace

// A successful read yields an empty string, so the text only means something after a failure.
std::string describe_mod_file_read(ModFileRead result, const std::string& name, std::uint64_t limit) {
    switch (result) {
    case ModFileRead::read:
        break;
    case ModFileRead::missing:
        return name + " is missing";
    case ModFileRead::too_large:
        // Reports the lower of the two limits, which is the cap the folder reader applies.
        return name + " is larger than " + size_text(std::min(limit, mod_file_size_limit));
    case ModFileRead::not_a_file:
        return name + " is not a regular file";
    case ModFileRead::unreadable:
        return name + " is damaged or could not be read";
    }
    return {};
}

// found is false for any result other than read, and that includes a file larger than
// mod_file_size_limit.
std::vector<std::uint8_t> ModFileHandle::read_file(const std::string& name, bool& found) const {
    std::vector<std::uint8_t> bytes;
    found = read_file_within(name, mod_file_size_limit, bytes) == ModFileRead::read;
    return bytes;
}

ZipModFileHandle::ZipModFileHandle(const std::filesystem::path& path, ModOpenError& error) {
    error = open_error(zip_archive::ZipArchive::open_file(path, archive_, mod_file_size_limit));
}

ZipModFileHandle::ZipModFileHandle(std::span<const std::uint8_t> image, ModOpenError& error) {
    error = open_error(zip_archive::ZipArchive::open_memory(image, archive_, mod_file_size_limit));
}

ModFileRead ZipModFileHandle::read_file_within(const std::string& name, std::uint64_t limit,
                                               std::vector<std::uint8_t>& out) const {
    // Both unsupported and corrupt entries map to unreadable.
    switch (archive_.read(name, out, limit)) {
    case zip_archive::ReadResult::read:
        return ModFileRead::read;
    case zip_archive::ReadResult::not_found:
        return ModFileRead::missing;
    case zip_archive::ReadResult::too_large:
        return ModFileRead::too_large;
    case zip_archive::ReadResult::unsupported:
    case zip_archive::ReadResult::corrupt:
        break;
    }
    return ModFileRead::unreadable;
}

bool ZipModFileHandle::file_exists(const std::string& name) const { return archive_.contains(name); }

// Only checks that the path is a folder. Files inside it are checked on each read.
LooseModFileHandle::LooseModFileHandle(const std::filesystem::path& path, ModOpenError& error) : folder_(path) {
    std::error_code failed;
    const std::filesystem::file_status status = std::filesystem::status(path, failed);
    if (failed) {
        error = ModOpenError::FileError;
    } else if (!std::filesystem::is_directory(status)) {
        error = ModOpenError::NotAFileOrFolder;
    } else {
        error = ModOpenError::Good;
    }
}

ModFileRead LooseModFileHandle::read_file_within(const std::string& name, std::uint64_t limit,
                                                 std::vector<std::uint8_t>& out) const {
    out.clear();
    const std::filesystem::path path = folder_ / name;
    std::error_code failed;
    const std::filesystem::file_status status = std::filesystem::status(path, failed);
    // A name whose status cannot be read, including one that does not exist, counts as missing,
    // and so does a folder at that name.
    if (failed || std::filesystem::is_directory(status)) return ModFileRead::missing;
    // Opened without waiting: a named pipe here would otherwise hold the
    // scan until something writes to it.
    platform::ReadOnlyFile file;
    switch (platform::ReadOnlyFile::open(path, file)) {
    case platform::OpenFileResult::opened:
        break;
    case platform::OpenFileResult::not_a_file:
        return ModFileRead::not_a_file;
    case platform::OpenFileResult::cannot_open:
        return ModFileRead::unreadable;
    }
    // With a limit of 1 MiB and a higher mod_file_size_limit, a 2 MiB file returns too_large
    // before any buffer is allocated.
    if (file.size() > std::min(limit, mod_file_size_limit)) return ModFileRead::too_large;
    out.resize(static_cast<std::size_t>(file.size()));
    // A file that shrank since its size was taken reads short: unreadable,
    // not a buffer with a zeroed tail.
    if (file.read_at(0, out) != static_cast<std::int64_t>(out.size())) {
        // Assigning an empty vector frees the buffer, so a failed read hands back no bytes.
        out = {};
        return ModFileRead::unreadable;
    }
    return ModFileRead::read;
}

bool LooseModFileHandle::file_exists(const std::string& name) const {
    std::error_code failed;
    const std::filesystem::file_status status = std::filesystem::status(folder_ / name, failed);
    // A name exists when its status can be read and it is not a folder. Unlike read_file_within,
    // this does not test for a regular file.
    return !failed && !std::filesystem::is_directory(status);
}

} // namespace drummet
