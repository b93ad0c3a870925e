#pragma once
// The desktop's native file dialogs: open a file, save a file, pick a folder.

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

// The same dialog with any number of filters, offered in the given order with
// the first one selected and "All files" after them.
FileChoice choose_existing_file(const std::string& title, const std::vector<FileFilter>& filters);

// A save dialog: the user may name a file that does not exist yet, and is
// asked before an existing one is chosen. Filters as for choose_existing_file.
FileChoice choose_file_to_save(const std::string& title, const std::vector<FileFilter>& filters);

// A folder picker; `path` names the chosen folder.
FileChoice choose_folder(const std::string& title);

// Each of these reports `none` at once when there is no display, and handles
// SIGINT and SIGTERM as choose_file_to_open does.

} // namespace platform
