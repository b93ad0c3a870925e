#pragma once
// The read-only view of a texture pack, over a folder or a zip archive.
// Paths given and returned are UTF-8, relative to the file system's root,
// with '/' between their parts. All operations only read what construction
// set up, so one file system may serve several threads; an iterator belongs
// to one thread.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace Plix {

class FileSystemIteratorImplementation {
public:
    virtual ~FileSystemIteratorImplementation() = default;
    // The current file's path; valid until the next increment.
    virtual const std::string& value() = 0;
    virtual void increment() = 0;
    virtual bool equals(const FileSystemIteratorImplementation& other) const = 0;
};

// Copies share one position: advancing one advances all of them.
class FileSystemIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;

    explicit FileSystemIterator(std::shared_ptr<FileSystemIteratorImplementation> implementation)
        : implementation_(std::move(implementation)) {}

    const std::string& operator*() const { return implementation_->value(); }
    FileSystemIterator& operator++() {
        implementation_->increment();
        return *this;
    }
    bool operator==(const FileSystemIterator& other) const { return implementation_->equals(*other.implementation_); }

private:
    std::shared_ptr<FileSystemIteratorImplementation> implementation_;
};

// What whyNotReadable says of a path that names nothing at all.
inline constexpr char kMissingFile[] = "is missing";

// One walk of a pack, for looking many paths up against it without asking
// the host for each: its files as begin() lists them, and what else the walk
// met on the way.
struct FileListing {
    // How a path is looked up in this listing: by asking the file system
    // itself (the listing knows nothing but the files), or by the spelling
    // begin() would list it under (as given, or with its dot segments and
    // doubled separators taken lexically) when no link lies on its way.
    enum class Lookup : std::uint8_t { askFileSystem, asGiven, lexicallyNormal };

    std::vector<std::string> files;
    // Entries that are links, by their own names: whatever they lead to, a
    // path through one of them is for the file system to resolve.
    std::unordered_set<std::string> links;
    // Entries that are neither regular files nor links: folders, pipes,
    // sockets, devices.
    std::unordered_set<std::string> others;
    Lookup lookup = Lookup::askFileSystem;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Every regular file, in no particular order; never folders.
    virtual FileSystemIterator begin() const = 0;
    virtual FileSystemIterator end() const = 0;
    // Reads the file into destination[0, size). False when it cannot be read
    // or gives fewer than `size` bytes, and for some kinds of file system
    // when it holds more.
    virtual bool load(const std::string& path, std::uint8_t* destination, std::size_t size) const = 0;
    // 0 for a missing file.
    virtual std::uint64_t getSize(const std::string& path) const = 0;
    virtual bool exists(const std::string& path) const = 0;
    // The one spelling of `path` under which begin() lists it; empty when
    // there is none.
    virtual std::string makeCanonical(const std::string& path) const = 0;
    // Every file as begin() lists it, in one walk. This one knows nothing
    // else of the pack, so each look-up asks the file system.
    virtual FileListing list() const;
    // Why `path` names no file a load can read, as words that follow "it"
    // ("is missing", "leads out of the pack through a link"); empty when it
    // names one. For messages: asked once a read has failed.
    virtual std::string whyNotReadable(const std::string& path) const;
};

inline FileListing FileSystem::list() const {
    FileListing listing;
    for (auto file = begin(); file != end(); ++file)
        listing.files.push_back(*file);
    return listing;
}

inline std::string FileSystem::whyNotReadable(const std::string& path) const {
    return exists(path) ? std::string() : std::string(kMissingFile);
}

} // namespace Plix
