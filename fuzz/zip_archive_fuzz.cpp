// Zip archives from mod containers and texture packs: any bytes must open or
// be refused, and every entry must read whole or be refused, without a
// sanitizer finding and within the archive's size limit.

#include "zip_archive/zip_archive.h"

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
        check(!archive.is_open() && archive.entry_names().empty());
        return 0;
    }
    const std::vector<std::string> names = archive.entry_names();
    for (std::size_t i = 0; i < names.size() && i < 32; ++i) {
        std::vector<std::uint8_t> first, second;
        const zip_archive::ReadResult result = archive.read(names[i], first);
        if (result != zip_archive::ReadResult::read) {
            check(first.empty());
            continue;
        }
        check(first.size() <= limit);
        // Reading again gives the same bytes: nothing of one read leaks into the next.
        check(archive.read(names[i], second) == zip_archive::ReadResult::read && second == first);
    }
    return 0;
}
