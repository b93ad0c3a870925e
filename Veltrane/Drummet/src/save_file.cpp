// The save image and its file. SRAM writes land in the image; the save writer
// thread puts the image into the file once a burst of writes has ended, so a
// game that saves in many small transfers reaches the disk once.

#include "drummet/cartridge.h"

#include "cartridge_private.h"
#include "drummet/runtime.h"
#include "drummet/file_names.h"
#include "drummet/printable_text.h"
#include "drummet/safe_file.h"
#include "platform/read_only_file.h"
#include "sorvath/errors.h"

// The semaphore header relies on macros of the queue headers that include it.
#include <concurrentqueue/blockingconcurrentqueue.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace drummet {

namespace {

constexpr const char* source_unit = "Veltrane/Drummet/src/save_file";
constexpr const char* warn_tag = "[WARN] ";

// A burst ends when no write follows within this time.
constexpr std::int64_t burst_gap_us = 10000;
// A game that never pauses between writes still reaches the disk.
constexpr int max_writes_per_burst = 129;
// How long a fatal end waits for the saves to reach their file before it
// ends all the same (a disk that hangs, a lock its own thread holds).
constexpr std::chrono::milliseconds fatal_end_bound{2000};

constexpr const char* write_failed_text =
    "Failed to write to the save file. Check your file permissions and whether the save folder has been moved to "
    "Dropbox or similar, as this can cause issues.";
constexpr const char* read_failed_text =
    "Failed to read the save file. It is kept as it is: nothing the game saves in this session will be written to it "
    "or to its backup. Check the file and its permissions, then start the game again.";

struct SaveState {
    std::atomic<std::uint32_t> save_type{0};
    // The save mutex: the image's bytes.
    std::mutex image_mutex;
    std::vector<std::uint8_t> image;
    // The image holds writes that no file write has taken a copy of yet,
    // counted or not by the writer. Under image_mutex.
    bool image_changed = false;
    // The current path and every use of the file, so that a write never
    // meets a switch half done. Taken before image_mutex when both are held.
    std::mutex file_mutex;
    std::filesystem::path path;
    // The image holds writes the file may lack: its last write failed or
    // threw. Under file_mutex.
    bool unsaved = false;
    // The current file's failing writes have been reported: later failures
    // stay quiet until a write lands or the file changes. Under file_mutex.
    bool failure_reported = false;
    // Why the current file's last write failed: the path that refused (the
    // save, the file its link leads to, a side file) and the system's
    // words. Under file_mutex.
    std::filesystem::path failure_path;
    std::string failure_reason;
    // The current file or its backup exists but could not be read whole: it
    // may be the player's only copy of the old save, so nothing is written
    // over it and its backup is not rotated away while it is current. The
    // game's saves stay in the image. Under file_mutex.
    bool kept = false;
    // Files left without the game's latest saves: a switch went on from them
    // after their last write had failed. Under file_mutex.
    std::vector<std::filesystem::path> lost_files;
    moodycamel::LightweightSemaphore write_pending;
    moodycamel::LightweightSemaphore flush_request;
    moodycamel::LightweightSemaphore flush_done;
    std::atomic<bool> started{false};
    // The writer's start and its join can come from two threads: the
    // runtime leaves a start thread that would not stop running, and it may
    // reach the start after the join. Both take this lock.
    std::mutex writer_mutex;
    std::thread writer;
    bool writer_joined = false; // no writer starts once set
    // True while the writer loops. Cleared under file_mutex when it stops;
    // from then on callers write themselves.
    std::atomic<bool> writer_running{false};
    std::atomic<bool> overrun_reported{false};
    // A copy of `path` that no write holds up: a fatal end that cannot wait
    // for file_mutex still names the file it leaves behind.
    std::mutex path_copy_mutex;
    std::filesystem::path path_copy;
    // The game has written to its save memory in this session.
    std::atomic<bool> game_saved{false};
    // What the fatal end's flush came to, in one line for its report; empty
    // until it has run. Written and read by the thread that ends.
    std::string fatal_end_outcome;
};
SaveState save;

std::size_t image_size_for(std::uint32_t save_type) {
    switch (save_type) {
    case 1: return 512;
    case 2: return 2048;
    case 3: return 32768;
    case 4:
    case 5: return 131072;
    default: return 0;
    }
}

// How many of `size` bytes from `offset` lie inside an image of `image_size`.
std::uint32_t bytes_inside(std::uint32_t offset, std::uint32_t size, std::size_t image_size) {
    if (offset >= image_size) return 0;
    return static_cast<std::uint32_t>(std::min<std::size_t>(size, image_size - offset));
}

void warn_overrun(const char* what, std::uint32_t save_offset, std::uint32_t size, std::size_t image_size) {
    if (save.overrun_reported.exchange(true)) return;
    std::fprintf(stderr, "%sPI DMA %s past the end of the save image (0x%zX bytes), save offset 0x%08X, size 0x%X\n",
                 warn_tag, what, image_size, save_offset, size);
}

// A name as the user can read it, NUL bytes included; a mod may hand over
// any bytes at all.
constexpr std::size_t shown_name_size = 256;
std::string printable(std::string_view text) { return printable_text(text, shown_name_size); }

// One copy of the save on disk, the file or its backup, as the loader found it.
struct SaveCopy {
    enum class State : std::uint8_t { read, missing, unreadable };
    State state = State::missing;
    std::vector<std::uint8_t> bytes; // read: the image's size, zero past the file's end
    std::string reason;              // unreadable: why, in the system's words
};

// Reads the first `size` bytes of the file at `path`. A file shorter than
// that is an older or smaller save: its bytes, then zeros. An entry that is
// there but cannot be read whole is unreadable; a pipe is refused without
// waiting on a writer.
SaveCopy read_save_copy(const std::filesystem::path& path, std::size_t size) {
    SaveCopy copy;
    platform::ReadOnlyFile file;
    std::error_code error;
    switch (platform::ReadOnlyFile::open(path, file, error)) {
    case platform::OpenFileResult::opened:
        break;
    case platform::OpenFileResult::not_a_file:
        copy.state = SaveCopy::State::unreadable;
        copy.reason = error == std::errc::is_a_directory ? error.message() : "it is not a regular file";
        return copy;
    case platform::OpenFileResult::cannot_open: {
        std::error_code ignored;
        const bool link = std::filesystem::is_symlink(std::filesystem::symlink_status(path, ignored));
        if (error == std::errc::no_such_file_or_directory && !link) return copy; // missing
        copy.state = SaveCopy::State::unreadable;
        copy.reason = error.message();
        // A link whose target is gone still names the save (on a drive not
        // mounted now, say): a write here would put a file in its place.
        if (link) copy.reason += " (it is a link to " + std::filesystem::read_symlink(path, ignored).string() + ")";
        return copy;
    }
    }
    copy.bytes.assign(size, 0);
    const std::int64_t got = file.read_at(0, copy.bytes, error);
    const std::uint64_t whole = std::min<std::uint64_t>(file.size(), size);
    if (got < 0) {
        copy.reason = error.message();
    } else if (static_cast<std::uint64_t>(got) < whole) {
        copy.reason = "only " + std::to_string(got) + " of its " + std::to_string(file.size()) + " bytes could be read";
    } else {
        copy.state = SaveCopy::State::read;
        return copy;
    }
    copy.state = SaveCopy::State::unreadable;
    copy.bytes.clear();
    return copy;
}

// --- With file_mutex held ------------------------------------------------

void set_save_file_path_locked(std::string_view subfolder, std::string_view name) {
    std::filesystem::path path = get_app_data_dir() / "saves";
    if (!subfolder.empty()) path /= std::filesystem::path(std::string(subfolder));
    path /= std::filesystem::path(std::string(name) + ".bin");
    {
        std::lock_guard lock(save.path_copy_mutex);
        save.path_copy = path;
    }
    save.path = std::move(path);
    save.failure_reported = false;
    save.kept = false;
}

// Fills the image from the current file, else its backup, else with zeros;
// a file shorter than the image leaves the rest zero, so nothing of a
// previous save shows through. A file or backup that is there but cannot be
// read whole makes the file kept. Returns a text to report, empty when none.
std::string load_save_file_locked() {
    std::string problem;
    const std::filesystem::path folder = save.path.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) problem = "create_directories failed for the save folder " + folder.string() + ": " + error.message();

    const std::size_t size = image_size_for(save.save_type.load());
    const std::filesystem::path backup_path = backup_file_path(save.path);
    // A game without save memory never writes its file: nothing to read,
    // nothing to keep.
    SaveCopy current, backup;
    if (size > 0) current = read_save_copy(save.path, size);
    if (size > 0 && current.state != SaveCopy::State::read) backup = read_save_copy(backup_path, size);
    std::vector<std::uint8_t> content;
    if (current.state == SaveCopy::State::read) {
        content = std::move(current.bytes);
    } else if (backup.state == SaveCopy::State::read) {
        content = std::move(backup.bytes);
    } else {
        content.assign(size, 0);
    }

    save.kept = current.state == SaveCopy::State::unreadable || backup.state == SaveCopy::State::unreadable;
    if (save.kept) {
        if (!problem.empty()) problem += "\n\n";
        problem += read_failed_text;
        if (current.state == SaveCopy::State::unreadable) problem += "\n" + save.path.string() + ": " + current.reason;
        if (backup.state == SaveCopy::State::unreadable) problem += "\n" + backup_path.string() + ": " + backup.reason;
        problem += backup.state == SaveCopy::State::read
                       ? "\nThe game goes on from the backup " + backup_path.string() + "."
                       : std::string("\nThe game goes on with an empty save.");
    }
    save.unsaved = false;
    std::lock_guard lock(save.image_mutex);
    save.image = std::move(content);
    save.image_changed = false;
    return problem;
}

// False when the write failed, with the reason kept for its report. A kept
// file is not written: that is no failure to report again, its load said so.
bool write_save_file_locked() {
    if (save.path.empty()) return true; // no game has started: no file yet
    // Cleared only once the file holds the image: what a failed or broken-off
    // write missed goes out with the next flush.
    save.unsaved = true;
    std::vector<std::uint8_t> snapshot;
    {
        std::lock_guard lock(save.image_mutex);
        snapshot = save.image;
        save.image_changed = false;
    }
    if (save.kept) return true;
    std::error_code error;
    std::filesystem::path refused;
    if (!write_output_file(save.path, snapshot, error, refused)) {
        save.failure_path = refused.empty() ? save.path : std::move(refused);
        save.failure_reason = error.message();
        return false;
    }
    save.unsaved = false;
    save.failure_reported = false;
    return true;
}

// Writes the image when save writes are pending or an earlier write did not
// land. False when that failed.
bool flush_pending_locked() {
    bool pending = save.unsaved;
    while (save.write_pending.tryWait()) pending = true;
    // Writes the writer has counted but not yet written, in the middle of a burst.
    {
        std::lock_guard lock(save.image_mutex);
        pending = pending || save.image_changed;
    }
    return !pending || write_save_file_locked();
}

void add_once(std::vector<std::filesystem::path>& paths, const std::filesystem::path& path) {
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
}

// The text to report for a write's result, empty when none: the first
// failure of the current file since its last write landed, with the path
// that refused and the system's reason. Retries of a failing file (the next
// burst, the flushes at exit) stay quiet.
std::string failure_to_report_locked(bool written) {
    if (written || save.failure_reported) return {};
    save.failure_reported = true;
    return std::string(write_failed_text) + "\n" + save.failure_path.string() + ": " + save.failure_reason;
}

// --- Outside every lock ---------------------------------------------------

// The user's error callback may block on a message box; no lock is held here.
// Once exit is requested the failure is only printed: a box would hold up
// the exit, and the program's exit summary names the saves that were lost.
void report_write_failure(const std::string& report) {
    if (report.empty()) return;
    if (exit_requested()) {
        std::fprintf(stderr, "%s\n", report.c_str());
    } else {
        sorvath::report_error(report.c_str());
    }
}

// Runs one of the writes above under the file lock and reports how it went.
void write_and_report(bool (*write_locked)()) {
    std::string report;
    {
        std::lock_guard lock(save.file_mutex);
        report = failure_to_report_locked(write_locked());
    }
    report_write_failure(report);
}

void flush_pending() { write_and_report(flush_pending_locked); }

// A flush that came between the end of the burst and its write (a switch, a
// fatal end) has written it already: the file is not written again.
void write_burst() { write_and_report(flush_pending_locked); }

void stop_writing() {
    std::string report;
    {
        std::lock_guard lock(save.file_mutex);
        save.writer_running.store(false);
        // A switch that asked just before the stop must not wait forever. It
        // goes on only once this lock is free, after the last flush.
        while (save.flush_request.tryWait()) save.flush_done.signal();
        report = failure_to_report_locked(flush_pending_locked());
    }
    report_write_failure(report);
}

// The writer owns every save still to be written, so nothing may end it
// early: a step that throws (the user's error callback, a failed
// allocation) is reported and the writer goes on. What that step left
// unwritten goes out with the next flush.
template <typename Step> void survive(const char* what, Step step) noexcept {
    try {
        step();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%sThe save writer failed while %s: %s\n", warn_tag, what, e.what());
    } catch (...) {
        std::fprintf(stderr, "%sThe save writer failed while %s: unknown exception\n", warn_tag, what);
    }
}

void save_thread() {
    while (!exit_requested()) {
        int writes = 0;
        while (writes < max_writes_per_burst && save.write_pending.wait(burst_gap_us)) ++writes;
        if (writes > 0) survive("writing the save file", write_burst);
        if (save.flush_request.tryWait()) {
            // Writes past the burst cap are in the image but not yet in the file.
            survive("writing the save file before a switch", flush_pending);
            save.flush_done.signal();
        }
    }
    survive("writing the save file at exit", stop_writing);
}

void print_lost(const std::filesystem::path& path) {
    std::fprintf(stderr, "[Shutdown] Saves lost: the game's latest saves could not be written to %s\n",
                 path.string().c_str());
}

// What a fatal end's flush found, handed from its thread to the one ending.
struct FatalEndFlush {
    std::mutex mutex;
    std::condition_variable finished_changed;
    bool finished = false;
    std::vector<std::filesystem::path> lost;
};

// The fatal-end step: writes what is pending as a flush does, on a thread of
// its own, and waits for it until the bound at most, so that neither a disk
// that hangs nor a lock that the ending thread holds (or the writer, stuck
// on that disk) can keep the process from ending. The saves that did not
// reach their file are named as at a normal exit.
void write_saves_at_fatal_end() {
    const auto deadline = std::chrono::steady_clock::now() + fatal_end_bound;
    auto flush = std::make_shared<FatalEndFlush>();
    try {
        std::thread([flush] {
            survive("writing the save file at a fatal error", flush_pending);
            std::vector<std::filesystem::path> lost;
            survive("naming the saves lost at a fatal error", [&] { lost = lost_save_files(); });
            {
                std::lock_guard lock(flush->mutex);
                flush->lost = std::move(lost);
                flush->finished = true;
            }
            flush->finished_changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to write with: the saves are lost, as when it hangs.
    }
    std::vector<std::filesystem::path> lost;
    bool finished;
    {
        std::unique_lock lock(flush->mutex);
        finished = flush->finished_changed.wait_until(lock, deadline, [&] { return flush->finished; });
        if (finished) lost = std::move(flush->lost);
    }
    std::filesystem::path current;
    {
        std::lock_guard lock(save.path_copy_mutex);
        current = save.path_copy;
    }
    if (!finished) {
        std::fprintf(stderr, "[Shutdown] The save file could not be written within %.1f s of the fatal error\n",
                     std::chrono::duration<double>(fatal_end_bound).count());
        if (!current.empty()) lost.push_back(current);
    }
    for (const std::filesystem::path& path : lost)
        print_lost(path);
    if (lost.empty() && !save.game_saved.load()) {
        save.fatal_end_outcome = "Saves: the game made none in this session; " + current.string() + " is as it was";
    } else if (lost.empty()) {
        save.fatal_end_outcome = "Saves: written; every save the game made is in " + current.string();
    } else {
        save.fatal_end_outcome = "Saves: NOT written; the game's latest saves could not be written to ";
        for (std::size_t i = 0; i < lost.size(); ++i)
            save.fatal_end_outcome += (i > 0 ? ", " : "") + lost[i].string();
    }
}

} // namespace

bool save_image_has_sram() {
    const std::uint32_t type = save.save_type.load();
    return type == 3 || type == 5;
}

void save_dma_read(std::uint8_t* rdram, std::uint32_t rdram_address, std::uint32_t save_offset, std::uint32_t size) {
    check_guest_range({source_unit, __LINE__, "save_dma_read"}, cartridge_transfer, rdram_address, size);
    std::size_t image_size;
    {
        std::lock_guard lock(save.image_mutex);
        image_size = save.image.size();
        const std::uint32_t inside = bytes_inside(save_offset, size, image_size);
        for (std::uint32_t i = 0; i < size; ++i) {
            mem_u8(rdram, sign_extend_32(rdram_address + i)) = i < inside ? save.image[save_offset + i] : 0;
        }
    }
    if (bytes_inside(save_offset, size, image_size) < size) warn_overrun("read", save_offset, size, image_size);
}

void save_dma_write(std::uint8_t* rdram, std::uint32_t rdram_address, std::uint32_t save_offset, std::uint32_t size) {
    check_guest_range({source_unit, __LINE__, "save_dma_write"}, cartridge_transfer, rdram_address, size);
    std::size_t image_size;
    std::uint32_t inside;
    {
        std::lock_guard lock(save.image_mutex);
        image_size = save.image.size();
        inside = bytes_inside(save_offset, size, image_size);
        for (std::uint32_t i = 0; i < inside; ++i) {
            save.image[save_offset + i] = mem_u8(rdram, sign_extend_32(rdram_address + i));
        }
        save.image_changed = save.image_changed || inside > 0;
    }
    if (inside > 0) save.game_saved.store(true);
    if (inside < size) warn_overrun("write", save_offset, size, image_size);
    save.write_pending.signal();
    // With the writer gone (shutdown) nobody else would write it.
    if (!save.writer_running.load()) flush_pending();
}

void start_save_thread(std::uint8_t*, const std::string& game_id, std::uint32_t save_type) {
    if (save.started.exchange(true)) return;
    save.save_type.store(save_type);
    std::string problem;
    {
        std::lock_guard lock(save.file_mutex);
        set_save_file_path_locked({}, game_id);
        problem = load_save_file_locked();
    }
    if (!problem.empty()) sorvath::report_error(problem.c_str());
    // From here on a fatal end has saves to write.
    sorvath::set_fatal_end_step(write_saves_at_fatal_end);
    std::lock_guard lock(save.writer_mutex);
    // The runtime has stopped waiting for a writer: saves go to the file as
    // they come, from the thread that makes them.
    if (save.writer_joined) return;
    save.writer_running.store(true);
    save.writer = std::thread(save_thread);
}

bool switch_save_file(std::string_view subfolder, std::string_view name) {
    if ((!subfolder.empty() && !is_plain_file_name(subfolder)) || !is_plain_file_name(name)) {
        const std::string text = "Refused to switch the save file to subfolder \"" + printable(subfolder) +
                                 "\", name \"" + printable(name) + "\": both must be plain file names";
        sorvath::report_error(text.c_str());
        return false;
    }
    bool writer_flushes;
    {
        std::lock_guard lock(save.file_mutex);
        writer_flushes = save.writer_running.load();
        if (writer_flushes) save.flush_request.signal();
    }
    // The writer may hold collected writes that belong to the old file.
    if (writer_flushes) save.flush_done.wait();

    std::string report;
    std::string problem;
    {
        std::lock_guard lock(save.file_mutex);
        report = failure_to_report_locked(flush_pending_locked());
        // The image is about to be replaced: what the old file lacks is gone.
        if (save.unsaved || save.kept) add_once(save.lost_files, save.path);
        set_save_file_path_locked(subfolder, name);
        problem = load_save_file_locked();
    }
    report_write_failure(report);
    if (!problem.empty()) sorvath::report_error(problem.c_str());
    return true;
}

std::filesystem::path get_save_file_path() {
    std::lock_guard lock(save.file_mutex);
    return save.path;
}

void flush_save_file() { flush_pending(); }

void join_save_thread() {
    std::thread writer;
    {
        std::lock_guard lock(save.writer_mutex);
        save.writer_joined = true;
        writer = std::move(save.writer);
    }
    if (writer.joinable()) writer.join();
    flush_pending();
}

std::string describe_saves_at_fatal_end() { return save.fatal_end_outcome; }

std::vector<std::filesystem::path> lost_save_files() {
    std::lock_guard lock(save.file_mutex);
    std::vector<std::filesystem::path> lost = save.lost_files;
    bool current_lost = save.unsaved || save.kept;
    {
        std::lock_guard image_lock(save.image_mutex);
        current_lost = current_lost || save.image_changed;
    }
    if (current_lost) add_once(lost, save.path);
    return lost;
}

bool report_lost_saves() {
    const std::vector<std::filesystem::path> lost = lost_save_files();
    for (const std::filesystem::path& path : lost)
        print_lost(path);
    return !lost.empty();
}

} // namespace drummet
