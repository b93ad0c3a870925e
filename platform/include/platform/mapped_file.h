#pragma once
// Whole files mapped read-only into memory, for archives that are read in
// place (mod containers, texture packs) without copying them first.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace platform {

enum class MapFileResult : std::uint8_t {
    mapped,
    cannot_open, // missing, no permission, or any other refusal to open
    not_a_file,  // a folder or another kind of entry than a regular file
    empty,       // a regular file of 0 bytes: there is nothing to map
    cannot_map,  // the host refused the mapping
};

// Owns one read-only mapping; the file itself is closed once mapped. Empty
// (no bytes) when default-made or moved from.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // Maps the whole file at `path`. On any result but `mapped`, `out` is left
    // empty. Changes another process makes to the file afterwards may show
    // through; the bytes are never written.
    static MapFileResult map(const std::filesystem::path& path, MappedFile& out);

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    void release() noexcept;

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace platform
