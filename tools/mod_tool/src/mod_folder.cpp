#include "mod_tool/mod_folder.h"

#include "text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Where a file of the mod stands while the new files go in.
enum class Step {
    none,      // its name holds the old file, or none
    exchanged, // its name holds the new file, its side name the old one
    created,   // its name holds the new file, where there was none
    linked,    // its name holds the old file, linked under `kept` too
    set_aside, // its name is free, the old file is under `kept`
    replaced,  // its name holds the new file, the old one is under `kept`
};

struct OutputFile {
    const char* name;
    std::string_view bytes;
    std::string side{}; // the hidden name it is written under first
    std::string kept{}; // the hidden name the old file is kept under, where not exchanged
    bool existed = false;
    Step step = Step::none;
};

// Hidden names are tried one after another: a side file left by a run that
// was stopped keeps its name, and the next one is taken.
constexpr int side_name_attempts = 100;

std::string side_name(const char* name, int attempt) { return text(".", name, ".cvmod-", ::getpid(), "-", attempt); }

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
        const std::string side = side_name(file.name, attempt);
        const int fd = ::openat(folder, side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST && attempt < side_name_attempts) continue;
        if (fd < 0) throw ModFolderError(shown, text("Cannot write the file (", reason(errno), ")"));
        file.side = side;
        Descriptor out(fd);
        if (!write_all(fd, file.bytes) || ::fsync(fd) != 0 || out.close() != 0) {
            throw ModFolderError(shown, text("Cannot write the file (", reason(errno), ")"));
        }
    }
}

// Renames the old file to a hidden name of its own, which leaves its name
// free. The hidden name is first taken by an empty file of this run, which
// the rename then replaces: a rename would replace anyone's file.
int set_aside(int folder, OutputFile& file) {
    for (int attempt = 0;; ++attempt) {
        const std::string kept = side_name(file.name, attempt);
        const int fd = ::openat(folder, kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST && attempt < side_name_attempts) continue;
        if (fd < 0) return errno;
        ::close(fd);
        file.kept = kept;
        if (::renameat(folder, file.name, folder, kept.c_str()) != 0) return errno;
        file.step = Step::set_aside;
        return 0;
    }
}

// Keeps the old file under a hidden name where it cannot be exchanged: by a
// second link, so that its name never stands empty; on a file system
// without links (FAT, exFAT) it is set aside.
int keep_old(int folder, OutputFile& file) {
    for (int attempt = 0; attempt < side_name_attempts; ++attempt) {
        const std::string kept = side_name(file.name, attempt);
        if (::linkat(folder, file.name, folder, kept.c_str(), 0) == 0) {
            file.kept = kept;
            file.step = Step::linked;
            return 0;
        }
        if (errno != EEXIST) break;
    }
    return set_aside(folder, file);
}

// Renames the side file to its name, over the old file if that is still
// there (kept under another name by then). The side name is free after.
int put_in(int folder, OutputFile& file) {
    if (::renameat(folder, file.side.c_str(), folder, file.name) != 0) return errno;
    file.side.clear();
    file.step = file.existed ? Step::replaced : Step::created;
    return 0;
}

// Puts the new file in place of the old one. The two are exchanged where
// the file system can, so that the old one stays under the side name until
// all are in place and can be put back; exFAT, network and FUSE file
// systems refuse with EINVAL, old kernels with ENOSYS, and there the old one
// is kept first.
int replace(int folder, OutputFile& file) {
    if (!file.existed) return put_in(folder, file);
    if (::renameat2(folder, file.side.c_str(), folder, file.name, RENAME_EXCHANGE) == 0) {
        file.step = Step::exchanged;
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (const int error = keep_old(folder, file); error != 0) return error;
    return put_in(folder, file);
}

// Turns a file back as it was: the old one returns, or the new one leaves
// where there was none. False when the system refuses.
bool put_back(int folder, OutputFile& file) {
    switch (file.step) {
    case Step::none:
    case Step::linked:
        break;
    case Step::exchanged:
        if (::renameat2(folder, file.side.c_str(), folder, file.name, RENAME_EXCHANGE) != 0) return false;
        break;
    case Step::created:
        if (::unlinkat(folder, file.name, 0) != 0) return false;
        break;
    case Step::set_aside:
    case Step::replaced:
        if (::renameat(folder, file.kept.c_str(), folder, file.name) != 0) return false;
        file.kept.clear();
        break;
    }
    file.step = Step::none;
    return true;
}

std::string joined(const std::vector<std::string>& parts, const char* between) {
    std::string whole;
    for (std::size_t i = 0; i < parts.size(); ++i)
        whole += (i == 0 ? "" : between) + parts[i];
    return whole;
}

// Turns the files changed so far back, the last changed first, and tells
// the failure with what the folder holds afterwards. An old file that cannot
// be put back stays under its hidden name, which the message gives.
ModFolderError placing_failure(int folder, const fs::path& folder_path, const OutputFile& failed, int error,
                               const std::vector<OutputFile*>& changed) {
    std::vector<std::string> new_files;
    std::vector<std::string> kept_files;
    for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
        OutputFile& file = **it;
        const Step step = file.step;
        if (put_back(folder, file)) continue;
        if (step != Step::set_aside) new_files.push_back(file.name);
        std::string& old_file = step == Step::exchanged ? file.side : file.kept;
        if (!old_file.empty()) {
            kept_files.push_back(text("the old ", file.name, " is kept as ", old_file));
            old_file.clear();
        }
    }
    std::string state = "the folder keeps its old mod";
    if (!new_files.empty() || !kept_files.empty()) {
        std::vector<std::string> parts;
        if (!new_files.empty())
            parts.push_back(text("the folder now holds a new ", joined(new_files, " and "), " beside old files"));
        parts.insert(parts.end(), kept_files.begin(), kept_files.end());
        state = joined(parts, "; ") + ": run cvmod again";
    }
    return ModFolderError(folder_path / failed.name,
                          text("Cannot put the new file in place (", reason(error), "); ", state));
}

} // namespace

void write_mod_folder(const fs::path& folder_path, const ModFiles& files) {
    make_folder(folder_path);
    const int fd = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw ModFolderError(folder_path, text("Cannot open the folder (", reason(errno), ")"));
    const Descriptor folder(fd);

    std::array<OutputFile, 3> outputs{
        OutputFile{"mod_names.txt", files.names},
        OutputFile{"mod_binary.bin", {reinterpret_cast<const char*>(files.binary.data()), files.binary.size()}},
        OutputFile{"mod_syms.bin", {reinterpret_cast<const char*>(files.symbols.data()), files.symbols.size()}},
    };
    OutputFile& names = outputs[0];
    OutputFile& binary = outputs[1];
    OutputFile& symbols = outputs[2];
    // Whatever happens, no hidden file stays: after the renames they hold
    // the old files, after a failure the new ones (an old file that could
    // not be put back is taken off the list first).
    struct SideFiles {
        int folder;
        std::array<OutputFile, 3>& outputs;
        ~SideFiles() {
            for (const OutputFile& file : outputs) {
                if (!file.side.empty()) ::unlinkat(folder, file.side.c_str(), 0);
                if (!file.kept.empty()) ::unlinkat(folder, file.kept.c_str(), 0);
            }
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

    // The old binary goes first and the new one comes last. A folder with a
    // symbol file and no binary is one the game refuses to load, saying so:
    // so it never meets a binary beside the symbol file of another build,
    // not even from a cvmod stopped part-way, on any file system.
    std::vector<OutputFile*> changed;
    const auto check = [&](OutputFile& file, int error) {
        if (file.step != Step::none && std::find(changed.begin(), changed.end(), &file) == changed.end()) {
            changed.push_back(&file);
        }
        if (error != 0) throw placing_failure(folder.get(), folder_path, file, error, changed);
    };
    if (binary.existed) check(binary, set_aside(folder.get(), binary));
    check(names, replace(folder.get(), names));
    check(symbols, replace(folder.get(), symbols));
    check(binary, put_in(folder.get(), binary));
    // The renames themselves last through a crash only once the folder is
    // synced; the mod is in place either way.
    ::fsync(folder.get());
}

} // namespace mod_tool
