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
};

} // namespace Plix
