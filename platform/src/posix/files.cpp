#include "platform/files.h"

#include "replacement_owner.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// An open descriptor that closes itself.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Keeps errno: the callers tell why the step before failed.
    ~Descriptor() {
        if (fd_ < 0) return;
        const int reason = errno;
        ::close(fd_);
        errno = reason;
    }
    int get() const { return fd_; }
    // Closes now; some file systems report a failed write only here.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

int sync_descriptor(int fd) {
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

bool sync_file(const std::filesystem::path& path) {
    // Linux syncs through a read-only descriptor too, which also works for
    // files the caller may no longer write.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return file.get() >= 0 && sync_descriptor(file.get()) == 0;
}

bool sync_folder(const std::filesystem::path& folder) {
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return false;
    if (sync_descriptor(dir.get()) == 0) return true;
    return errno == EINVAL;
}

namespace {

// write_new_file, the new file made with `made_as` and given the owner and
// bits of `model` when there is one.
bool write_file_made_here(const std::filesystem::path& path, std::string_view contents, mode_t made_as,
                          const struct stat* model) {
    // O_EXCL refuses any entry at the path, a dangling link included;
    // O_NOFOLLOW says the same of links on its own.
    Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, made_as));
    if (file.get() < 0) return false;
    bool written = model == nullptr || detail::take_owner_and_mode(file.get(), *model);
    for (std::size_t at = 0; written && at < contents.size();) {
        const ssize_t count = ::write(file.get(), contents.data() + at, contents.size() - at);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            if (count == 0) errno = EIO;
            written = false;
        } else {
            at += static_cast<std::size_t>(count);
        }
    }
    if (written) written = sync_descriptor(file.get()) == 0;
    if (!file.close()) written = false;
    if (!written) {
        const int reason = errno;
        ::unlink(path.c_str());
        errno = reason;
    }
    return written;
}

} // namespace

bool write_new_file(const std::filesystem::path& path, std::string_view contents) {
    return write_file_made_here(path, contents, 0666, nullptr);
}

bool write_new_file(const std::filesystem::path& path, std::string_view contents,
                    const std::filesystem::path& replaced) {
    struct stat model {};
    if (::stat(replaced.c_str(), &model) != 0 || !S_ISREG(model.st_mode)) return write_new_file(path, contents);
    // Private from the start: the bits of a private file are set only once
    // the new file is open.
    return write_file_made_here(path, contents, 0600, &model);
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace platform
