#include "mod_file_handles_private.h"

#include <fstream>

namespace drummet {

namespace {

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

} // namespace

ZipModFileHandle::ZipModFileHandle(const std::filesystem::path& path, ModOpenError& error) {
    error = open_error(zip_archive::ZipArchive::open_file(path, archive_, mod_file_size_limit));
}

ZipModFileHandle::ZipModFileHandle(std::span<const std::uint8_t> image, ModOpenError& error) {
    error = open_error(zip_archive::ZipArchive::open_memory(image, archive_, mod_file_size_limit));
}

std::vector<std::uint8_t> ZipModFileHandle::read_file(const std::string& name, bool& found) const {
    std::vector<std::uint8_t> bytes;
    found = archive_.read(name, bytes) == zip_archive::ReadResult::read;
    return bytes;
}

bool ZipModFileHandle::file_exists(const std::string& name) const { return archive_.contains(name); }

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

std::vector<std::uint8_t> LooseModFileHandle::read_file(const std::string& name, bool& found) const {
    found = false;
    const std::filesystem::path path = folder_ / name;
    std::error_code failed;
    const std::filesystem::file_status status = std::filesystem::status(path, failed);
    if (failed || std::filesystem::is_directory(status)) return {};
    std::ifstream stream(path, std::ios::binary | std::ios::ate);
    if (!stream) return {};
    const std::streamoff size = stream.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > mod_file_size_limit) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    stream.seekg(0);
    // A file that shrank since its size was taken reads short: not found, not
    // a buffer with a zeroed tail.
    if (!stream.read(reinterpret_cast<char*>(bytes.data()), size)) return {};
    found = true;
    return bytes;
}

bool LooseModFileHandle::file_exists(const std::string& name) const {
    std::error_code failed;
    const std::filesystem::file_status status = std::filesystem::status(folder_ / name, failed);
    return !failed && !std::filesystem::is_directory(status);
}

} // namespace drummet
