#pragma once
// What the fuzz targets of the program's own JSON files share: a scratch
// folder, and the input laid out as the file alone, the file with a good
// backup beside it, or the backup behind a file that does not parse.
//
// The first input byte chooses the layout (its low two bits) and whether the
// input may be laid out at the reader's size limit (its high six bits all
// set: padded with spaces to exactly the limit, where it reads as unpadded;
// all but the lowest of them set: one byte past it, where the backup is read).
// Writing and parsing megabytes costs as much as a thousand small inputs, and
// the fuzzer favours the rare paths a padded input reaches, so only one such
// input in 32, chosen by a hash of its bytes, is padded: a mutation of a
// padded input mostly is not. seeds/gen_mod_storage_seeds.py writes seeds
// that are.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fuzz_json {

namespace fs = std::filesystem;

inline void check(bool holds) {
    if (!holds) std::abort();
}

// In memory where the host has it: every written file is synced, which a
// disk would make the slowest step by far.
struct ScratchFolder {
    fs::path path;
    explicit ScratchFolder(const char* name) {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / (std::string(name) + "_XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

enum class Layout { file_alone, file_with_good_backup, backup_behind_broken_file };

// Where one input goes, and how far it is padded.
struct Input {
    Layout layout;
    const std::uint8_t* data;
    std::size_t size;
    std::size_t padded;
};

// 32-bit FNV-1a; only its high bits mix in every byte.
inline std::uint32_t fnv1a(const std::uint8_t* data, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

// The input without its layout byte; nothing for an empty input or one past
// `limit` (the reader refuses those unread).
inline bool split_input(const std::uint8_t* data, std::size_t size, std::size_t limit, Input& input) {
    if (size == 0 || size > limit) return false;
    input.layout = static_cast<Layout>((data[0] & 3) % 3);
    input.data = data + 1;
    input.size = size - 1;
    const unsigned padding = data[0] >> 2;
    const bool chosen = (padding == 63 || padding == 62) && fnv1a(input.data, input.size) >> 27 == 0;
    input.padded = !chosen ? input.size : padding == 63 ? limit : limit + 1;
    return true;
}

inline void write(const fs::path& path, const std::uint8_t* data, std::size_t size, std::size_t padded,
                  std::size_t limit) {
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (padded > size && padded <= limit) file << std::string(padded - size, ' ');
    }
    if (padded > limit) fs::resize_file(path, padded);
}

inline void write(const fs::path& path, const std::string& text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    write(path, bytes, text.size(), text.size(), text.size());
}

inline void remove_with_backup(const fs::path& path) {
    fs::path backup = path;
    backup += ".bak";
    std::error_code ignored;
    fs::remove(path, ignored);
    fs::remove(backup, ignored);
}

// Writes `path` and its ".bak" as the input's layout says: `broken_start`
// is the text of a file that does not parse, `good_backup` one that reads.
inline void lay_out(const Input& input, const fs::path& path, std::size_t limit, const std::string& broken_start,
                    const std::string& good_backup) {
    fs::path backup = path;
    backup += ".bak";
    remove_with_backup(path);
    if (input.layout == Layout::backup_behind_broken_file) {
        write(path, broken_start);
        write(backup, input.data, input.size, input.padded, limit);
    } else {
        write(path, input.data, input.size, input.padded, limit);
        if (input.layout == Layout::file_with_good_backup) write(backup, good_backup);
    }
}

} // namespace fuzz_json
