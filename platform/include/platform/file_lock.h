#pragma once
// An advisory lock that keeps a second copy of the program off a folder the
// first one writes: one lock file, locked for as long as its FileLock lives.
// The system drops the lock with the process however it ends (a crash, a
// kill), so a stale lock file never blocks a later start.

#include <filesystem>
#include <string>

namespace platform {

class FileLock {
public:
    enum class State {
        held,     // this process holds the lock
        taken,    // another process holds it
        unusable, // the file could neither be made nor opened: no lock
    };

    // Opens (making it when missing) the file at `path` and tries to lock it,
    // without waiting. When the lock is taken, the file then holds this
    // process's id as a decimal line, for the next one that tries. The lock
    // is not inherited by programs this process starts.
    explicit FileLock(const std::filesystem::path& path);
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Releases the lock; the file stays.
    ~FileLock();

    State state() const { return state_; }
    // When `taken`: the process id the holder wrote in the file, or 0 when
    // it has not written it yet (it took the lock a moment ago).
    long holder() const { return holder_; }
    // When `unusable`: the system's reason.
    const std::string& error() const { return error_; }

private:
    void release() noexcept;

    int fd_ = -1;
    State state_ = State::unusable;
    long holder_ = 0;
    std::string error_;
};

} // namespace platform
