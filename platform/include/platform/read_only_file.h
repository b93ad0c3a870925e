#pragma once
// Files of outside origin read in pieces (mod containers and their files,
// texture packs). Every read is a positioned read through the open
// descriptor, so a file truncated or rewritten by another program while it is
// open gives a short or failed read, never a fault; and a path that names a
// pipe or a device is refused without waiting on it.

#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

namespace platform {

enum class OpenFileResult : std::uint8_t {
    opened,
    cannot_open, // missing, no permission, or any other refusal to open
    not_a_file,  // a folder, a named pipe, a device: anything but a regular file
};

// One open regular file, closed with its owner. Closed (no size, every read
// failing) when default-made, failed to open or moved from.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    // Opens the file at `path` (links followed) for reading. The open itself
    // never blocks: a named pipe without a writer is refused as not_a_file
    // like any other entry that is no regular file. On any result but
    // `opened`, `out` is left closed.
    static OpenFileResult open(const std::filesystem::path& path, ReadOnlyFile& out);
    // The same, with the host's reason in `error` on any result but
    // `opened`: a folder is EISDIR, any other entry that is no regular file
    // ENXIO (cleared on `opened`).
    static OpenFileResult open(const std::filesystem::path& path, ReadOnlyFile& out, std::error_code& error);

    bool is_open() const { return fd_ >= 0; }
    // The size the file had when it was opened.
    std::uint64_t size() const { return size_; }
    // Fills `out` from `offset` on: the number of bytes read, fewer than
    // asked only where the file ends now, or -1 on a read error or a closed
    // file. Reads from several threads may run at once.
    std::int64_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // The same, with the host's reason for a -1 in `error` (cleared
    // otherwise).
    std::int64_t read_at(std::uint64_t offset, std::span<std::uint8_t> out, std::error_code& error) const;

private:
    void close() noexcept;

    int fd_ = -1;
    std::uint64_t size_ = 0;
};

} // namespace platform
