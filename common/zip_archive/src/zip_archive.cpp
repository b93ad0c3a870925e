#include "zip_archive/zip_archive.h"

#include "platform/mapped_file.h"

#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <mutex>

namespace zip_archive {

namespace {

// Method 93 of the zip application note; libzip reads such entries only raw.
constexpr std::uint16_t zstd_method = 93;
// Bytes produced per step: memory follows what an entry really holds, never
// only what it declares.
constexpr std::uint64_t read_chunk = 1 << 20;
// The end-of-central-directory record alone: nothing shorter is an archive.
constexpr std::size_t smallest_archive = 22;

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, FileCloser>;

struct DecoderFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// Room for the next chunk of output, never beyond one byte past `expected`:
// that extra byte is how an entry longer than it declares is caught.
std::uint8_t* grow(std::vector<std::uint8_t>& bytes, std::size_t used, std::uint64_t expected) {
    const std::uint64_t room = std::min<std::uint64_t>(read_chunk, expected + 1 - used);
    bytes.resize(used + static_cast<std::size_t>(room));
    return bytes.data() + used;
}

// Everything the open entry yields, which must be exactly `expected` bytes.
ReadResult read_exactly(zip_file_t* file, std::uint64_t expected, std::vector<std::uint8_t>& out) {
    std::size_t used = 0;
    for (;;) {
        std::uint8_t* target = grow(out, used, expected);
        // libzip checks the CRC and the declared size when the data ends and
        // reports a mismatch as a failed read.
        const zip_int64_t got = zip_fread(file, target, out.size() - used);
        if (got < 0) return ReadResult::corrupt;
        used += static_cast<std::size_t>(got);
        if (used > expected) return ReadResult::corrupt;
        if (got == 0) break;
    }
    out.resize(used);
    return used == expected ? ReadResult::read : ReadResult::corrupt;
}

// Decodes one or more zstd frames; the output must come to exactly `expected`.
ReadResult decode_zstd(const std::vector<std::uint8_t>& raw, std::uint64_t expected, std::vector<std::uint8_t>& out) {
    const std::unique_ptr<ZSTD_DCtx, DecoderFree> decoder(ZSTD_createDCtx());
    if (!decoder) return ReadResult::corrupt;
    ZSTD_inBuffer input{raw.data(), raw.size(), 0};
    std::size_t produced = 0;
    for (;;) {
        if (produced == out.size()) grow(out, produced, expected);
        ZSTD_outBuffer output{out.data(), out.size(), produced};
        const std::size_t input_before = input.pos;
        const std::size_t status = ZSTD_decompressStream(decoder.get(), &output, &input);
        if (ZSTD_isError(status)) return ReadResult::corrupt;
        const bool progressed = output.pos != produced || input.pos != input_before;
        produced = output.pos;
        if (produced > expected) return ReadResult::corrupt;
        if (status == 0 && input.pos == input.size) break;
        // Input used up in the middle of a frame: the data is cut short.
        if (!progressed) return ReadResult::corrupt;
    }
    out.resize(produced);
    return produced == expected ? ReadResult::read : ReadResult::corrupt;
}

} // namespace

struct ZipArchive::State {
    platform::MappedFile file; // first member: unmapped after the archive is discarded
    std::uint64_t image_size = 0;
    std::uint64_t entry_size_limit = default_entry_size_limit;
    zip_t* archive = nullptr;
    std::mutex mutex; // libzip's archive handle serves one reader at a time

    ~State() {
        if (archive != nullptr) zip_discard(archive);
    }

    ReadResult read_entry(zip_uint64_t index, std::vector<std::uint8_t>& out) const;
};

ReadResult ZipArchive::State::read_entry(zip_uint64_t index, std::vector<std::uint8_t>& out) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) return ReadResult::corrupt;
    constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
    if ((stat.valid & needed) != needed) return ReadResult::corrupt;
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
        return ReadResult::unsupported;
    }
    if (stat.size > entry_size_limit) return ReadResult::too_large;

    if (stat.comp_method == ZIP_CM_STORE || stat.comp_method == ZIP_CM_DEFLATE) {
        const ZipFile file(zip_fopen_index(archive, index, 0));
        if (!file) return ReadResult::corrupt;
        return read_exactly(file.get(), stat.size, out);
    }
    if (stat.comp_method != zstd_method) return ReadResult::unsupported;

    // The compressed bytes lie inside the image, so the image bounds them.
    if (stat.comp_size > image_size) return ReadResult::corrupt;
    std::vector<std::uint8_t> raw;
    {
        const ZipFile file(zip_fopen_index(archive, index, ZIP_FL_COMPRESSED));
        if (!file) return ReadResult::corrupt;
        const ReadResult result = read_exactly(file.get(), stat.comp_size, raw);
        if (result != ReadResult::read) return result;
    }
    const ReadResult result = decode_zstd(raw, stat.size, out);
    if (result != ReadResult::read) return result;
    // Raw reads skip libzip's CRC check; the decoded bytes get it here.
    if ((stat.valid & ZIP_STAT_CRC) != 0 && crc32_z(0, out.data(), out.size()) != stat.crc) {
        return ReadResult::corrupt;
    }
    return ReadResult::read;
}

ZipArchive::ZipArchive() = default;
ZipArchive::ZipArchive(ZipArchive&& other) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept = default;
ZipArchive::~ZipArchive() = default;

OpenResult ZipArchive::open_file(const std::filesystem::path& path, ZipArchive& out, std::uint64_t entry_size_limit) {
    out.state_.reset();
    platform::MappedFile file;
    switch (platform::MappedFile::map(path, file)) {
    case platform::MapFileResult::mapped:
        break;
    case platform::MapFileResult::empty:
        return OpenResult::not_a_zip;
    default:
        return OpenResult::cannot_open_file;
    }
    const std::span<const std::uint8_t> image = file.bytes();
    const OpenResult result = open_memory(image, out, entry_size_limit);
    if (result == OpenResult::opened) out.state_->file = std::move(file);
    return result;
}

OpenResult ZipArchive::open_memory(std::span<const std::uint8_t> image, ZipArchive& out,
                                   std::uint64_t entry_size_limit) {
    out.state_.reset();
    // libzip opens an empty source as a new, empty archive; here that is no archive.
    if (image.size() < smallest_archive) return OpenResult::not_a_zip;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(image.data(), image.size(), 0, &error);
    zip_t* archive = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        if (source != nullptr) zip_source_free(source); // the archive owns it only once opened
        return OpenResult::not_a_zip;
    }
    auto state = std::make_unique<State>();
    state->archive = archive;
    state->image_size = image.size();
    state->entry_size_limit = entry_size_limit;
    out.state_ = std::move(state);
    return OpenResult::opened;
}

namespace {
// zip_name_locate reads a C string: a name holding a NUL would match a shorter entry.
bool plain_name(const std::string& name) { return name.find('\0') == std::string::npos; }
} // namespace

bool ZipArchive::contains(const std::string& name) const {
    if (!state_ || !plain_name(name)) return false;
    std::lock_guard lock(state_->mutex);
    return zip_name_locate(state_->archive, name.c_str(), 0) >= 0;
}

ReadResult ZipArchive::read(const std::string& name, std::vector<std::uint8_t>& out) const {
    out.clear();
    if (!state_ || !plain_name(name)) return ReadResult::not_found;
    std::lock_guard lock(state_->mutex);
    const zip_int64_t index = zip_name_locate(state_->archive, name.c_str(), 0);
    if (index < 0) return ReadResult::not_found;
    const ReadResult result = state_->read_entry(static_cast<zip_uint64_t>(index), out);
    if (result != ReadResult::read) out = {};
    return result;
}

std::vector<std::string> ZipArchive::entry_names() const {
    std::vector<std::string> names;
    if (!state_) return names;
    std::lock_guard lock(state_->mutex);
    const zip_int64_t count = zip_get_num_entries(state_->archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(state_->archive, static_cast<zip_uint64_t>(i), 0);
        names.emplace_back(name != nullptr ? name : "");
    }
    return names;
}

} // namespace zip_archive
