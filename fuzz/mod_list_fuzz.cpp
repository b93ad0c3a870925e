// "mods.json" in the data folder, as anything may have left it there: any
// bytes, in the file or in its ".bak" copy, must read without a sanitizer
// finding; a list that is refused leaves the outputs untouched, and one
// that reads gives lists that are written back and read again unchanged.
//
// The first byte chooses where the rest goes: the file alone, the file with
// a good backup beside it, or the backup behind a file that does not parse.
// Some inputs are laid out at the 4 MiB limit: padded with spaces to exactly
// the limit they read as unpadded, one byte past it the backup is read.

#include "drummet/mod_storage.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

void check(bool holds) {
    if (!holds) std::abort();
}

// In memory where the host has it: every written file is synced, which a
// disk would make the slowest step by far.
struct ScratchFolder {
    fs::path path;
    ScratchFolder() {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "mod_list_fuzz_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& folder() {
    static const ScratchFolder scratch;
    return scratch.path;
}

void write(const fs::path& path, const std::uint8_t* data, std::size_t size, std::size_t padded) {
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (padded > size && padded <= drummet::mod_list_size_limit) file << std::string(padded - size, ' ');
    }
    if (padded > drummet::mod_list_size_limit) fs::resize_file(path, padded);
}

void write(const fs::path& path, const std::string& text) {
    write(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), text.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > drummet::mod_list_size_limit) return 0;
    const int layout = data[0] % 3;
    ++data;
    --size;
    const std::size_t limit = drummet::mod_list_size_limit;
    const std::size_t padded = size % 64 == 0 ? limit : size % 64 == 1 ? limit + 1 : size;

    const fs::path path = folder() / "mods.json";
    fs::path backup = path;
    backup += ".bak";
    std::error_code ignored;
    fs::remove(backup, ignored);
    const std::string good_backup = R"({"enabled_mods": ["saved"], "mod_order": ["saved", "other"]})";
    if (layout == 2) {
        write(path, "{\"mod_order\": [");
        write(backup, data, size, padded);
    } else {
        write(path, data, size, padded);
        if (layout == 1) write(backup, good_backup);
    }

    std::unordered_set<std::string> enabled{"kept"};
    std::vector<std::string> order{"kept"};
    const bool read = drummet::read_mod_list(path, enabled, order);
    if (!read) {
        check(layout != 1);
        check(enabled == std::unordered_set<std::string>{"kept"});
        check(order == std::vector<std::string>{"kept"});
        return 0;
    }
    check(enabled.contains("kept"));
    if (padded > limit && layout == 1) {
        // Past the limit the file is not read: the backup is.
        check(enabled == std::unordered_set<std::string>({"kept", "saved"}));
        check(order == std::vector<std::string>({"saved", "other"}));
    }

    const fs::path again = folder() / "again.json";
    fs::remove(again, ignored);
    fs::path again_backup = again;
    again_backup += ".bak";
    fs::remove(again_backup, ignored);
    if (!drummet::write_mod_list(again, enabled, order)) {
        check(!fs::exists(again));
        return 0;
    }
    std::unordered_set<std::string> enabled_again;
    std::vector<std::string> order_again;
    check(drummet::read_mod_list(again, enabled_again, order_again));
    check(enabled_again == enabled && order_again == order);
    return 0;
}
