#include "mod_tool/mod_folder.h"

#include "text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

namespace mod_tool {

namespace {

namespace fs = std::filesystem;

std::string reason(int error) { return std::strerror(error); }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, for the error that a late write reports only here.
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

struct OutputFile {
    const char* name;
    std::string_view bytes;
    std::string side{}; // the hidden name it is written under first
    bool existed = false;
    enum class Placed { no, exchanged, created, replaced } placed = Placed::no;
};

void make_folder(const fs::path& folder) {
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (fs::is_directory(status)) return;
    if (fs::exists(status)) throw ModFolderError(folder, "Not a folder");
    fs::create_directories(folder, error);
    if (error) throw ModFolderError(folder, text("Cannot make the folder (", error.message(), ")"));
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Writes the file whole under a side name of its own in the folder and
// syncs it; the side name is kept in `file`.
void write_side_file(int folder, const fs::path& folder_path, OutputFile& file) {
    const fs::path shown = folder_path / file.name;
    for (int attempt = 0; file.side.empty(); ++attempt) {
        // A side file left by a run that was stopped keeps its name: the
        // next one is taken.
        const std::string side = text(".", file.name, ".cvmod-", ::getpid(), "-", attempt);
        const int fd = ::openat(folder, side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST && attempt < 100) continue;
        if (fd < 0) throw ModFolderError(shown, text("Cannot write the file (", reason(errno), ")"));
        file.side = side;
        Descriptor out(fd);
        if (!write_all(fd, file.bytes) || ::fsync(fd) != 0 || out.close() != 0) {
            throw ModFolderError(shown, text("Cannot write the file (", reason(errno), ")"));
        }
    }
}

// Moves a side file into place. Where the file exists, the two are
// exchanged, so that the old one stays under the side name until all three
// are in place and can be put back; a file system that cannot exchange gets
// a plain rename.
int place(int folder, OutputFile& file) {
    if (file.existed) {
        if (::renameat2(folder, file.side.c_str(), folder, file.name, RENAME_EXCHANGE) == 0) {
            file.placed = OutputFile::Placed::exchanged;
            return 0;
        }
        if (errno != EINVAL && errno != ENOSYS) return errno;
    }
    if (::renameat(folder, file.side.c_str(), folder, file.name) != 0) return errno;
    file.placed = file.existed ? OutputFile::Placed::replaced : OutputFile::Placed::created;
    return 0;
}

// Turns a placed file back: the old one returns, or the new one leaves
// where there was none. False when that cannot be (a plain rename lost the
// old file, or the system refuses).
bool unplace(int folder, OutputFile& file) {
    switch (file.placed) {
    case OutputFile::Placed::exchanged:
        return ::renameat2(folder, file.side.c_str(), folder, file.name, RENAME_EXCHANGE) == 0;
    case OutputFile::Placed::created:
        return ::renameat(folder, file.name, folder, file.side.c_str()) == 0;
    case OutputFile::Placed::replaced:
        return false;
    case OutputFile::Placed::no:
        return true;
    }
    return false;
}

} // namespace

void write_mod_folder(const fs::path& folder_path, const ModFiles& files) {
    make_folder(folder_path);
    const int fd = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw ModFolderError(folder_path, text("Cannot open the folder (", reason(errno), ")"));
    const Descriptor folder(fd);

    // Renamed in this order: the symbol file, which makes the folder a code
    // mod for the game, last.
    std::array<OutputFile, 3> outputs{
        OutputFile{"mod_names.txt", files.names},
        OutputFile{"mod_binary.bin", {reinterpret_cast<const char*>(files.binary.data()), files.binary.size()}},
        OutputFile{"mod_syms.bin", {reinterpret_cast<const char*>(files.symbols.data()), files.symbols.size()}},
    };
    // Whatever happens, no side file stays: after the renames they hold the
    // old files, after a failure the new ones.
    struct SideFiles {
        int folder;
        std::array<OutputFile, 3>& outputs;
        ~SideFiles() {
            for (const OutputFile& file : outputs)
                if (!file.side.empty()) ::unlinkat(folder, file.side.c_str(), 0);
        }
    } side_files{folder.get(), outputs};

    for (OutputFile& file : outputs) {
        struct stat status {};
        if (::fstatat(folder.get(), file.name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(status.st_mode)) {
                throw ModFolderError(folder_path / file.name, "Is a folder, where the mod's file goes");
            }
            file.existed = true;
        } else if (errno != ENOENT) {
            throw ModFolderError(folder_path / file.name, text("Cannot reach the file (", reason(errno), ")"));
        }
    }
    for (OutputFile& file : outputs)
        write_side_file(folder.get(), folder_path, file);

    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const int error = place(folder.get(), outputs[i]);
        if (error == 0) continue;
        std::vector<std::string> mixed;
        for (std::size_t j = i; j-- > 0;)
            if (!unplace(folder.get(), outputs[j])) mixed.push_back(outputs[j].name);
        std::string state = "the folder keeps its old mod";
        if (!mixed.empty()) {
            state = "the folder now holds a new ";
            for (std::size_t k = 0; k < mixed.size(); ++k)
                state += (k == 0 ? "" : " and ") + mixed[k];
            state += " beside old files: run cvmod again";
        }
        throw ModFolderError(folder_path / outputs[i].name,
                             text("Cannot put the new file in place (", reason(error), "); ", state));
    }
    // The renames themselves last through a crash only once the folder is
    // synced; the mod is in place either way.
    ::fsync(folder.get());
}

} // namespace mod_tool
