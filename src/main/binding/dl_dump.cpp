// The display-list dump: its walk, the text of each command and the file.

#include "dl_dump.h"

#include "binding_passes.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace cvrecomp::renderer {

namespace {

constexpr char dump_log_tag[] = "[dldump]";

// No read goes past this: a command whose 8 bytes would cross it ends the walk with a BADADDR
// line, and second_word_at answers 0. The rdram passed in must therefore hold at least this many
// bytes.
constexpr std::uint32_t dump_rdram_bytes = 0x800000;
// The mask keeps 24 address bits and clears the low 3, so every address is 8-byte aligned. For
// example, 0x80123457 becomes 0x123450. Masked addresses can still exceed dump_rdram_bytes, which
// is why walk checks them against it.
constexpr std::uint32_t dump_address_mask = 0xFFFFF8;
// This is the command count at which a list is cut off with a CMDCAP line. Merged triangles and
// the three-command texture rectangles each count toward it.
constexpr int index_limit = 0x3FFF;
// This is how deep pushed display-list calls may nest. A push beyond this depth ends the walk with
// a DEPTHCAP line.
constexpr std::size_t open_call_limit = 8;
// This limit is checked only after a frame is written, so the frame that crosses it is still
// written whole before dumping stops.
constexpr std::uint64_t byte_limit = 0x27FFFFF;
// Of the path in a message: no file name is longer, and a variable that
// holds something else does not make the line run on.
constexpr int path_shown = 4096;

// memcpy reads a word from any offset without an aligned load. The four bytes are taken in host
// order, as they lie in rdram.
std::uint32_t dump_read_word(const std::uint8_t* rdram, std::uint32_t offset) {
    std::uint32_t word = 0;
    std::memcpy(&word, rdram + offset, sizeof(word));
    return word;
}

// The second word of the command at `offset`, 0 beyond RDRAM.
std::uint32_t second_word_at(const std::uint8_t* rdram, std::uint32_t offset) {
    // The texture-rectangle description uses this for the two words that follow its command.
    return offset + 8 <= dump_rdram_bytes ? dump_read_word(rdram, offset + 4) : 0;
}

// A 12-bit coordinate field in quarter pixels.
double quarters(std::uint32_t word, int shift) { return static_cast<double>((word >> shift) & 0xFFF) / 4.0; }

// These sign-extend a half of the word: 0xFFFF0001 gives -1 from the high half and 1 from the low
// half.
int high_s16(std::uint32_t word) { return static_cast<std::int16_t>(word >> 16); }
int low_s16(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFF); }

// A null, empty or non-numeric text gives 0. A leading space or a '+' also fails and gives 0.
// Trailing text after a number is ignored, so "12abc" gives 12.
template <typename Value> Value number_or_zero(const char* text) {
    Value value{};
    if (text == nullptr) return value;
    const char* end = text + std::strlen(text);
    if (std::from_chars(text, end, value).ec != std::errc{}) return Value{};
    return value;
}

} // namespace

// With no path or an empty path, there is no dump. The two numbers default to 0: a delay of 0
// starts at the first list, and a frame limit of 0 means no frame limit.
std::optional<DlDumpSettings> dl_dump_settings_from_environment() {
    const char* path = std::getenv("CV_DL_DUMP");
    if (path == nullptr || *path == '\0') return std::nullopt;
    DlDumpSettings settings;
    settings.path = path;
    settings.after_seconds = number_or_zero<double>(std::getenv("CV_DL_DUMP_AFTER_S"));
    settings.max_frames = number_or_zero<std::uint64_t>(std::getenv("CV_DL_DUMP_FRAMES"));
    return settings;
}

// A null result leaves dumping off for the rest of the run, because dump_display_list keeps the
// first result.
std::unique_ptr<DlDump> DlDump::open(const DlDumpSettings& settings) {
    // Opened on the graphics thread at the game's first list: a path that
    // could hold the open (a FIFO without a reader) holds the game with it.
    platform::WriteOnlyFile file;
    std::error_code error;
    switch (platform::WriteOnlyFile::open(settings.path, platform::WriteMode::append, file, error)) {
    case platform::OpenFileResult::opened:
        break;
    case platform::OpenFileResult::not_a_file:
        std::fprintf(stderr, "%s refusing '%.*s': not a regular file; dumping disabled\n", dump_log_tag, path_shown,
                     settings.path.c_str());
        return nullptr;
    default:
        std::fprintf(stderr, "%s cannot open '%.*s' for append; dumping disabled\n", dump_log_tag, path_shown,
                     settings.path.c_str());
        return nullptr;
    }
    std::fprintf(stderr, "%s writing display lists to '%.*s' (after %.1f s, max %llu frames)\n", dump_log_tag,
                 path_shown, settings.path.c_str(), settings.after_seconds,
                 static_cast<unsigned long long>(settings.max_frames));
    return std::unique_ptr<DlDump>(new DlDump(std::move(file), settings));
}

DlDump::DlDump(platform::WriteOnlyFile file, const DlDumpSettings& settings)
    : file_(std::move(file)), settings_(settings) {}

void DlDump::offer(const std::uint8_t* rdram, std::uint32_t entry, std::int64_t now_ns) {
    // Once stopped, every later list returns here, and nothing more is counted or written.
    if (stopped_) return;
    lists_seen_++;
    if (!started_) {
        // The delay is measured from the first list offered, and lists inside it are counted but
        // not dumped. For example, with a delay of 2.5 s, a list arriving 1 s in is skipped.
        if (lists_seen_ == 1) first_list_ns_ = now_ns;
        const double elapsed = static_cast<double>(now_ns - first_list_ns_) / 1e9;
        if (settings_.after_seconds > elapsed) return;
        started_ = true;
        std::fprintf(stderr, "%s starting at display list %llu (%.1f s in)\n", dump_log_tag,
                     static_cast<unsigned long long>(lists_seen_), elapsed);
    }

    // The whole frame is built in memory, so it reaches the file in a single write.
    text_.clear();
    plain_line("=== frame %llu entry=%06X ===", static_cast<unsigned long long>(frames_written_),
               entry & dump_address_mask);
    walk(rdram, entry);
    std::error_code error;
    const std::size_t written = file_.write(text_, error);
    // Only what reached the file counts, toward the size cap as in the
    // messages; a list cut short is no frame written.
    bytes_written_ += written;
    // A short write stops dumping for good. The bytes that did reach the file stay counted, but
    // the frame is not.
    if (written != text_.size()) {
        stopped_ = true;
        std::fprintf(stderr,
                     "%s writing to '%.*s' failed (%s); %llu whole frames / %llu bytes reached it; dumping "
                     "stopped\n",
                     dump_log_tag, path_shown, settings_.path.c_str(), error.message().c_str(),
                     static_cast<unsigned long long>(frames_written_), static_cast<unsigned long long>(bytes_written_));
        return;
    }
    frames_written_++;
    // The frame limit is checked after the count goes up, so a limit of 3 writes frames 0, 1 and 2
    // and then stops.
    if (bytes_written_ > byte_limit || (settings_.max_frames != 0 && frames_written_ >= settings_.max_frames)) {
        stopped_ = true;
        std::fprintf(stderr, "%s %llu frames / %zu bytes written; dumping stopped\n", dump_log_tag,
                     static_cast<unsigned long long>(frames_written_), static_cast<std::size_t>(bytes_written_));
    }
}

void DlDump::walk(const std::uint8_t* rdram, std::uint32_t entry) {
    // Segments are cleared for each list, so no segment base set by an earlier list carries over
    // into the addresses of this one.
    segments_.fill(0);
    TriangleRun run;
    std::array<std::uint32_t, open_call_limit> returns{};
    std::size_t open_calls = 0;
    int index = 0;
    std::uint32_t address = entry & dump_address_mask;
    while (true) {
        if (address + 8 > dump_rdram_bytes) {
            flush_triangle_run(run);
            command_line(index, address, "BADADDR");
            break;
        }
        const std::uint32_t w0 = dump_read_word(rdram, address);
        const std::uint32_t w1 = dump_read_word(rdram, address + 4);
        const std::uint32_t op = w0 >> 24;
        std::uint32_t next = address + 8;
        int step = 1;
        // Consecutive triangle commands are merged into one line at the first command's index.
        // Opcode 0x05 adds one triangle and 0x06 or 0x07 adds two, so a run of 05, 06, 05 prints
        // as a single TRIx4 line.
        if (op >= 0x05 && op <= 0x07) {
            if (run.triangles == 0) run = {index, address, 0};
            run.triangles += op == 0x05 ? 1 : 2;
        } else {
            // The segment base is recorded before describe runs, so the MOVEWORD line and every
            // later phys lookup already use it. (w0 & 0x3C) / 4 is the same segment number that
            // describe prints as (w0 >> 2) & 0xF.
            if (op == 0xDB && ((w0 >> 16) & 0xFF) == 6) segments_[(w0 & 0x3C) / 4] = w1;
            // Any command other than a triangle ends the current run, which is printed before this
            // command's own line so the lines stay in address order.
            flush_triangle_run(run);
            describe(rdram, index, address, w0, w1);
            // A texture rectangle spans three 8-byte commands, so the walk skips 24 bytes and its
            // index advances by 3.
            if (op == 0xE4 || op == 0xE5) {
                next = address + 24;
                step = 3;
            } else if (op == 0xDE) {
                // With bit 16 clear the call is a push and returns here afterwards; with it set
                // the call is a branch that never comes back.
                const bool push = (w0 & 0x10000) == 0;
                if (push) {
                    if (open_calls == open_call_limit) {
                        command_line(index, address, "DEPTHCAP");
                        break;
                    }
                    returns[open_calls++] = address + 8;
                }
                next = phys(w1);
            } else if (op == 0xDF) {
                // An ENDDL at the top level ends the walk. Inside a pushed call, it resumes after
                // that call's command.
                if (open_calls == 0) break;
                next = returns[--open_calls];
            }
        }
        index += step;
        if (index > index_limit) {
            flush_triangle_run(run);
            plain_line("%llu %d CMDCAP", static_cast<unsigned long long>(frames_written_), index);
            break;
        }
        address = next;
    }
    // This flush covers the exits from the loop that did not flush a pending triangle run
    // themselves.
    flush_triangle_run(run);
}

void DlDump::flush_triangle_run(TriangleRun& run) {
    if (run.triangles == 0) return;
    command_line(run.index, run.address, "TRIx%d", run.triangles);
    run = {};
}

void DlDump::plain_line(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf returns the untruncated length, or a negative number on error. The clamp turns
    // that into the number of characters actually held in line_, leaving room for the terminator.
    const int length = std::vsnprintf(line_, sizeof(line_), format, arguments);
    va_end(arguments);
    text_.append(line_, static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof(line_)) - 1)));
    text_.push_back('\n');
}

void DlDump::command_line(int index, std::uint32_t address, const char* format, ...) {
    const int prefix = std::snprintf(line_, sizeof(line_), "%llu %d @%06X ",
                                     static_cast<unsigned long long>(frames_written_), index, address);
    int length = std::clamp(prefix, 0, static_cast<int>(sizeof(line_)) - 1);
    // When the prefix alone fills the buffer, the command text is left out and the line holds only
    // the truncated prefix.
    if (length < static_cast<int>(sizeof(line_)) - 1) {
        va_list arguments;
        va_start(arguments, format);
        const int text =
            std::vsnprintf(line_ + length, sizeof(line_) - static_cast<std::size_t>(length), format, arguments);
        va_end(arguments);
        length = std::clamp(length + std::max(text, 0), 0, static_cast<int>(sizeof(line_)) - 1);
    }
    text_.append(line_, static_cast<std::size_t>(length));
    text_.push_back('\n');
}

std::uint32_t DlDump::phys(std::uint32_t address) const {
    // The segment number is taken from bits 24 to 27 and its base is added. For example,
    // 0x06001000 with segment 6 set to 0x80200000 gives 0x80201000, which masks to 0x201000. An
    // unset segment adds 0.
    return (address + segments_[(address >> 24) & 0xF]) & dump_address_mask;
}

void DlDump::describe(const std::uint8_t* rdram, int index, std::uint32_t address, std::uint32_t w0, std::uint32_t w1) {
    const std::uint32_t op = w0 >> 24;
    switch (op) {
    case 0x01:
        command_line(index, address, "VTX n=%u vbidx=%u addr=%08X phys=%06X", (w0 >> 12) & 0xFF, (w0 >> 1) & 0x7F, w1,
                     phys(w1));
        break;
    case 0xD7:
        command_line(index, address, "TEXTURE tile=%u lvl=%u on=%u sc=%u tc=%u", (w0 >> 8) & 7, (w0 >> 11) & 7,
                     (w0 >> 1) & 0x7F, w1 >> 16, w1 & 0xFFFF);
        break;
    case 0xD8:
        command_line(index, address, "POPMTX %08X", w1);
        break;
    case 0xD9:
        command_line(index, address, "GEOMETRYMODE clr=%06X set=%08X", w0 & 0xFFFFFF, w1);
        break;
    case 0xDA:
        command_line(index, address, "MTX params=%02X addr=%08X phys=%06X", w0 & 0xFF, w1, phys(w1));
        break;
    case 0xDB:
        if (((w0 >> 16) & 0xFF) == 6) {
            command_line(index, address, "MOVEWORD SEGMENT seg=%u -> %08X", (w0 >> 2) & 0xF, w1);
        } else {
            command_line(index, address, "MOVEWORD type=%02X off=%u val=%08X", (w0 >> 16) & 0xFF, w0 & 0xFFFF, w1);
        }
        break;
    case 0xDC:
        command_line(index, address, "MOVEMEM idx=%u%s off=%u addr=%08X phys=%06X", w0 & 0xFF,
                     (w0 & 0xFF) == 8 ? "(VIEWPORT)" : "", (w0 >> 5) & 0x7F8, w1, phys(w1));
        break;
    case 0xDE:
        command_line(index, address, "DL %s addr=%08X phys=%06X", (w0 & 0x10000) == 0 ? "push" : "branch", w1,
                     phys(w1));
        break;
    case 0xDF:
        command_line(index, address, "ENDDL");
        break;
    case 0xE0:
        command_line(index, address, "SPNOOP %08X %08X", w0, w1);
        break;
    case 0xE1:
        command_line(index, address, "RDPHALF_1 %08X", w1);
        break;
    case 0xE2:
        command_line(index, address, "SETOTHERMODE_L %08X %08X", w0, w1);
        break;
    case 0xE3:
        command_line(index, address, "SETOTHERMODE_H %08X %08X", w0, w1);
        break;
    case 0xE4:
    case 0xE5: {
        // The lower-right corner is in w0 and the upper-left in w1, and the width and height
        // printed are their differences in pixels.
        const double ulx = quarters(w1, 12), uly = quarters(w1, 0);
        const double lrx = quarters(w0, 12), lry = quarters(w0, 0);
        const std::uint32_t st = second_word_at(rdram, address + 8);
        const std::uint32_t d = second_word_at(rdram, address + 16);
        command_line(index, address, "%s ul=%.2f,%.2f lr=%.2f,%.2f w=%.2f h=%.2f tile=%u st=%d,%d d=%d,%d",
                     op == 0xE4 ? "TEXRECT" : "TEXRECTFLIP", ulx, uly, lrx, lry, lrx - ulx, lry - uly, (w1 >> 24) & 7,
                     high_s16(st), low_s16(st), high_s16(d), low_s16(d));
        break;
    }
    case 0xE6:
    case 0xE7:
    case 0xE8:
        // These still advance the walk's index, so the indices printed skip over them.
        break; // syncs: no line
    case 0xE9:
        command_line(index, address, "RDPFULLSYNC");
        break;
    case 0xED:
        command_line(index, address, "SETSCISSOR mode=%u ul=%.2f,%.2f lr=%.2f,%.2f", (w1 >> 24) & 3, quarters(w0, 12),
                     quarters(w0, 0), quarters(w1, 12), quarters(w1, 0));
        break;
    case 0xEF:
        command_line(index, address, "RDPSETOTHERMODE %08X %08X", w0, w1);
        break;
    case 0xF0:
        command_line(index, address, "LOADTLUT tile=%u count=%u", (w1 >> 24) & 7, (w1 >> 14) & 0x3FF);
        break;
    case 0xF1:
        command_line(index, address, "RDPHALF_2 %08X", w1);
        break;
    case 0xF2:
        command_line(index, address, "SETTILESIZE tile=%u uls=%.2f ult=%.2f lrs=%.2f lrt=%.2f", (w1 >> 24) & 7,
                     quarters(w0, 12), quarters(w0, 0), quarters(w1, 12), quarters(w1, 0));
        break;
    case 0xF3:
    case 0xF4:
        command_line(index, address,
                     op == 0xF3 ? "LOADBLOCK tile=%u uls=%u ult=%u lrs=%u dxt=%u"
                                : "LOADTILE tile=%u uls=%u ult=%u lrs=%u lrt=%u",
                     (w1 >> 24) & 7, (w0 >> 12) & 0xFFF, w0 & 0xFFF, (w1 >> 12) & 0xFFF, w1 & 0xFFF);
        break;
    case 0xF5:
        command_line(index, address, "SETTILE tile=%u fmt=%u siz=%u line=%u tmem=%u pal=%u", (w1 >> 24) & 7,
                     (w0 >> 21) & 7, (w0 >> 19) & 3, (w0 >> 9) & 0x1FF, w0 & 0x1FF, (w1 >> 20) & 0xF);
        break;
    case 0xF6:
        command_line(index, address, "FILLRECT ul=%.2f,%.2f lr=%.2f,%.2f", quarters(w1, 12), quarters(w1, 0),
                     quarters(w0, 12), quarters(w0, 0));
        break;
    case 0xF7:
        command_line(index, address, "SETFILLCOLOR %08X", w1);
        break;
    case 0xF8:
        command_line(index, address, "SETFOGCOLOR %08X", w1);
        break;
    case 0xF9:
        command_line(index, address, "SETBLENDCOLOR %08X", w1);
        break;
    case 0xFA:
        command_line(index, address, "SETPRIMCOLOR %08X", w1);
        break;
    case 0xFB:
        command_line(index, address, "SETENVCOLOR %08X", w1);
        break;
    case 0xFC:
        command_line(index, address, "SETCOMBINE %08X %08X", w0, w1);
        break;
    case 0xFD:
        command_line(index, address, "SETTIMG fmt=%u siz=%u w=%u addr=%08X phys=%06X", (w0 >> 21) & 7, (w0 >> 19) & 3,
                     (w0 & 0xFFF) + 1, w1, phys(w1));
        break;
    case 0xFE:
        command_line(index, address, "SETZIMG addr=%08X", w1);
        break;
    case 0xFF:
        command_line(index, address, "SETCIMG fmt=%u siz=%u w=%u addr=%08X", (w0 >> 21) & 7, (w0 >> 19) & 3,
                     (w0 & 0xFFF) + 1, w1);
        break;
    default:
        // Any opcode not listed above is printed as its raw two words.
        command_line(index, address, "OP_%02X %08X %08X", op, w0, w1);
        break;
    }
}

std::unique_ptr<DlDump> open_dl_dump() {
    const std::optional<DlDumpSettings> settings = dl_dump_settings_from_environment();
    return settings ? DlDump::open(*settings) : nullptr;
}

// The binding's step: opened by the first identified list, kept until exit.
void dump_display_list(std::uint8_t* rdram, std::uint32_t entry) {
    // The static is initialised once, on the first call; C++ makes that initialisation
    // thread-safe. The environment is read only then, so a null result keeps dumping off for the
    // rest of the run.
    static const std::unique_ptr<DlDump> dump = open_dl_dump();
    if (dump == nullptr) return;
    // A steady clock keeps the start delay unaffected by changes to the wall clock.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    dump->offer(rdram, entry, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

} // namespace cvrecomp::renderer
