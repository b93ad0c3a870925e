#pragma once
// The desktop's native open-file dialog.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct FileFilter {
    std::string name;                    // shown to the user, e.g. "N64 ROM"
    std::vector<std::string> extensions; // without dots, e.g. {"z64", "n64"}
};

// Shows the dialog and waits for the user. Nothing when no display can be
// reached, when the dialog fails, or when the user cancels: all read as "no
// file chosen".
std::optional<std::filesystem::path> choose_file_to_open(const std::string& title, const FileFilter& filter);

} // namespace platform
