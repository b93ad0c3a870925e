#pragma once
// A texture pack read from a zip archive. The archive stays open for the
// file system's life; its directory is indexed once, and loads read from the
// file and decode straight into the caller's buffer. Entry names written with
// backslashes are found under slashes; folders, entries in a way of
// compression other than stored, deflate and zstd, and entries whose name is
// no plain relative path (absolute, a drive letter, '.' or '..' or empty
// segments, a NUL byte) are not listed; one line on standard error counts
// those last.

#include <filesystem>
#include <memory>
#include <string>

#include "app/file_system.h"

namespace Plix {

class FileSystemZip : public FileSystem {
public:
    // The pack in `archivePath`; with a non-empty `basePath`, only the
    // entries under that folder of the archive, named relative to it. None
    // when the file cannot be opened or is no regular file (the reason goes
    // to standard error; a named pipe is not waited on), or is not a
    // readable zip archive.
    static std::unique_ptr<FileSystemZip> create(const std::filesystem::path& archivePath, const std::string& basePath);
    ~FileSystemZip() override;

    FileSystemIterator begin() const override;
    FileSystemIterator end() const override;
    // False when `size` is not the file's size, or when its data is
    // damaged or no longer there (the archive changed on disk since it was
    // opened): those say so on standard error.
    bool load(const std::string& path, std::uint8_t* destination, std::size_t size) const override;
    std::uint64_t getSize(const std::string& path) const override;
    bool exists(const std::string& path) const override;
    // Zip names have one spelling: `path` as it is.
    std::string makeCanonical(const std::string& path) const override;
    // The indexed entries; a path is looked up as it is spelled.
    FileListing list() const override;

private:
    struct State;
    explicit FileSystemZip(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

} // namespace Plix
