#include "platform/write_only_file.h"

#include "replacement_owner.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform {

namespace {

std::error_code host_error(int number) { return {number, std::generic_category()}; }

// O_NONBLOCK: opening a FIFO for writing otherwise waits for a reader;
// without one the open fails with ENXIO instead. It changes nothing for the
// regular files that are kept. No O_TRUNC: a file is emptied only once it is
// known to be a regular one. O_NOCTTY: a terminal named here must not become
// the program's.
constexpr int open_flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The descriptor of the regular file at `path`, or -1 with `result` and the
// host's reason in `error`; anything but a regular file is left as it was.
int open_regular(const std::filesystem::path& path, int flags, mode_t made_as, OpenFileResult& result,
                 std::error_code& error) {
    const int fd = ::open(path.c_str(), flags, made_as);
    if (fd < 0) {
        const int reason = errno;
        error = host_error(reason);
        // ENXIO: a FIFO with no reader, or a device file with no device
        // behind it. EISDIR: a folder. Neither is a file.
        result = reason == ENXIO || reason == EISDIR ? OpenFileResult::not_a_file : OpenFileResult::cannot_open;
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = host_error(errno);
        ::close(fd);
        result = OpenFileResult::cannot_open;
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        error = host_error(S_ISDIR(status.st_mode) ? EISDIR : ENXIO);
        ::close(fd);
        result = OpenFileResult::not_a_file;
        return -1;
    }
    return fd;
}

} // namespace

WriteOnlyFile::WriteOnlyFile(WriteOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

WriteOnlyFile& WriteOnlyFile::operator=(WriteOnlyFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

WriteOnlyFile::~WriteOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

OpenFileResult WriteOnlyFile::open(const std::filesystem::path& path, WriteMode mode, WriteOnlyFile& out,
                                   std::error_code& error) {
    if (out.fd_ >= 0) ::close(out.fd_);
    out.fd_ = -1;
    error.clear();
    OpenFileResult result = OpenFileResult::opened;
    const int fd = open_regular(path, open_flags | (mode == WriteMode::append ? O_APPEND : 0), 0666, result, error);
    if (fd < 0) return result;
    if (mode == WriteMode::replace && ::ftruncate(fd, 0) != 0) {
        error = host_error(errno);
        ::close(fd);
        return OpenFileResult::cannot_open;
    }
    out.fd_ = fd;
    return OpenFileResult::opened;
}

OpenFileResult WriteOnlyFile::open_replacement(const std::filesystem::path& side, const std::filesystem::path& replaced,
                                               WriteOnlyFile& out, std::error_code& error) {
    if (out.fd_ >= 0) ::close(out.fd_);
    out.fd_ = -1;
    error.clear();
    struct stat model {};
    bool modelled = false;
    if (::stat(replaced.c_str(), &model) == 0) {
        modelled = S_ISREG(model.st_mode);
    } else if (errno != ENOENT && errno != ENOTDIR) {
        error = host_error(errno);
        return OpenFileResult::cannot_open;
    }
    // Private from the start: the bits of a private file are set only once
    // the side file is open.
    const mode_t made_as = modelled ? 0600 : 0666;
    OpenFileResult result = OpenFileResult::opened;
    // O_EXCL first, to know whether the side file is this call's to remove
    // again; one a killed writer left behind is written over.
    int fd = open_regular(side, open_flags | O_EXCL, made_as, result, error);
    const bool made = fd >= 0;
    if (fd < 0 && error == std::errc::file_exists) fd = open_regular(side, open_flags, made_as, result, error);
    if (fd < 0) return result;
    if (::ftruncate(fd, 0) != 0 || (modelled && !detail::take_owner_and_mode(fd, model))) {
        error = host_error(errno);
        ::close(fd);
        if (made) ::unlink(side.c_str());
        return OpenFileResult::cannot_open;
    }
    out.fd_ = fd;
    error.clear();
    return OpenFileResult::opened;
}

std::size_t WriteOnlyFile::write(std::span<const std::uint8_t> bytes, std::error_code& error) {
    error.clear();
    if (fd_ < 0) {
        error = host_error(EBADF);
        return 0;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (count < 0) {
            if (errno == EINTR) continue;
            error = host_error(errno);
            break;
        }
        if (count == 0) {
            // A write of a non-zero count that moves nothing: the device
            // takes no more, and asking again would spin.
            error = host_error(ENOSPC);
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    return done;
}

std::size_t WriteOnlyFile::write(std::string_view text, std::error_code& error) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), error);
}

bool WriteOnlyFile::cut_and_sync(std::error_code& error) {
    error.clear();
    if (fd_ < 0) {
        error = host_error(EBADF);
        return false;
    }
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(fd_, end) != 0) {
        error = host_error(errno);
        return false;
    }
    int result;
    do {
        result = ::fsync(fd_);
    } while (result != 0 && errno == EINTR);
    if (result != 0) error = host_error(errno);
    return result == 0;
}

bool WriteOnlyFile::close(std::error_code& error) {
    error.clear();
    if (fd_ < 0) return true;
    const int fd = std::exchange(fd_, -1);
    // Linux frees the descriptor even when close fails, so it is never
    // closed twice; EINTR is no failure of the data.
    if (::close(fd) != 0 && errno != EINTR) {
        error = host_error(errno);
        return false;
    }
    return true;
}

} // namespace platform
