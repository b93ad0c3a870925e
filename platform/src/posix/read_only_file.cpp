/*
 * Wraps a read-only descriptor to a regular file, together with the size the file had when it was
 * opened. open checks the kind of file before keeping the descriptor. read_at reads by absolute
 * offset with pread, so reads never move or depend on a file position. close or a move leaves the
 * object empty, with a descriptor of -1 and a size of 0.
 */
#include "platform/read_only_file.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform {

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        // Closes this object's own file before taking the other's; the self check keeps a
        // self-move from closing the descriptor it would keep.
        close();
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() { close(); }

void ReadOnlyFile::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

namespace {

std::error_code host_reason(int number) { return {number, std::generic_category()}; }

} // namespace

OpenFileResult ReadOnlyFile::open(const std::filesystem::path& path, ReadOnlyFile& out) {
    std::error_code ignored;
    return open(path, out, ignored);
}

// Any earlier file in out is closed first, so a failure leaves out empty; error holds the host's
// errno, or EISDIR or ENXIO for not_a_file.
OpenFileResult ReadOnlyFile::open(const std::filesystem::path& path, ReadOnlyFile& out, std::error_code& error) {
    out.close();
    error.clear();
    // O_NONBLOCK: opening a FIFO for reading otherwise waits for a writer.
    // It changes nothing for the regular files that are kept. O_NOCTTY: a
    // terminal named here must not become the program's.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = host_reason(errno);
        return OpenFileResult::cannot_open;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = host_reason(errno);
        ::close(fd);
        return OpenFileResult::cannot_open;
    }
    if (!S_ISREG(status.st_mode)) {
        error = host_reason(S_ISDIR(status.st_mode) ? EISDIR : ENXIO);
        ::close(fd);
        return OpenFileResult::not_a_file;
    }
    out.fd_ = fd;
    // The size is measured only here; later growth or shrinking of the file is not seen.
    out.size_ = static_cast<std::uint64_t>(status.st_size);
    return OpenFileResult::opened;
}

std::int64_t ReadOnlyFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::error_code ignored;
    return read_at(offset, out, ignored);
}

std::int64_t ReadOnlyFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out, std::error_code& error) const {
    error.clear();
    if (fd_ < 0) {
        error = host_reason(EBADF);
        return -1;
    }
    constexpr auto last_offset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    std::size_t done = 0;
    while (done < out.size()) {
        // Keeps offset + done within off_t: an offset at the largest off_t reads with done 0, but
        // stops once done is 1.
        if (offset > last_offset - done) break; // nothing lies that far
        const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            error = host_reason(errno);
            return -1;
        }
        // End of file: the bytes read so far are returned, fewer than asked or 0 past the end.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

} // namespace platform
