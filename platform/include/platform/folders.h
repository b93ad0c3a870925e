#pragma once
// Well-known per-user folders.

#include <filesystem>

namespace platform {

// The per-user folder for local application data: $LOCALAPPDATA when set and
// not empty, else $XDG_DATA_HOME, else $HOME/.local/share. Empty when none of
// them is set.
std::filesystem::path local_app_data_folder();

} // namespace platform
