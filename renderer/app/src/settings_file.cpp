#include "app/settings_file.h"

#include "platform/files.h"
#include "platform/write_only_file.h"

#include <fstream>
#include <system_error>

namespace Plix {

bool replaceFileWhole(const std::filesystem::path& path, const std::function<bool(std::ostream&)>& write) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    bool written = false;
    {
        // Made with the file's owner and permission bits, which the stream's
        // open of an existing file keeps and the rename then puts in place.
        // Nothing is made where the side file's name is taken by something
        // else (a folder), and that stays.
        platform::WriteOnlyFile made;
        std::error_code error;
        if (platform::WriteOnlyFile::open_replacement(temporary, path, made, error) !=
            platform::OpenFileResult::opened) {
            return false;
        }
        std::ofstream file;
        if (made.close(error)) file.open(temporary, std::ios::binary | std::ios::trunc);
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
