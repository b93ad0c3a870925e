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

// `path` with its dot segments taken lexically (as the pack's author meant
// them, whatever the folders are); nothing for a path that is empty or
// absolute.
std::optional<fs::path> plainRelative(const std::string& path) {
    fs::path relative = fs::path(path).lexically_normal();
    if (relative.empty() || relative.has_root_path()) return std::nullopt;
    return relative;
}

// base/path with links resolved; nothing when that leaves `base`. `error`
// is set only when the host could not tell.
std::optional<fs::path> resolveInside(const fs::path& base, const std::string& path, std::error_code& error) {
    const std::optional<fs::path> relative = plainRelative(path);
    if (!relative) return std::nullopt;
    fs::path resolved = fs::weakly_canonical(base / *relative, error);
    if (error || !relativeInside(base, resolved)) return std::nullopt;
    return resolved;
}

class FileSystemDirectoryIterator : public FileSystemIteratorImplementation {
public:
    FileSystemDirectoryIterator() = default;

    // `listing`, when given, is told of the links and the other entries that
    // are no regular file the walk passes over.
    FileSystemDirectoryIterator(const fs::path& root, const fs::path& resolvedRoot, FileListing* listing)
        : iterator_(cleanRoot(root)), root_(cleanRoot(root).native()), resolvedRoot_(resolvedRoot), listing_(listing) {
        skipToFile();
    }

    const std::string& value() override {
        if (!cacheValid_) {
            cached_ = relativeName(*iterator_);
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

    bool atEnd() const { return iterator_ == fs::recursive_directory_iterator(); }

private:
    // The entry's path relative to the root. The iterator spells every entry
    // as the root, a separator and the rest, so cutting the root off is all
    // the lexical step there is to take.
    std::string relativeName(const fs::directory_entry& entry) const {
        const std::string& full = entry.path().native();
        if (!full.starts_with(root_)) return entry.path().lexically_relative(root_).string();
        std::size_t start = root_.size();
        if (start < full.size() && full[start] == '/') start++;
        return full.substr(start);
    }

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

    [[noreturn]] static void cannotTell(const fs::directory_entry& entry, const std::error_code& error) {
        throw fs::filesystem_error("cannot read the status of a texture-pack entry", entry.path(), error);
    }

    void skipToFile() {
        for (; iterator_ != fs::recursive_directory_iterator(); ++iterator_) {
            const fs::directory_entry& entry = *iterator_;
            // The walk's own record of the entry's kind: the host is asked
            // only about links, and about entries the walk could not tell.
            std::error_code error;
            const bool link = entry.is_symlink(error);
            if (!error && !link) {
                const bool regular = entry.is_regular_file(error);
                if (!error && regular) return;
                if (!error) {
                    if (listing_ != nullptr) listing_->others.insert(relativeName(entry));
                    continue;
                }
            }
            // An entry removed since the folder was read is passed over.
            if (error == std::errc::no_such_file_or_directory) continue;
            if (error) cannotTell(entry, error);
            if (listing_ != nullptr) listing_->links.insert(relativeName(entry));
            const fs::file_status status = entry.status(error);
            if (error && error != std::errc::no_such_file_or_directory) cannotTell(entry, error);
            if (error || !fs::is_regular_file(status)) continue;
            if (acceptLink(entry)) return;
        }
    }

    fs::recursive_directory_iterator iterator_;
    std::string root_;
    fs::path resolvedRoot_;
    FileListing* listing_ = nullptr;
    std::string cached_;
    bool cacheValid_ = false;
};

} // namespace

FileSystemDirectory::FileSystemDirectory(fs::path root)
    : root_(std::move(root)), end_(std::make_shared<FileSystemDirectoryIterator>()) {
    resolvedRoot_ = resolvedRoot(root_, rootError_);
}

FileSystemIterator FileSystemDirectory::begin() const {
    if (rootError_) throw fs::filesystem_error("cannot resolve the texture-pack folder", root_, rootError_);
    return FileSystemIterator(std::make_shared<FileSystemDirectoryIterator>(root_, resolvedRoot_, nullptr));
}

FileSystemIterator FileSystemDirectory::end() const { return FileSystemIterator(end_); }

FileListing FileSystemDirectory::list() const {
    if (rootError_) throw fs::filesystem_error("cannot resolve the texture-pack folder", root_, rootError_);
    FileListing listing;
    listing.lookup = FileListing::Lookup::lexicallyNormal;
    for (FileSystemDirectoryIterator walk(root_, resolvedRoot_, &listing); !walk.atEnd(); walk.increment())
        listing.files.push_back(walk.value());
    return listing;
}

bool FileSystemDirectory::load(const std::string& path, std::uint8_t* destination, std::size_t size) const {
    if (rootError_) return false;
    std::error_code error;
    const std::optional<fs::path> resolved = resolveInside(resolvedRoot_, path, error);
    if (!resolved || !fs::is_regular_file(*resolved, error)) return false;
    std::ifstream file(*resolved, std::ios::binary);
    if (!file) return false;
    file.read(reinterpret_cast<char*>(destination), static_cast<std::streamsize>(size));
    // A file shorter than asked (cut since its size was taken, say) would
    // leave the caller's buffer partly stale.
    return !file.bad() && static_cast<std::size_t>(file.gcount()) == size;
}

std::uint64_t FileSystemDirectory::getSize(const std::string& path) const {
    if (rootError_) return 0;
    std::error_code error;
    const std::optional<fs::path> resolved = resolveInside(resolvedRoot_, path, error);
    if (!resolved) return 0;
    const std::uintmax_t size = fs::file_size(*resolved, error);
    return error ? 0 : size;
}

bool FileSystemDirectory::exists(const std::string& path) const {
    if (rootError_) throw fs::filesystem_error("cannot resolve the texture-pack folder", root_, rootError_);
    std::error_code error;
    const std::optional<fs::path> resolved = resolveInside(resolvedRoot_, path, error);
    if (error) throw fs::filesystem_error("cannot check a texture-pack path", root_ / path, error);
    return resolved && fs::exists(*resolved);
}

std::string FileSystemDirectory::makeCanonical(const std::string& path) const {
    const std::optional<fs::path> relative = plainRelative(path);
    if (!relative || rootError_) return {};
    std::error_code error;
    const fs::path resolved = fs::canonical(resolvedRoot_ / *relative, error);
    if (error) return {};
    const std::optional<fs::path> inside = relativeInside(resolvedRoot_, resolved);
    return inside ? inside->string() : std::string();
}

std::string FileSystemDirectory::whyNotReadable(const std::string& path) const {
    const std::optional<fs::path> relative = plainRelative(path);
    if (!relative) return "is no relative path";
    if (*relative->begin() == "..") return "leads out of the pack";
    if (*relative == ".") return "names the pack's own folder";
    if (rootError_) return "cannot be looked up (" + rootError_.message() + ")";
    const fs::path spelled = resolvedRoot_ / *relative;
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(spelled, error);
    if (error) return "cannot be looked up (" + error.message() + ")";
    if (!relativeInside(resolvedRoot_, resolved)) return "leads out of the pack through a link";
    const fs::file_status status = fs::status(resolved, error);
    if (status.type() == fs::file_type::not_found) {
        std::error_code ignored;
        return fs::is_symlink(fs::symlink_status(spelled, ignored)) ? "is a link to nothing" : kMissingFile;
    }
    if (error) return "cannot be looked up (" + error.message() + ")";
    switch (status.type()) {
    case fs::file_type::regular:
        return {};
    case fs::file_type::directory:
        return "is a folder";
    case fs::file_type::fifo:
        return "is a named pipe";
    default:
        return "is no regular file";
    }
}

} // namespace Plix
