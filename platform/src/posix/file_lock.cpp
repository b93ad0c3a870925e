/*
 * Takes an exclusive, non-blocking flock on a file when constructed. It records whether the lock
 * is held, taken by another process (whose pid it reads from the file), or failed with an error
 * text. When held, it writes its own pid into the file and keeps the descriptor open until
 * release, a move or destruction. Otherwise it closes the descriptor at once. Moves hand the
 * descriptor over and leave -1 behind.
 */
#include "platform/file_lock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

int open_lock_file(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    // Other failures, such as a missing folder, return -1 at once with errno as open left it.
    if (fd >= 0 || (errno != EACCES && errno != EROFS && errno != EPERM)) return fd;
    // A folder the user may only read: the file a former start left there
    // still takes a lock, which is all that is needed of it.
    const int refused = errno;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // errno then reports why the writable open was refused, not why the read-only retry failed.
    if (fd < 0) errno = refused;
    return fd;
}

int lock_without_waiting(int fd) {
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result;
}

long read_holder(int fd) {
    char text[32] = {};
    // At most 31 bytes are read, so text stays NUL-terminated for strtol. "1234\n" gives 1234;
    // empty, negative or non-numeric text gives 0.
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && pid > 0 ? pid : 0;
}

void write_holder(int fd) {
    const std::string line = std::to_string(static_cast<long>(::getpid())) + "\n";
    // A read-only file keeps whatever it held: the lock alone counts.
    if (::ftruncate(fd, 0) != 0) return;
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, line.data(), line.size(), 0);
}

} // namespace

FileLock::FileLock(const std::filesystem::path& path) {
    fd_ = open_lock_file(path);
    if (fd_ < 0) {
        error_ = std::strerror(errno);
        return;
    }
    if (lock_without_waiting(fd_) == 0) {
        state_ = State::held;
        write_holder(fd_);
        return;
    }
    // EWOULDBLOCK means another descriptor holds the lock. Any other errno is kept as an error
    // text.
    if (errno == EWOULDBLOCK) {
        state_ = State::taken;
        holder_ = read_holder(fd_);
    } else {
        error_ = std::strerror(errno);
    }
    release();
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), state_(other.state_), holder_(other.holder_),
      error_(std::move(other.error_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        state_ = other.state_;
        holder_ = other.holder_;
        error_ = std::move(other.error_);
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

} // namespace platform
