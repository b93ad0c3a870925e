#pragma once
// Reading and writing the mod system's own JSON files in the data folder.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace drummet {

// The document in P when P is a regular file of at most `limit` bytes that
// parses as strict JSON (no comments); else the one in P + ".bak" under the
// same test; else nothing.
std::optional<nlohmann::json> read_json_with_backup(const std::filesystem::path& path, std::uint64_t limit);

// Writes `document` with an indent of 4 and no final newline through
// P + ".temp" and puts it in place of P. False, with P and its backup as they
// were, when the text would be larger than `limit` (the readers would refuse
// it), holds a string that is not UTF-8, or cannot be written and closed in
// full; the side file is then removed.
bool write_json_file(const std::filesystem::path& path, const nlohmann::json& document, std::uint64_t limit);

} // namespace drummet
