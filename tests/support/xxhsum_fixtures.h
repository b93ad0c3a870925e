#pragma once
// Fixture folders whose digests xxhsum wrote once (a gen.sh beside them runs
// `xxhsum -H3` and keeps its lines in digests.txt), so the tests compare the
// product's hashes with an outside tool's without running it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace xxhsum_fixtures {

// The bytes of fixture `name` in `folder`; a missing file fails the test.
inline std::vector<std::uint8_t> read(const std::filesystem::path& folder, const std::string& name) {
    std::ifstream file(folder / name, std::ios::binary);
    EXPECT_TRUE(file) << "missing fixture " << name;
    return {std::istreambuf_iterator<char>(file), {}};
}

// The digest on the "XXH3 (name) = hex" line of the folder's digests.txt.
inline std::uint64_t digest(const std::filesystem::path& folder, const std::string& name) {
    std::ifstream list(folder / "digests.txt");
    const std::regex form(R"(XXH3 \((.+)\) = ([0-9a-f]{16}))");
    std::string line;
    std::smatch match;
    while (std::getline(list, line)) {
        if (std::regex_match(line, match, form) && match[1] == name) return std::stoull(match[2], nullptr, 16);
    }
    ADD_FAILURE() << "no digest for " << name;
    return 0;
}

} // namespace xxhsum_fixtures
