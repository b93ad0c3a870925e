// The file layer of the fuzz build: the program's platform/files.h with the
// same answers but no fsync. Every accepted input is written back through the
// safe-replacement scheme, and a sync per file held the mod-storage targets
// to a few dozen inputs a second; what a sync guarantees is a power cut's
// matter, which no fuzz input can bring about.

#include "platform/files.h"

#include <cstdio>
#include <system_error>

namespace platform {

bool sync_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool sync_folder(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_directory(folder, error);
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace platform
