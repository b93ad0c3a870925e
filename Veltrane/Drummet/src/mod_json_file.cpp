// The mod system's JSON files: read with the ".bak" fallback, written
// through the ".temp" side file.

#include "mod_json_file_private.h"

#include "drummet/safe_file.h"

#include <array>
#include <fstream>
#include <string>
#include <system_error>

namespace drummet {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Tested before opening: an input stream opened on a named pipe would wait
// for a writer, and a folder opens but never reads.
bool is_regular(const fs::path& path) {
    std::error_code failed;
    return fs::is_regular_file(fs::status(path, failed));
}

std::optional<json> parse_within(std::ifstream& file, std::uint64_t limit) {
    if (!file.is_open()) return std::nullopt;
    std::string text;
    std::array<char, 16384> buffer;
    while (file.read(buffer.data(), buffer.size()) || file.gcount() > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(file.gcount()));
        if (text.size() > limit) return std::nullopt;
    }
    if (file.bad()) return std::nullopt;
    json document = json::parse(text, nullptr, false, false);
    if (document.is_discarded()) return std::nullopt;
    return document;
}

} // namespace

std::optional<json> read_json_with_backup(const fs::path& path, std::uint64_t limit) {
    if (is_regular(path)) {
        std::ifstream file(path, std::ios::binary);
        if (std::optional<json> document = parse_within(file, limit)) return document;
    }
    const fs::path backup = backup_file_path(path);
    if (!is_regular(backup)) return std::nullopt;
    std::ifstream file(backup, std::ios::binary);
    return parse_within(file, limit);
}

bool write_json_file(const fs::path& path, const json& document, std::uint64_t limit) {
    std::string text;
    try {
        text = document.dump(4);
    } catch (const json::type_error&) {
        return false; // a string that is no UTF-8
    }
    if (text.size() > limit) return false;

    // Through the side file, whole or not at all: a full disk or a
    // file-size limit fails the write and leaves the file as it was, and a
    // link is written through, never replaced by a file of its own. Where
    // the folder takes no side file, the file is written in place, a copy
    // of it kept first (safe_file.h).
    std::error_code ignored;
    return write_output_file(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, ignored);
}

} // namespace drummet
