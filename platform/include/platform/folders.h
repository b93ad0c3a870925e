#pragma once
// Well-known folders: the user's, and the program's own.

#include <filesystem>

namespace platform {

// The per-user folder for local application data: $LOCALAPPDATA when set and
// not empty, else $XDG_DATA_HOME, else $HOME/.local/share. Empty when none of
// them is set.
std::filesystem::path local_app_data_folder();

// The folder of the running executable, where the programs built with it
// lie. Empty when the host cannot tell.
std::filesystem::path executable_folder();

} // namespace platform
