#include "zip_archive/zip_archive.h"

#include "platform/read_only_file.h"

#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace zip_archive {

namespace {

// Method 93 of the zip application note; libzip reads such entries only raw.
constexpr std::uint16_t zstd_method = 93;
// Bytes produced per step: memory follows what an entry really holds, never
// only what it declares.
constexpr std::uint64_t read_chunk = 1 << 20;
// Compressed bytes taken from libzip per step when decoding zstd.
constexpr std::uint64_t raw_chunk = 64 << 10;
// The MS-DOS folder bit of an entry's external attributes.
constexpr zip_uint32_t dos_directory_attribute = 0x10;
// The end-of-central-directory record alone: nothing shorter is an archive.
constexpr std::size_t smallest_archive = 22;

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, FileCloser>;

struct DecoderFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// Where an entry's bytes go: a vector that grows with the bytes actually
// produced, or the front of the caller's buffer. Room is offered up to one
// byte past the declared size: that byte is how an entry longer than it
// declares is caught, and it never lands in the caller's buffer.
class Output {
public:
    Output(std::vector<std::uint8_t>& bytes, std::uint64_t expected) : vector_(&bytes), expected_(expected) {}
    // `target` holds at least `expected` bytes.
    Output(std::span<std::uint8_t> target, std::uint64_t expected)
        : target_(target.first(static_cast<std::size_t>(expected))), expected_(expected) {}

    // Where the next bytes go; never empty while add() has not failed.
    std::span<std::uint8_t> room() {
        if (vector_ != nullptr) {
            const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(read_chunk, expected_ + 1 - used_));
            vector_->resize(used_ + size);
            return {vector_->data() + used_, size};
        }
        if (used_ < target_.size()) return target_.subspan(used_);
        return {&spare_, 1};
    }
    // `count` bytes went into the last room; false once the entry ran past
    // its declared size.
    bool add(std::size_t count) {
        used_ += count;
        return used_ <= expected_;
    }
    // True when exactly the declared size came; a vector keeps only those.
    bool finish() {
        if (vector_ != nullptr) vector_->resize(used_);
        return used_ == expected_;
    }
    // What finish() accepted.
    std::span<const std::uint8_t> bytes() const {
        return vector_ != nullptr ? std::span<const std::uint8_t>(*vector_) : target_;
    }

private:
    std::vector<std::uint8_t>* vector_ = nullptr;
    std::span<std::uint8_t> target_;
    std::uint64_t expected_ = 0;
    std::size_t used_ = 0;
    std::uint8_t spare_ = 0;
};

// Everything the open entry yields, which must be exactly the declared size.
ReadResult read_exactly(zip_file_t* file, Output& out) {
    for (;;) {
        const std::span<std::uint8_t> room = out.room();
        // libzip checks the CRC and the declared size when the data ends and
        // reports a mismatch as a failed read.
        const zip_int64_t got = zip_fread(file, room.data(), room.size());
        if (got < 0 || !out.add(static_cast<std::size_t>(got))) return ReadResult::corrupt;
        if (got == 0) break;
    }
    return out.finish() ? ReadResult::read : ReadResult::corrupt;
}

// Decodes one or more zstd frames from the raw entry, which must hold
// exactly `compressed` bytes; the output must come to the declared size.
ReadResult decode_zstd(zip_file_t* raw, std::uint64_t compressed, Output& out) {
    const std::unique_ptr<ZSTD_DCtx, DecoderFree> decoder(ZSTD_createDCtx());
    if (!decoder) return ReadResult::corrupt;
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::clamp<std::uint64_t>(compressed, 1, raw_chunk)));
    ZSTD_inBuffer input{chunk.data(), 0, 0};
    std::uint64_t fetched = 0;
    bool raw_done = false;
    // Not 0 until a frame has ended: data that stops inside a frame is cut short.
    std::size_t status = 1;
    for (;;) {
        if (input.pos == input.size && !raw_done) {
            const zip_int64_t got = zip_fread(raw, chunk.data(), chunk.size());
            if (got < 0) return ReadResult::corrupt;
            fetched += static_cast<std::uint64_t>(got);
            if (fetched > compressed) return ReadResult::corrupt;
            raw_done = got == 0;
            input = {chunk.data(), static_cast<std::size_t>(got), 0};
        }
        if (raw_done && status == 0) break;
        const std::span<std::uint8_t> room = out.room();
        ZSTD_outBuffer output{room.data(), room.size(), 0};
        const std::size_t input_before = input.pos;
        status = ZSTD_decompressStream(decoder.get(), &output, &input);
        if (ZSTD_isError(status) || !out.add(output.pos)) return ReadResult::corrupt;
        // Neither input taken nor output given: the frame never ends.
        if (output.pos == 0 && input.pos == input_before) return ReadResult::corrupt;
    }
    if (fetched != compressed) return ReadResult::corrupt;
    return out.finish() ? ReadResult::read : ReadResult::corrupt;
}

// libzip's source over an open file: positioned reads at the offset libzip
// last sought. One libzip handle reads through it, from one thread at a time;
// the file itself serves every handle's reads at once.
struct FileSource {
    const platform::ReadOnlyFile& file;
    std::uint64_t position = 0;
    zip_error_t error{};

    explicit FileSource(const platform::ReadOnlyFile& shared) : file(shared) { zip_error_init(&error); }
    ~FileSource() { zip_error_fini(&error); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    zip_int64_t command(void* data, zip_uint64_t length, zip_source_cmd_t command);
    static zip_int64_t callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        return static_cast<FileSource*>(self)->command(data, length, command);
    }
};

zip_int64_t FileSource::command(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
    case ZIP_SOURCE_OPEN:
        position = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // The file may have shrunk since it was opened: a short read here is
        // how libzip learns that an entry's bytes are gone.
        const zip_int64_t got = file.read_at(position, {static_cast<std::uint8_t*>(data), length});
        if (got < 0) {
            zip_error_set(&error, ZIP_ER_READ, EIO);
            return -1;
        }
        position += static_cast<std::uint64_t>(got);
        return got;
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE: // the state record owns this
        return 0;
    case ZIP_SOURCE_STAT: {
        zip_stat_t* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error);
        if (stat == nullptr) return -1;
        zip_stat_init(stat);
        stat->size = file.size();
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error, data, length);
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t target = zip_source_seek_compute_offset(position, file.size(), data, length, &error);
        if (target < 0) return -1;
        position = static_cast<std::uint64_t>(target);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(position);
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// The archive read from `source`, or null; takes over `source` whatever
// the result.
zip_t* open_source(zip_source_t* source) {
    zip_error_t error;
    zip_error_init(&error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (archive == nullptr) zip_source_free(source); // the archive owns it only once opened
    return archive;
}

} // namespace

// What a handle tells of one entry, kept to hold later handles against.
struct DirectoryEntry {
    std::string name;
    zip_uint64_t valid = 0, size = 0, comp_size = 0;
    zip_uint32_t crc = 0;
    zip_uint16_t method = 0;

    bool operator==(const DirectoryEntry&) const = default;
};

// The directory a handle serves: each entry in order.
std::vector<DirectoryEntry> read_directory(zip_t* archive) {
    const zip_int64_t count = std::max<zip_int64_t>(zip_get_num_entries(archive, 0), 0);
    std::vector<DirectoryEntry> directory(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < directory.size(); ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        zip_stat_index(archive, i, 0, &stat);
        DirectoryEntry& entry = directory[i];
        if (stat.name != nullptr) entry.name = stat.name;
        entry.valid = stat.valid;
        entry.size = stat.size;
        entry.comp_size = stat.comp_size;
        entry.crc = stat.crc;
        entry.method = stat.comp_method;
    }
    return directory;
}

// One libzip handle over the archive. A handle keeps its position and its
// open entry in itself, so it serves one reader at a time.
struct Reader {
    // Declared before the archive, so destroyed after it: libzip may still
    // read through it until the archive is discarded.
    std::unique_ptr<FileSource> file;
    zip_t* archive = nullptr;

    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() {
        if (archive != nullptr) zip_discard(archive);
    }
};

struct ZipArchive::State {
    // The file every handle reads through; null for an archive in memory.
    std::unique_ptr<platform::ReadOnlyFile> file;
    std::span<const std::uint8_t> image;
    std::uint64_t image_size = 0;
    std::uint64_t entry_size_limit = default_entry_size_limit;
    // The directory of the first handle, which every later one must show too.
    std::vector<DirectoryEntry> directory;
    bool directory_read = false;

    // Handles not in use. Reads on several threads each take one, so entries
    // are found, read and decoded at once; a read that finds none makes
    // another. Only taking and giving back holds the lock.
    std::mutex idle_mutex;
    std::vector<std::unique_ptr<Reader>> idle;
    // Handles are made one at a time: reading a directory converts its dates
    // through the C library's time-zone state, shared by the whole process.
    std::mutex open_mutex;

    // Opens the first handle of `state`, whose bytes are set; `out` holds the
    // state once it has.
    static OpenResult open(std::unique_ptr<State> state, std::unique_ptr<State>& out);

    // A handle taken from the idle ones, or made, for one call; given back at
    // its end. Empty when no handle could be made.
    class Borrowed {
    public:
        explicit Borrowed(State& state) : state_(state) {
            {
                std::lock_guard lock(state.idle_mutex);
                if (!state.idle.empty()) {
                    reader_ = std::move(state.idle.back());
                    state.idle.pop_back();
                }
            }
            if (!reader_) {
                std::lock_guard lock(state.open_mutex);
                reader_ = state.open_reader();
            }
        }
        Borrowed(const Borrowed&) = delete;
        Borrowed& operator=(const Borrowed&) = delete;
        ~Borrowed() {
            if (!reader_) return;
            std::lock_guard lock(state_.idle_mutex);
            state_.idle.push_back(std::move(reader_));
        }

        zip_t* archive() const { return reader_ ? reader_->archive : nullptr; }

    private:
        State& state_;
        std::unique_ptr<Reader> reader_;
    };

    // Whether the directory lists `name`; for the rare read that finds no handle.
    bool lists(const std::string& name) const {
        return std::any_of(directory.begin(), directory.end(),
                           [&](const DirectoryEntry& entry) { return entry.name == name; });
    }

    // A handle over the archive's bytes, or null when they no longer open as
    // the archive that was opened.
    std::unique_ptr<Reader> open_reader() const;
    bool same_directory(zip_t* archive) const;

    // `read` when the entry's record allows a read of at most `limit` bytes,
    // with its statistics in `stat`.
    ReadResult check_entry(zip_t* archive, zip_uint64_t index, zip_stat_t& stat, std::uint64_t limit) const;
    ReadResult read_entry(zip_t* archive, zip_uint64_t index, const zip_stat_t& stat, Output& out) const;
};

std::unique_ptr<Reader> ZipArchive::State::open_reader() const {
    auto reader = std::make_unique<Reader>();
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source;
    if (file) {
        reader->file = std::make_unique<FileSource>(*file);
        source = zip_source_function_create(&FileSource::callback, reader->file.get(), &error);
    } else {
        source = zip_source_buffer_create(image.data(), image.size(), 0, &error);
    }
    zip_error_fini(&error);
    reader->archive = source == nullptr ? nullptr : open_source(source);
    if (reader->archive == nullptr) return nullptr;
    // A file rewritten since it was opened must not be read as another archive.
    if (directory_read && !same_directory(reader->archive)) return nullptr;
    return reader;
}

bool ZipArchive::State::same_directory(zip_t* archive) const { return read_directory(archive) == directory; }

ReadResult ZipArchive::State::check_entry(zip_t* archive, zip_uint64_t index, zip_stat_t& stat,
                                          std::uint64_t limit) const {
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) return ReadResult::corrupt;
    constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
    if ((stat.valid & needed) != needed) return ReadResult::corrupt;
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
        return ReadResult::unsupported;
    }
    if (stat.size > std::min(entry_size_limit, limit)) return ReadResult::too_large;
    if (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE && stat.comp_method != zstd_method) {
        return ReadResult::unsupported;
    }
    return ReadResult::read;
}

ReadResult ZipArchive::State::read_entry(zip_t* archive, zip_uint64_t index, const zip_stat_t& stat,
                                         Output& out) const {
    if (stat.comp_method != zstd_method) {
        const ZipFile file(zip_fopen_index(archive, index, 0));
        if (!file) return ReadResult::corrupt;
        return read_exactly(file.get(), out);
    }
    // The compressed bytes lie inside the image, so the image bounds them.
    if (stat.comp_size > image_size) return ReadResult::corrupt;
    const ZipFile file(zip_fopen_index(archive, index, ZIP_FL_COMPRESSED));
    if (!file) return ReadResult::corrupt;
    const ReadResult result = decode_zstd(file.get(), stat.comp_size, out);
    if (result != ReadResult::read) return result;
    // Raw reads skip libzip's CRC check; the decoded bytes get it here.
    const std::span<const std::uint8_t> bytes = out.bytes();
    if ((stat.valid & ZIP_STAT_CRC) != 0 && crc32_z(0, bytes.data(), bytes.size()) != stat.crc) {
        return ReadResult::corrupt;
    }
    return ReadResult::read;
}

// The index of the entry named exactly `name`, or -1.
static zip_int64_t locate(zip_t* archive, const std::string& name) {
    // zip_name_locate reads a C string: a name holding a NUL would match a shorter entry.
    if (name.find('\0') != std::string::npos) return -1;
    return zip_name_locate(archive, name.c_str(), 0);
}

ZipArchive::ZipArchive() = default;
ZipArchive::ZipArchive(ZipArchive&& other) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept = default;
ZipArchive::~ZipArchive() = default;

OpenResult ZipArchive::State::open(std::unique_ptr<State> state, std::unique_ptr<State>& out) {
    std::unique_ptr<Reader> first = state->open_reader();
    if (!first) return OpenResult::not_a_zip;
    state->directory = read_directory(first->archive);
    state->directory_read = true;
    state->idle.push_back(std::move(first));
    out = std::move(state);
    return OpenResult::opened;
}

OpenResult ZipArchive::open_file(const std::filesystem::path& path, ZipArchive& out, std::uint64_t entry_size_limit) {
    out.state_.reset();
    auto file = std::make_unique<platform::ReadOnlyFile>();
    switch (platform::ReadOnlyFile::open(path, *file)) {
    case platform::OpenFileResult::opened:
        break;
    case platform::OpenFileResult::not_a_file:
        return OpenResult::not_a_file;
    case platform::OpenFileResult::cannot_open:
        return OpenResult::cannot_open_file;
    }
    // libzip opens an empty source as a new, empty archive; here that is no archive.
    if (file->size() < smallest_archive) return OpenResult::not_a_zip;
    auto state = std::make_unique<State>();
    state->image_size = file->size();
    state->file = std::move(file);
    state->entry_size_limit = entry_size_limit;
    return State::open(std::move(state), out.state_);
}

OpenResult ZipArchive::open_memory(std::span<const std::uint8_t> image, ZipArchive& out,
                                   std::uint64_t entry_size_limit) {
    out.state_.reset();
    // As for a file: too small to be more than an empty archive.
    if (image.size() < smallest_archive) return OpenResult::not_a_zip;
    auto state = std::make_unique<State>();
    state->image = image;
    state->image_size = image.size();
    state->entry_size_limit = entry_size_limit;
    return State::open(std::move(state), out.state_);
}

bool ZipArchive::contains(const std::string& name) const {
    if (!state_) return false;
    const State::Borrowed reader(*state_);
    return reader.archive() != nullptr ? locate(reader.archive(), name) >= 0 : state_->lists(name);
}

ReadResult ZipArchive::read(const std::string& name, std::vector<std::uint8_t>& out, std::uint64_t size_limit) const {
    out.clear();
    if (!state_) return ReadResult::not_found;
    const State::Borrowed reader(*state_);
    if (reader.archive() == nullptr) return state_->lists(name) ? ReadResult::corrupt : ReadResult::not_found;
    const zip_int64_t index = locate(reader.archive(), name);
    if (index < 0) return ReadResult::not_found;
    zip_stat_t stat;
    ReadResult result = state_->check_entry(reader.archive(), static_cast<zip_uint64_t>(index), stat, size_limit);
    if (result == ReadResult::read) {
        Output output(out, stat.size);
        result = state_->read_entry(reader.archive(), static_cast<zip_uint64_t>(index), stat, output);
    }
    if (result != ReadResult::read) out = {};
    return result;
}

ReadResult ZipArchive::read_into(const std::string& name, std::span<std::uint8_t> out) const {
    if (!state_) return ReadResult::not_found;
    const State::Borrowed reader(*state_);
    if (reader.archive() == nullptr) return state_->lists(name) ? ReadResult::corrupt : ReadResult::not_found;
    const zip_int64_t index = locate(reader.archive(), name);
    if (index < 0) return ReadResult::not_found;
    zip_stat_t stat;
    const ReadResult result =
        state_->check_entry(reader.archive(), static_cast<zip_uint64_t>(index), stat, ~std::uint64_t{0});
    if (result != ReadResult::read) return result;
    if (stat.size > out.size()) return ReadResult::too_large;
    Output output(out, stat.size);
    return state_->read_entry(reader.archive(), static_cast<zip_uint64_t>(index), stat, output);
}

std::vector<std::string> ZipArchive::entry_names() const {
    std::vector<std::string> names;
    if (!state_) return names;
    for (const DirectoryEntry& entry : state_->directory) names.push_back(entry.name);
    return names;
}

std::vector<EntryInfo> ZipArchive::entries() const {
    std::vector<EntryInfo> found;
    if (!state_) return found;
    const State::Borrowed reader(*state_);
    zip_t* const archive = reader.archive();
    if (archive == nullptr) return found;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(std::max<zip_int64_t>(count, 0)); ++i) {
        EntryInfo entry;
        const char* name = zip_get_name(archive, i, 0);
        if (name != nullptr) entry.name = name;
        zip_stat_t stat;
        // An entry whose record cannot be read is reported, but not as readable.
        entry.readable = state_->check_entry(archive, i, stat, ~std::uint64_t{0}) == ReadResult::read;
        if ((stat.valid & ZIP_STAT_SIZE) != 0) entry.size = stat.size;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        const bool folder_bit = zip_file_get_external_attributes(archive, i, 0, &system, &attributes) == 0 &&
                                (attributes & dos_directory_attribute) != 0;
        entry.is_directory = folder_bit || entry.name.ends_with('/') || entry.name.ends_with('\\');
        found.push_back(std::move(entry));
    }
    return found;
}

} // namespace zip_archive
