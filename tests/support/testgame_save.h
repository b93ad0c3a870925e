#pragma once
// What the test game leaves in its save file, for tests that run the program
// and read the file back.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace testgame_save {

inline std::vector<unsigned char> file_bytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The 32 bytes the test game writes at the start of its save.
inline std::vector<unsigned char> written_start() {
    std::vector<unsigned char> bytes;
    for (unsigned i = 0; i < 32; ++i)
        bytes.push_back(static_cast<unsigned char>(0xC5 ^ (i * 11)));
    return bytes;
}

} // namespace testgame_save
