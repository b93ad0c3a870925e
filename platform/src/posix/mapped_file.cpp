#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform {

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedFile::~MappedFile() { release(); }

void MappedFile::release() noexcept {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

MapFileResult MappedFile::map(const std::filesystem::path& path, MappedFile& out) {
    out.release();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return MapFileResult::cannot_open;
    // The mapping keeps its own reference to the file, so the descriptor is
    // closed on every path.
    struct stat status {};
    MapFileResult result = MapFileResult::mapped;
    if (::fstat(fd, &status) != 0) {
        result = MapFileResult::cannot_open;
    } else if (!S_ISREG(status.st_mode)) {
        result = MapFileResult::not_a_file;
    } else if (status.st_size == 0) {
        // mmap refuses a length of 0; an empty file is not an error of the host.
        result = MapFileResult::empty;
    } else {
        const auto size = static_cast<std::size_t>(status.st_size);
        void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) {
            result = MapFileResult::cannot_map;
        } else {
            out.data_ = static_cast<const std::uint8_t*>(data);
            out.size_ = size;
        }
    }
    ::close(fd);
    return result;
}

} // namespace platform
