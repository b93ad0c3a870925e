#include "app/settings_file.h"

#include "platform/files.h"

#include <fstream>
#include <system_error>

namespace Plix {

bool replaceFileWhole(const std::filesystem::path& path, const std::function<bool(std::ostream&)>& write) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    bool written = false;
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (file.is_open()) {
            written = write(file);
            file.close();
            written = written && !file.fail();
        }
    }
    if (written && platform::sync_file(temporary) && platform::replace_file(temporary, path)) {
        // The rename itself lasts once the folder's entries are on the disk.
        const std::filesystem::path folder = path.parent_path();
        platform::sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
        return true;
    }
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
}

} // namespace Plix
