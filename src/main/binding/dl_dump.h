#pragma once
// The display-list dump, a developer's aid: with CV_DL_DUMP naming a file,
// every identified list is walked in RDRAM before anything changes it and
// appended to the file as text, one line per command and one per run of
// triangles. The walk follows calls and branches with its own segment table
// and ends a list's text with a marker line at its bounds (8 MB of RDRAM,
// 8 open calls, command index 0x3FFF). Lines are at most 255 characters;
// dumping stops for good after the list that takes the file past about
// 40 MiB, or after CV_DL_DUMP_FRAMES lists, or at the first write that does
// not reach the file whole (a full disk), saying so. Only a regular file is
// dumped to: a FIFO, a folder or a device is refused without waiting on it.
// It never writes RDRAM.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/write_only_file.h"

namespace cvrecomp::renderer {

struct DlDumpSettings {
    std::string path;
    double after_seconds = 0.0;   // from the first list offered
    std::uint64_t max_frames = 0; // 0: no limit
};

// CV_DL_DUMP, CV_DL_DUMP_AFTER_S and CV_DL_DUMP_FRAMES; none when CV_DL_DUMP
// is unset or empty. Values that are no number count as 0.
std::optional<DlDumpSettings> dl_dump_settings_from_environment();

class DlDump {
public:
    // Opens the file for appending and says so; null, with a message, when
    // it cannot be opened or is no regular file.
    static std::unique_ptr<DlDump> open(const DlDumpSettings& settings);

    // One identified list at RDRAM offset `entry` (masked to 26 bits);
    // `rdram` spans at least 8 MB. `now_ns` is a steady clock's time, which
    // the start delay is measured on.
    void offer(const std::uint8_t* rdram, std::uint32_t entry, std::int64_t now_ns);
    bool stopped() const { return stopped_; }

private:
    struct TriangleRun {
        int index = 0;
        std::uint32_t address = 0;
        int triangles = 0;
    };

    DlDump(platform::WriteOnlyFile file, const DlDumpSettings& settings);
    void walk(const std::uint8_t* rdram, std::uint32_t entry);
    void flush_triangle_run(TriangleRun& run);
    // The prefix of frame, index and address, then the text.
    [[gnu::format(printf, 4, 5)]] void command_line(int index, std::uint32_t address, const char* format, ...);
    [[gnu::format(printf, 2, 3)]] void plain_line(const char* format, ...);
    void describe(const std::uint8_t* rdram, int index, std::uint32_t address, std::uint32_t w0, std::uint32_t w1);
    std::uint32_t phys(std::uint32_t address) const;

    platform::WriteOnlyFile file_;
    DlDumpSettings settings_;
    std::uint64_t bytes_written_ = 0;
    std::uint64_t frames_written_ = 0;
    std::uint64_t lists_seen_ = 0;
    std::int64_t first_list_ns_ = 0;
    bool started_ = false;
    bool stopped_ = false;
    std::array<std::uint32_t, 16> segments_{};
    std::string text_;
    char line_[256] = {};
};

// The dump as the environment asks for it; null when it is off.
std::unique_ptr<DlDump> open_dl_dump();

} // namespace cvrecomp::renderer
