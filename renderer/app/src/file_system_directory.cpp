#include "app/file_system_directory.h"

#include <fstream>
#include <optional>

namespace Plix {

namespace fs = std::filesystem;

namespace {

// The root as every comparison sees it: absolute, links resolved as far as
// it exists, no trailing separator.
fs::path resolvedRoot(const fs::path& root, std::error_code& error) {
    fs::path resolved = fs::weakly_canonical(root, error);
    if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
    return resolved;
}

// The root spelled the way the folder iterator will spell its entries'
// beginnings, so an entry's name relative to it is a plain lexical step.
fs::path cleanRoot(const fs::path& root) {
    fs::path clean = root.lexically_normal();
    if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
    return clean;
}

// `resolved` relative to `base` when it lies strictly inside it.
std::optional<fs::path> relativeInside(const fs::path& base, const fs::path& resolved) {
    fs::path relative = resolved.lexically_relative(base);
    if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
    return relative;
}

// root/path with dot segments taken lexically (as the pack's author meant
// them, whatever the folders are) and links resolved; nothing when that
// leaves the root. `error` is set only when the host could not tell.
std::optional<fs::path> resolveInside(const fs::path& root, const std::string& path, std::error_code& error) {
    const fs::path relative = fs::path(path).lexically_normal();
    if (relative.empty() || relative.has_root_path()) return std::nullopt;
    const fs::path base = resolvedRoot(root, error);
    if (error) return std::nullopt;
    fs::path resolved = fs::weakly_canonical(base / relative, error);
    if (error || !relativeInside(base, resolved)) return std::nullopt;
    return resolved;
}

class FileSystemDirectoryIterator : public FileSystemIteratorImplementation {
public:
    FileSystemDirectoryIterator() = default;

    explicit FileSystemDirectoryIterator(const fs::path& root) : iterator_(cleanRoot(root)), root_(cleanRoot(root)) {
        std::error_code error;
        resolvedRoot_ = resolvedRoot(root, error);
        if (error) throw fs::filesystem_error("cannot resolve the texture-pack folder", root, error);
        skipToFile();
    }

    const std::string& value() override {
        if (!cacheValid_) {
            cached_ = iterator_->path().lexically_relative(root_).string();
            cacheValid_ = true;
        }
        return cached_;
    }

    void increment() override {
        cacheValid_ = false;
        ++iterator_;
        skipToFile();
    }

    bool equals(const FileSystemIteratorImplementation& other) const override {
        const auto* directory = dynamic_cast<const FileSystemDirectoryIterator*>(&other);
        return directory != nullptr && iterator_ == directory->iterator_;
    }

private:
    // Folder links are not followed, so only the last part of an entry can be
    // a link: a file link is listed under its target's name when the target
    // lies inside the root, and passed over when it does not.
    bool acceptLink(const fs::directory_entry& entry) {
        std::error_code error;
        const fs::path target = fs::canonical(entry.path(), error);
        if (error) return false;
        const std::optional<fs::path> relative = relativeInside(resolvedRoot_, target);
        if (!relative) return false;
        cached_ = relative->string();
        cacheValid_ = true;
        return true;
    }

    void skipToFile() {
        for (; iterator_ != fs::recursive_directory_iterator(); ++iterator_) {
            const fs::directory_entry& entry = *iterator_;
            std::error_code error;
            const fs::file_status status = entry.status(error);
            if (error && error != std::errc::no_such_file_or_directory) {
                throw fs::filesystem_error("cannot read the status of a texture-pack entry", entry.path(), error);
            }
            if (error || !fs::is_regular_file(status)) continue;
            if (!entry.is_symlink(error) && !error) return;
            if (acceptLink(entry)) return;
        }
    }

    fs::recursive_directory_iterator iterator_;
    fs::path root_;
    fs::path resolvedRoot_;
    std::string cached_;
    bool cacheValid_ = false;
};

} // namespace

FileSystemDirectory::FileSystemDirectory(fs::path root)
    : root_(std::move(root)), end_(std::make_shared<FileSystemDirectoryIterator>()) {}

FileSystemIterator FileSystemDirectory::begin() const {
    return FileSystemIterator(std::make_shared<FileSystemDirectoryIterator>(root_));
}

FileSystemIterator FileSystemDirectory::end() const { return FileSystemIterator(end_); }

bool FileSystemDirectory::load(const std::string& path, std::uint8_t* destination, std::size_t size) const {
    std::error_code error;
    const std::optional<fs::path> resolved = resolveInside(root_, path, error);
    if (!resolved || !fs::is_regular_file(*resolved, error)) return false;
    std::ifstream file(*resolved, std::ios::binary);
    if (!file) return false;
    file.read(reinterpret_cast<char*>(destination), static_cast<std::streamsize>(size));
    // A file shorter than asked (cut since its size was taken, say) would
    // leave the caller's buffer partly stale.
    return !file.bad() && static_cast<std::size_t>(file.gcount()) == size;
}

std::uint64_t FileSystemDirectory::getSize(const std::string& path) const {
    std::error_code error;
    const std::optional<fs::path> resolved = resolveInside(root_, path, error);
    if (!resolved) return 0;
    const std::uintmax_t size = fs::file_size(*resolved, error);
    return error ? 0 : size;
}

bool FileSystemDirectory::exists(const std::string& path) const {
    std::error_code error;
    const std::optional<fs::path> resolved = resolveInside(root_, path, error);
    if (error) throw fs::filesystem_error("cannot check a texture-pack path", root_ / path, error);
    return resolved && fs::exists(*resolved);
}

std::string FileSystemDirectory::makeCanonical(const std::string& path) const {
    const fs::path relative = fs::path(path).lexically_normal();
    if (relative.empty() || relative.has_root_path()) return {};
    std::error_code error;
    const fs::path base = resolvedRoot(root_, error);
    if (error) return {};
    const fs::path resolved = fs::canonical(base / relative, error);
    if (error) return {};
    const std::optional<fs::path> inside = relativeInside(base, resolved);
    return inside ? inside->string() : std::string();
}

} // namespace Plix
