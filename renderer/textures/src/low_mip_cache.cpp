/*
 * Reads a file of back-to-back "LOMC" records and turns the usable ones into 2D textures filled by
 * GPU copies. Each record is a 28-byte header, arrays of per-mip sizes and pitches, a path, and
 * 512-byte-aligned mip data. loadLowMipCache first walks the whole file with walkRecord, which
 * bounds-checks every count and offset, and it returns false only when a record cannot be walked.
 * It then creates one texture per distinct path not already in lowMipTextures and copies the
 * entire file into a single upload buffer handed back in uploadBuffer. On the command list it
 * records one barrier call to COPY_DEST and one copy per mip, then inserts the textures into the
 * map.
 */
#include "textures/low_mip_cache.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "rhi/render_command_list.h"
#include "rhi/render_interface.h"
#include "textures/dxgi_format.h"
#include "textures/replacement_limits.h"
#include "file_fields.h"

namespace Plix {
namespace {

constexpr std::uint32_t kLowMipMagic = 0x434D4F4C; // "LOMC"
// Versions up to this one are read with the same layout; a newer one fails the walk.
constexpr std::uint32_t kLatestVersion = 3;
// The header is seven u32 fields: magic, version, width, height, DXGI format, mip count and path
// length.
constexpr std::uint64_t kRecordHeaderSize = 28;

struct LowMipMip {
    std::uint64_t offset = 0; // in the file, and so in the upload buffer
    std::uint32_t size = 0;
    std::uint32_t pitch = 0;
};

struct LowMipRecord {
    std::string path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Tarvis::RenderFormat format = Tarvis::RenderFormat::UNKNOWN;
    std::vector<LowMipMip> mips;
    bool usable = false; // walks, and can become a texture
};

// Whether the record's extents, mips, format and pitches make a texture the
// copies can fill from the mips as they lie.
bool usable(const LowMipRecord& record) {
    if (record.width == 0 || record.height == 0 || record.width > kReplacementExtentLimit ||
        record.height > kReplacementExtentLimit) {
        return false;
    }
    if (record.mips.empty() || record.mips.size() > maximumMipCount(record.width, record.height)) return false;
    if (record.format == Tarvis::RenderFormat::UNKNOWN || hasTwelveByteTexels(record.format)) return false;
    const std::uint32_t block = Tarvis::RenderFormatIsBlockCompressed(record.format) ? 4 : 1;
    const std::uint64_t unit = Tarvis::RenderFormatSize(record.format);
    for (std::size_t i = 0; i < record.mips.size(); i++) {
        const LowMipMip& mip = record.mips[i];
        // A mip's packed row in bytes: an 8-byte block format 100 texels wide gives, at mip 1, 50
        // texels, 13 blocks and 104 bytes.
        const std::uint64_t packedRow = unit * blockCount(std::max<std::uint32_t>(1, record.width >> i), block);
        const std::uint64_t rows = blockCount(std::max<std::uint32_t>(1, record.height >> i), block);
        if (mip.pitch == 0 || mip.pitch % 256 != 0 || mip.pitch < packedRow) return false;
        // The last row needs only its packed bytes, not a full pitch: 13 rows at pitch 256 need 12
        // * 256 + 104 = 3176 bytes.
        if ((rows - 1) * mip.pitch + packedRow > mip.size) return false;
    }
    return true;
}

// The record at `offset`, with `offset` moved past it; nothing, with `why`
// saying so, when it cannot be walked.
std::optional<LowMipRecord> walkRecord(std::span<const std::uint8_t> bytes, std::uint64_t& offset, std::string& why) {
    const std::uint64_t size = bytes.size();
    const std::string where = "the record at byte " + std::to_string(offset);
    // The caller keeps offset below the file size, so this subtraction does not wrap.
    if (size - offset < kRecordHeaderSize) {
        why = where + " is cut short within its header";
        return std::nullopt;
    }
    if (readLE32(bytes, offset) != kLowMipMagic) {
        why = where + " does not begin with \"LOMC\"";
        return std::nullopt;
    }
    if (readLE32(bytes, offset + 4) > kLatestVersion) {
        why = where + " is of version " + std::to_string(readLE32(bytes, offset + 4)) + ", above " +
              std::to_string(kLatestVersion);
        return std::nullopt;
    }
    LowMipRecord record;
    record.width = readLE32(bytes, offset + 8);
    record.height = readLE32(bytes, offset + 12);
    record.format = formatFromDXGI(readLE32(bytes, offset + 16));
    const std::uint64_t mipCount = readLE32(bytes, offset + 20);
    const std::uint64_t pathLength = readLE32(bytes, offset + 24);
    std::uint64_t at = offset + kRecordHeaderSize;
    // Every count is checked against what is left before it sizes anything.
    if (mipCount * 8 > size - at) {
        why = where + " lists " + std::to_string(mipCount) + " mips, more than the file holds";
        return std::nullopt;
    }
    // Two arrays follow the header: all the mip sizes, then all the mip pitches.
    const std::uint64_t sizes = at;
    const std::uint64_t pitches = at + 4 * mipCount;
    at += 8 * mipCount;
    if (pathLength > size - at) {
        why = where + " has a path reaching past the end of the file";
        return std::nullopt;
    }
    record.path.assign(reinterpret_cast<const char*>(bytes.data() + at), pathLength);
    std::replace(record.path.begin(), record.path.end(), '\\', '/');
    at += pathLength;
    record.mips.resize(mipCount);
    for (std::uint64_t i = 0; i < mipCount; i++) {
        LowMipMip& mip = record.mips[i];
        mip.size = readLE32(bytes, sizes + 4 * i);
        mip.pitch = readLE32(bytes, pitches + 4 * i);
        // Each mip's data starts at the next 512-byte boundary of the file.
        mip.offset = (at + 511) / 512 * 512;
        // The comparison is made in two steps so that offset + size is never formed and cannot
        // wrap.
        if (mip.offset > size || mip.size > size - mip.offset) {
            why = where + " has mips reaching past the end of the file";
            return std::nullopt;
        }
        at = mip.offset + mip.size;
    }
    // An unusable record is still walked past; the loader then skips it.
    record.usable = usable(record);
    offset = at;
    return record;
}

} // namespace

bool loadLowMipCache(Tarvis::RenderDevice* device, Tarvis::RenderCommandList* commandList,
                     std::span<const std::uint8_t> bytes, std::unique_ptr<Tarvis::RenderBuffer>& uploadBuffer,
                     std::unordered_map<std::string, LowMipTexture>& lowMipTextures, std::uint64_t& byteCounter,
                     std::string* why) {
    std::string ignored;
    std::string& reason = why != nullptr ? *why : ignored;
    // The whole file is walked before anything is made, so a file that
    // fails leaves nothing behind, and of a path the file holds twice only
    // the later record is made at all.
    std::vector<LowMipRecord> records;
    std::unordered_map<std::string, std::size_t> lastRecord;
    for (std::uint64_t offset = 0; offset < bytes.size();) {
        std::optional<LowMipRecord> record = walkRecord(bytes, offset, reason);
        if (!record) return false;
        // Paths that are already loaded are kept as they are, not replaced by this file.
        if (!record->usable || lowMipTextures.contains(record->path)) continue;
        // A later record of the same path overwrites the index, so only that record's index
        // matches in the loop below.
        lastRecord[record->path] = records.size();
        records.push_back(std::move(*record));
    }
    if (lastRecord.empty()) return true;

    struct Made {
        const LowMipRecord* record;
        std::unique_ptr<Texture> texture;
    };
    std::vector<Made> made;
    for (std::size_t i = 0; i < records.size(); i++) {
        const LowMipRecord& record = records[i];
        if (lastRecord.at(record.path) != i) continue;
        const std::uint32_t mipLevels = static_cast<std::uint32_t>(record.mips.size());
        auto texture = std::make_unique<Texture>();
        texture->texture =
            device->createTexture(textureDescription2D(record.width, record.height, mipLevels, record.format));
        // A texture the device cannot create drops just that record.
        if (texture->texture == nullptr || !texture->texture->isValid()) continue;
        texture->format = record.format;
        texture->width = record.width;
        texture->height = record.height;
        texture->mipmaps = mipLevels;
        for (const LowMipMip& mip : record.mips)
            texture->memorySize += mip.size;
        made.push_back({&record, std::move(texture)});
    }
    if (made.empty()) return true;

    Tarvis::RenderBufferDescription bufferDescription;
    bufferDescription.size = bytes.size();
    bufferDescription.heapType = Tarvis::RenderHeapType::UPLOAD;
    std::unique_ptr<Tarvis::RenderBuffer> buffer = device->createBuffer(bufferDescription);
    // If the buffer cannot be created or mapped, the load returns true with nothing inserted, and
    // the textures in made are released.
    if (buffer == nullptr || !buffer->isValid()) return true;
    void* mapped = buffer->map(0, nullptr);
    if (mapped == nullptr) return true;
    std::memcpy(mapped, bytes.data(), bytes.size());
    buffer->unmap(0, nullptr);
    uploadBuffer = std::move(buffer);

    // All textures move to COPY_DEST in one barrier call before any copy is recorded.
    std::vector<Tarvis::RenderTextureBarrier> barriers;
    for (const Made& entry : made)
        barriers.emplace_back(entry.texture->texture.get(), Tarvis::RenderTextureLayout::COPY_DEST);
    commandList->barriers(Tarvis::RenderBarrierStages::COPY, nullptr, 0, barriers.data(),
                          static_cast<std::uint32_t>(barriers.size()));
    for (Made& entry : made) {
        const LowMipRecord& record = *entry.record;
        const std::uint32_t formatSize = Tarvis::RenderFormatSize(record.format);
        const std::uint32_t block = Tarvis::RenderFormatIsBlockCompressed(record.format) ? 4 : 1;
        for (std::uint32_t i = 0; i < record.mips.size(); i++) {
            const LowMipMip& mip = record.mips[i];
            // The footprint's row width in texels comes from the file's pitch: RGBA8 at pitch 256
            // gives 64 texels, and block formats multiply the block count by 4.
            commandList->copyTextureRegion(
                Tarvis::RenderTextureCopyLocation::Subresource(entry.texture->texture.get(), i),
                Tarvis::RenderTextureCopyLocation::PlacedFootprint(
                    uploadBuffer.get(), record.format, std::max<std::uint32_t>(1, record.width >> i),
                    std::max<std::uint32_t>(1, record.height >> i), 1,
                    (mip.pitch + formatSize - 1) / formatSize * block, mip.offset),
                0, 0, 0, nullptr);
        }
        // byteCounter grows only by the textures inserted here.
        byteCounter += entry.texture->memorySize;
        lowMipTextures.insert_or_assign(record.path, LowMipTexture{std::move(entry.texture), false});
    }
    return true;
}

} // namespace Plix
