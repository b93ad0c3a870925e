// Zip archives from mod containers and texture packs: any bytes must open or
// be refused, and every entry must read whole or be refused, without a
// sanitizer finding and within the archive's size limit.

#include "zip_archive/zip_archive.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Small, so that inputs declaring large entries stay fast to refuse.
constexpr std::uint64_t limit = 1 << 20;

void check(bool holds) {
    if (!holds) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zip_archive::ZipArchive archive;
    if (zip_archive::ZipArchive::open_memory({data, size}, archive, limit) != zip_archive::OpenResult::opened) {
        check(!archive.is_open() && archive.entry_names().empty() && archive.entries().empty());
        return 0;
    }
    const std::vector<std::string> names = archive.entry_names();
    const std::vector<zip_archive::EntryInfo> entries = archive.entries();
    check(entries.size() == names.size());
    for (std::size_t i = 0; i < names.size() && i < 32; ++i) {
        check(entries[i].name == names[i]);
        std::vector<std::uint8_t> first, second;
        const zip_archive::ReadResult result = archive.read(names[i], first);
        if (result != zip_archive::ReadResult::read) {
            check(first.empty());
            continue;
        }
        check(first.size() <= limit);
        // Reading again gives the same bytes: nothing of one read leaks into the next.
        check(archive.read(names[i], second) == zip_archive::ReadResult::read && second == first);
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
