#pragma once
// Helpers for tests that read zip archives: files as bytes, Python's zipfile
// as the outside writer, and in-place edits of an archive's central
// directory to make the faults a reader must catch.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace zip_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    write_bytes(path, Bytes(text.begin(), text.end()));
}

// Zips, with Python's zipfile, every file under each folder into its
// archive: pairs of (folder, archive), written in one run of Python.
inline void zip_folders(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& jobs) {
    std::string command = std::string("python3 ") + ZIP_FOLDER_SCRIPT;
    for (const auto& [folder, archive] : jobs)
        command += " '" + archive.string() + "' '" + folder.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

inline std::uint32_t get_u32(const Bytes& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}
inline std::uint16_t get_u16(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
inline void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void put_u16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Offsets of the fields of one central-directory record, as the zip
// application note lays them out.
struct CentralRecord {
    std::size_t at = 0;
    std::size_t flags() const { return at + 8; }
    std::size_t method() const { return at + 10; }
    std::size_t crc() const { return at + 16; }
    std::size_t compressed_size() const { return at + 20; }
    std::size_t size() const { return at + 24; }
    std::size_t external_attributes() const { return at + 38; }
    std::size_t local_header() const { return at + 42; }
};

// Every central-directory record of the archive, with its name, in
// directory order.
inline std::vector<std::pair<std::string, CentralRecord>> central_records(const Bytes& archive) {
    std::vector<std::pair<std::string, CentralRecord>> records;
    std::size_t end = archive.size() - 22;
    while (end > 0 && get_u32(archive, end) != 0x06054B50)
        --end;
    std::size_t at = get_u32(archive, end + 16);
    for (std::uint16_t i = 0, count = get_u16(archive, end + 10); i < count; ++i) {
        const std::uint16_t name_length = get_u16(archive, at + 28);
        records.emplace_back(std::string(archive.begin() + static_cast<std::ptrdiff_t>(at + 46),
                                         archive.begin() + static_cast<std::ptrdiff_t>(at + 46 + name_length)),
                             CentralRecord{at});
        at += 46 + name_length + get_u16(archive, at + 30) + get_u16(archive, at + 32);
    }
    return records;
}

// The central-directory record of the entry `name`; fails the test when the
// archive has none.
inline CentralRecord find_entry(const Bytes& archive, const std::string& name) {
    for (const auto& [entry, record] : central_records(archive)) {
        if (entry == name) return record;
    }
    ADD_FAILURE() << "no entry " << name;
    return {};
}

// Where the entry's stored or compressed bytes start.
inline std::size_t data_start(const Bytes& archive, const CentralRecord& record) {
    const std::size_t local = get_u32(archive, record.local_header());
    return local + 30 + get_u16(archive, local + 26) + get_u16(archive, local + 28);
}

// Where the entry's data ends: its last stored or compressed byte + 1.
inline std::size_t data_end(const Bytes& archive, const CentralRecord& record) {
    return data_start(archive, record) + get_u32(archive, record.compressed_size());
}

// Whether the entry's local header and data in `now` are still the bytes
// `original` held there.
inline bool entry_intact(const Bytes& original, const Bytes& now, const CentralRecord& record) {
    const std::size_t from = get_u32(original, record.local_header());
    const std::size_t to = data_end(original, record);
    return now.size() >= to && std::equal(original.begin() + static_cast<std::ptrdiff_t>(from),
                                          original.begin() + static_cast<std::ptrdiff_t>(to),
                                          now.begin() + static_cast<std::ptrdiff_t>(from));
}

// What another program may do to an archive that is open here: cut it short
// in place, or write other bytes over it in place. `original` is what the
// file held when it was opened.
struct Replacement {
    const char* name;
    void (*apply)(const std::filesystem::path& path, const Bytes& original);
};

inline void overwrite_in_place(const std::filesystem::path& path, const Bytes& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

inline constexpr Replacement replacements[] = {
    {"truncated to 0 bytes",
     [](const std::filesystem::path& path, const Bytes&) { std::filesystem::resize_file(path, 0); }},
    {"truncated to half", [](const std::filesystem::path& path,
                             const Bytes& original) { std::filesystem::resize_file(path, original.size() / 2); }},
    // Headers and directory as they were, every entry's data changed: the
    // archive still looks whole, but holds other contents.
    {"rewritten with other contents",
     [](const std::filesystem::path& path, const Bytes& original) {
         Bytes changed = original;
         for (const auto& [name, record] : central_records(original)) {
             for (std::size_t at = data_start(original, record); at < data_end(original, record); ++at)
                 changed[at] ^= 0x5A;
         }
         overwrite_in_place(path, changed);
     }},
    {"rewritten with other bytes throughout",
     [](const std::filesystem::path& path, const Bytes& original) {
         Bytes changed = original;
         for (std::uint8_t& byte : changed)
             byte = static_cast<std::uint8_t>(~byte);
         overwrite_in_place(path, changed);
     }},
};

} // namespace zip_test
