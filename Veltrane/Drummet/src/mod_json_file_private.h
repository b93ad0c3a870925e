#pragma once
// Reading and writing the mod system's own JSON files in the data folder.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace drummet {

// The document in P when P is a regular file of at most `limit` bytes that
// parses as strict JSON (no comments); else the one in its backup
// (backup_file_path: beside the file a link leads to) under the same test;
// else nothing.
std::optional<nlohmann::json> read_json_with_backup(const std::filesystem::path& path, std::uint64_t limit);

// Writes `document` with an indent of 4 and no final newline through
// P + ".temp" and puts it in place of P, as safe_file.h does it (in place
// where the folder takes no side file): a P that is a link stays one, and
// the file it leads to gets the new version. False when the text would be
// larger than `limit` (the readers would refuse it), holds a string that is
// not UTF-8, cannot be written and closed in full, or P is a link that leads
// to no regular file (to nothing, a folder, round in a loop); the side file
// is then removed, and P is as it was but after a write in place that failed
// part-way (safe_file.h tells what that leaves).
bool write_json_file(const std::filesystem::path& path, const nlohmann::json& document, std::uint64_t limit);

} // namespace drummet
