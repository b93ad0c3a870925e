#include "platform/write_only_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform {

namespace {

std::error_code host_error(int number) { return {number, std::generic_category()}; }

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
    // O_NONBLOCK: opening a FIFO for writing otherwise waits for a reader;
    // without one the open fails with ENXIO instead. It changes nothing for
    // the regular files that are kept. No O_TRUNC: a file is emptied only
    // once it is known to be a regular one. O_NOCTTY: a terminal named here
    // must not become the program's.
    const int flags =
        O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (mode == WriteMode::append ? O_APPEND : 0);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        const int reason = errno;
        error = host_error(reason);
        // ENXIO: a FIFO with no reader, or a device file with no device
        // behind it. EISDIR: a folder. Neither is a file.
        return reason == ENXIO || reason == EISDIR ? OpenFileResult::not_a_file : OpenFileResult::cannot_open;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = host_error(errno);
        ::close(fd);
        return OpenFileResult::cannot_open;
    }
    if (!S_ISREG(status.st_mode)) {
        error = host_error(S_ISDIR(status.st_mode) ? EISDIR : ENXIO);
        ::close(fd);
        return OpenFileResult::not_a_file;
    }
    if (mode == WriteMode::replace && ::ftruncate(fd, 0) != 0) {
        error = host_error(errno);
        ::close(fd);
        return OpenFileResult::cannot_open;
    }
    out.fd_ = fd;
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
