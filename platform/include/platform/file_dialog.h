#pragma once
// The desktop's native open-file dialog.

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct FileFilter {
    std::string name;                    // shown to the user, e.g. "N64 ROM"
    std::vector<std::string> extensions; // without dots, e.g. {"z64", "n64"}; matched in any case
};

struct FileChoice {
    enum class Outcome {
        chosen,         // `path` names the file the user picked
        none,           // cancelled, or no dialog could be shown (no display)
        quit_requested, // SIGINT or SIGTERM came while the dialog was open
    };
    Outcome outcome = Outcome::none;
    std::filesystem::path path;
};

// Shows the dialog and waits for the user. `filter` is offered first and
// selected; a second filter, "All files", is always offered after it.
// While the dialog is open, SIGINT and SIGTERM close it and are reported as
// quit_requested instead of reaching the handlers the process had; those
// handlers are back in place when this returns.
FileChoice choose_file_to_open(const std::string& title, const FileFilter& filter);

} // namespace platform
