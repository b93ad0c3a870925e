#pragma once
// Read-only zip archives, shared by mod containers and texture packs: the
// central directory, exact (case-sensitive) name lookup, and entries that are
// stored, deflated or zstd-compressed (method 93). An archive comes from a
// file, read through its handle, or from bytes the caller keeps alive.
//
// Archives are outside input: every entry read is checked against its
// declared size, sizes above the archive's limit are refused before anything
// is allocated for them, and memory grows only with bytes actually produced.
// A file is never mapped: one that another program truncates or rewrites
// while it is open makes reads fail as `corrupt`, never the program fault.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zip_archive {

enum class OpenResult : std::uint8_t {
    opened,
    cannot_open_file, // the file is missing or unreadable
    not_a_file,       // a folder, a named pipe, a device: no regular file
    not_a_zip,        // no readable central directory (an empty file included)
};

enum class ReadResult : std::uint8_t {
    read,
    not_found,   // no entry has exactly this name
    too_large,   // the entry declares more bytes than the archive's limit, or than read_into's buffer
    unsupported, // an encrypted entry, or a method other than store, deflate and zstd
    corrupt,     // the data does not decode, fails its CRC, differs from its declared size, or
                 // cannot be read from the file (which may have changed since it was opened)
};

// Entries above this size are refused unless the archive is opened with
// another limit.
inline constexpr std::uint64_t default_entry_size_limit = std::uint64_t{512} << 20;

// One entry of the central directory.
struct EntryInfo {
    std::string name;          // as `read` takes it
    std::uint64_t size = 0;    // uncompressed, as the archive declares it
    bool is_directory = false; // a name ending in '/' or '\\', or the DOS folder attribute
    // Stored, deflated or zstd, not encrypted and within the archive's limit:
    // what a read does not refuse before looking at the data.
    bool readable = false;
};

// One open archive. Default-made, failed to open or moved from, it is closed:
// it holds no entry. Reads may come from several threads at once: each finds,
// reads and decodes its entry through a handle of its own.
class ZipArchive {
public:
    ZipArchive();
    ZipArchive(ZipArchive&& other) noexcept;
    ZipArchive& operator=(ZipArchive&& other) noexcept;
    ~ZipArchive();

    // Opens the file (never waiting on a pipe or device) and reads its central
    // directory; entries are read from the file as they are asked for. `out`
    // is replaced by the opened archive, or closed when the result is not
    // `opened`.
    static OpenResult open_file(const std::filesystem::path& path, ZipArchive& out,
                                std::uint64_t entry_size_limit = default_entry_size_limit);
    // Reads the archive in `image` in place: the bytes must stay valid and
    // unchanged for as long as the archive is open.
    static OpenResult open_memory(std::span<const std::uint8_t> image, ZipArchive& out,
                                  std::uint64_t entry_size_limit = default_entry_size_limit);

    bool is_open() const { return state_ != nullptr; }
    bool contains(const std::string& name) const;
    // The entry's whole content in `out` (emptied on every result but `read`).
    // `size_limit` lowers the archive's limit for this read: a larger entry
    // is `too_large`, refused before anything is allocated for it.
    ReadResult read(const std::string& name, std::vector<std::uint8_t>& out,
                    std::uint64_t size_limit = ~std::uint64_t{0}) const;
    // The entry's content into the front of `out`, which must hold at least
    // its declared size: when it does not, the result is `too_large` and
    // nothing is written. Bytes past the entry stay as they were; on a result
    // other than `read` the front may hold part of the entry.
    ReadResult read_into(const std::string& name, std::span<std::uint8_t> out) const;
    // The names of all entries in central-directory order.
    std::vector<std::string> entry_names() const;
    // Every entry in central-directory order. Of entries that share one name,
    // `read` reaches the first.
    std::vector<EntryInfo> entries() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace zip_archive
