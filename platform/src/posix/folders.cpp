/*
 * Finds a per-user data folder from environment variables and the executable's folder from /proc.
 * Each returns an empty path when nothing can be found.
 */
#include "platform/folders.h"

#include <cstdlib>
#include <system_error>

namespace platform {

static const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

std::filesystem::path local_app_data_folder() {
    // LOCALAPPDATA wins, then XDG_DATA_HOME, then HOME. Empty values count as unset, so with only
    // HOME=/home/u the result is /home/u/.local/share.
    if (const char* dir = non_empty_env("LOCALAPPDATA")) return dir;
    if (const char* dir = non_empty_env("XDG_DATA_HOME")) return dir;
    if (const char* home = non_empty_env("HOME")) return std::filesystem::path(home) / ".local" / "share";
    return {};
}

std::filesystem::path executable_folder() {
    std::error_code error;
    // The error_code overload does not throw; a failed read gives an empty path.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable.parent_path();
}

} // namespace platform
