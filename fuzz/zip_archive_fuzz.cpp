// Zip archives from mod containers and texture packs: any bytes must open or
// be refused, and every entry must read whole or be refused, without a
// sanitizer finding and within the archive's size limit and each read's own.
// The same bytes are opened from memory and from a file read through its
// handle, and both must say the same.

#include "zip_archive/zip_archive.h"

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Small, so that inputs declaring large entries stay fast to refuse.
constexpr std::uint64_t limit = 1 << 20;

void check(bool holds) {
    if (!holds) std::abort();
}

// A folder of this run's own, removed when the run ends.
struct ScratchFolder {
    fs::path path;
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "zip_archive_fuzz_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Where every input is written as a file.
const fs::path& archive_path() {
    static const ScratchFolder folder;
    static const fs::path path = folder.path / "input.zip";
    return path;
}

void write_file(const std::uint8_t* data, std::size_t size) {
    std::ofstream file(archive_path(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zip_archive::ZipArchive archive;
    const zip_archive::OpenResult opened = zip_archive::ZipArchive::open_memory({data, size}, archive, limit);
    write_file(data, size);
    zip_archive::ZipArchive from_file;
    check(zip_archive::ZipArchive::open_file(archive_path(), from_file, limit) == opened);
    if (opened != zip_archive::OpenResult::opened) {
        check(!archive.is_open() && archive.entry_names().empty() && archive.entries().empty());
        check(!from_file.is_open());
        return 0;
    }
    const std::vector<std::string> names = archive.entry_names();
    const std::vector<zip_archive::EntryInfo> entries = archive.entries();
    check(entries.size() == names.size());
    check(from_file.entry_names() == names);
    for (std::size_t i = 0; i < names.size() && i < 32; ++i) {
        check(entries[i].name == names[i]);
        std::vector<std::uint8_t> first, second, through_file;
        const zip_archive::ReadResult result = archive.read(names[i], first);
        check(from_file.read(names[i], through_file) == result && through_file == first);
        if (result != zip_archive::ReadResult::read) {
            check(first.empty());
            continue;
        }
        check(first.size() <= limit);
        // Reading again gives the same bytes: nothing of one read leaks into the next.
        check(archive.read(names[i], second) == zip_archive::ReadResult::read && second == first);
        // A read's own limit: exactly the size is enough, one byte less is
        // refused with nothing.
        check(archive.read(names[i], second, first.size()) == zip_archive::ReadResult::read && second == first);
        if (!first.empty()) {
            check(archive.read(names[i], second, first.size() - 1) == zip_archive::ReadResult::too_large);
            check(second.empty());
        }
        // Into a buffer: the same bytes at its front, the rest untouched; one
        // byte short, refused untouched. (The first entry of a name is the one
        // read; a later namesake may declare another size.)
        const bool first_of_name =
            std::find(names.begin(), names.end(), names[i]) == names.begin() + static_cast<std::ptrdiff_t>(i);
        if (first_of_name && entries[i].size == first.size()) {
            std::vector<std::uint8_t> buffer(first.size() + 1, 0xA5);
            check(archive.read_into(names[i], buffer) == zip_archive::ReadResult::read);
            check(std::equal(first.begin(), first.end(), buffer.begin()) && buffer.back() == 0xA5);
            if (!first.empty()) {
                buffer.assign(first.size() - 1, 0xA5);
                check(archive.read_into(names[i], buffer) == zip_archive::ReadResult::too_large);
                check(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0xA5; }));
            }
        }
    }
    return 0;
}
