#pragma once
// The two ways a mod's files are reached: inside a zip container, or in a
// mod folder.

#include "drummet/mod_manifest.h"

#include "zip_archive/zip_archive.h"

#include <filesystem>
#include <span>

namespace drummet {

// A zip container, read through its file or from bytes held by the caller.
// Names match exactly, letter case included.
class ZipModFileHandle final : public ModFileHandle {
public:
    // FileError when the file does not open, NotAFileOrFolder when it is no
    // regular file (a named pipe is not waited on), InvalidZip when it is no zip.
    ZipModFileHandle(const std::filesystem::path& path, ModOpenError& error);
    // InvalidZip when the bytes are no zip; they must outlive the handle.
    ZipModFileHandle(std::span<const std::uint8_t> image, ModOpenError& error);

    bool file_exists(const std::string& name) const override;
    ModFileRead read_file_within(const std::string& name, std::uint64_t limit,
                                 std::vector<std::uint8_t>& out) const override;

private:
    zip_archive::ZipArchive archive_;
};

// A mod folder; names are resolved by the file system.
class LooseModFileHandle final : public ModFileHandle {
public:
    // FileError when the path's status cannot be queried, NotAFileOrFolder
    // when it is no folder.
    LooseModFileHandle(const std::filesystem::path& path, ModOpenError& error);

    bool file_exists(const std::string& name) const override;
    ModFileRead read_file_within(const std::string& name, std::uint64_t limit,
                                 std::vector<std::uint8_t>& out) const override;

private:
    std::filesystem::path folder_;
};

} // namespace drummet
