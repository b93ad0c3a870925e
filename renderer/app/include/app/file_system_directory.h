#pragma once
// A texture pack read from a folder. The pack's files come from other people,
// so no path given to it, and no file listed by it, may lead outside the
// folder: dot segments and symbolic links that resolve elsewhere are refused.

#include <filesystem>
#include <memory>
#include <system_error>

#include "app/file_system.h"

namespace Plix {

class FileSystemDirectory : public FileSystem {
public:
    // Resolves the folder's own path once, for every later look-up; whether
    // it can be opened is not checked here. begin() and list() raise
    // std::filesystem::filesystem_error when it cannot be resolved or opened.
    explicit FileSystemDirectory(std::filesystem::path root);

    FileSystemIterator begin() const override;
    FileSystemIterator end() const override;
    // True only when `size` bytes were read: a file shorter than that fails
    // (the destination may then hold part of it); of a longer one the first
    // `size` bytes are read.
    bool load(const std::string& path, std::uint8_t* destination, std::size_t size) const override;
    std::uint64_t getSize(const std::string& path) const override;
    // Raises std::filesystem::filesystem_error when the status of an existing
    // path cannot be read.
    bool exists(const std::string& path) const override;
    // Symbolic links and dot segments resolved; the file must exist.
    std::string makeCanonical(const std::string& path) const override;
    // One walk that also keeps the links and the entries that are no
    // regular file it passes over, so that a look-up of a path with no link
    // on its way needs no call to the host: the walk's spelling of a path is
    // its lexically normal form. Raises as begin() and its increments do.
    FileListing list() const override;
    std::string whyNotReadable(const std::string& path) const override;

private:
    std::filesystem::path root_;
    // root_ as every comparison sees it: absolute, links resolved as far as
    // it exists; or the error that kept it from being resolved.
    std::filesystem::path resolvedRoot_;
    std::error_code rootError_;
    std::shared_ptr<FileSystemIteratorImplementation> end_;
};

} // namespace Plix
