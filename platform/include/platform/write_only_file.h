#pragma once
// Files written at a path that came from outside (an environment variable,
// a save dialog's answer). Opening one never waits: a named pipe without a
// reader would otherwise hold the caller until one comes, and a pipe, a
// folder or a device is no place for a file anyway, so only a regular file
// is taken. Every write says how many bytes reached the file and why the
// rest did not, so that a full disk is told and never counted as written.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/read_only_file.h"

namespace platform {

enum class WriteMode : std::uint8_t {
    append,  // the file's content is kept and written after
    replace, // the file is emptied once it is known to be a regular file
    // The file's content is kept and written over from its start, so that
    // the file is never shorter than it was while the writes go on;
    // cut_and_sync ends it where the writes ended.
    keep,
};

// One open regular file, closed with its owner. Closed (every write
// failing) when default-made, failed to open or moved from.
class WriteOnlyFile {
public:
    WriteOnlyFile() = default;
    WriteOnlyFile(WriteOnlyFile&& other) noexcept;
    WriteOnlyFile& operator=(WriteOnlyFile&& other) noexcept;
    WriteOnlyFile(const WriteOnlyFile&) = delete;
    WriteOnlyFile& operator=(const WriteOnlyFile&) = delete;
    ~WriteOnlyFile();

    // Opens the file at `path` (links followed), making it when missing.
    // Anything but a regular file is refused as not_a_file and left as it
    // was; `error` then holds the host's reason, as for cannot_open. On any
    // result but `opened`, `out` is left closed.
    static OpenFileResult open(const std::filesystem::path& path, WriteMode mode, WriteOnlyFile& out,
                               std::error_code& error);
    // Opens the side file `side` (links followed, made when missing) empty,
    // to be renamed over `replaced` once written. When `replaced` is a
    // regular file (links followed), a side file made here starts private
    // (0600), and the side file, made or left behind by an earlier writer,
    // takes `replaced`'s owner and group where the process may set them and
    // then exactly its permission bits (07777) before this returns, so that
    // the file keeps them once replaced; failing to set the bits is
    // cannot_open with the host's reason, and a side file this call made is
    // removed again. Otherwise the side file is made as open makes it (0666
    // less the umask). Refusals as for open.
    static OpenFileResult open_replacement(const std::filesystem::path& side, const std::filesystem::path& replaced,
                                           WriteOnlyFile& out, std::error_code& error);

    bool is_open() const { return fd_ >= 0; }
    // Writes all of `bytes` in order: the number that reached the file,
    // fewer than given only when the host refused the rest, whose reason
    // `error` then holds (cleared otherwise).
    std::size_t write(std::span<const std::uint8_t> bytes, std::error_code& error);
    std::size_t write(std::string_view text, std::error_code& error);
    // Cuts the file off where the last write ended and forces its content to
    // the storage device: what a file opened with WriteMode::keep needs once
    // the new content is written whole. False, with the reason, when either
    // step fails; the file stays open.
    bool cut_and_sync(std::error_code& error);
    // Closes the file; false, with the reason, when the host reports a
    // failure it kept back until now (as network file systems do).
    bool close(std::error_code& error);

private:
    int fd_ = -1;
};

} // namespace platform
