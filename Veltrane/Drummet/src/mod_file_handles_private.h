#pragma once
// The two ways a mod's files are reached: inside a zip container, or in a
// mod folder.

#include "drummet/mod_manifest.h"

#include "zip_archive/zip_archive.h"

#include <filesystem>
#include <span>

namespace drummet {

// No file of a mod is read when it is larger than this: it bounds what a
// container's declared sizes can make the program allocate.
inline constexpr std::uint64_t mod_file_size_limit = zip_archive::default_entry_size_limit;

// A zip container, read through its file or from bytes held by the caller.
// Names match exactly, letter case included.
class ZipModFileHandle final : public ModFileHandle {
public:
    // FileError when the file does not open, NotAFileOrFolder when it is no
    // regular file (a named pipe is not waited on), InvalidZip when it is no zip.
    ZipModFileHandle(const std::filesystem::path& path, ModOpenError& error);
    // InvalidZip when the bytes are no zip; they must outlive the handle.
    ZipModFileHandle(std::span<const std::uint8_t> image, ModOpenError& error);

    std::vector<std::uint8_t> read_file(const std::string& name, bool& found) const override;
    bool file_exists(const std::string& name) const override;

private:
    zip_archive::ZipArchive archive_;
};

// A mod folder; names are resolved by the file system.
class LooseModFileHandle final : public ModFileHandle {
public:
    // FileError when the path's status cannot be queried, NotAFileOrFolder
    // when it is no folder.
    LooseModFileHandle(const std::filesystem::path& path, ModOpenError& error);

    std::vector<std::uint8_t> read_file(const std::string& name, bool& found) const override;
    bool file_exists(const std::string& name) const override;

private:
    std::filesystem::path folder_;
};

} // namespace drummet
