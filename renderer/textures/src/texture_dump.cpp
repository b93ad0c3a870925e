// Texture dumps for pack authors: each texture's TMEM, the RDRAM bytes its
// loads read and JSON records of the tile and the loads, named by its hash.
// The ranges come from whatever the RDP recorded for two TMEM words, so they
// are computed in signed 64-bit arithmetic and cut to guest memory.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <span>
#include <string>

#include "textures/tmem_hash.h"
#include "textures/uploaded_texture_set.h"

namespace Plix {
namespace {

// Count of 64-bit words in TMEM, used to wrap a tile's TMEM word index.
constexpr std::uint32_t kTmemWords = kTmemSize / 8;
constexpr std::uint32_t kPaletteWord = 256; // TMEM byte 2048

// Tile and any value not listed fall through to "Tile".
const char* loadTypeName(LoadOperation::Type type) {
    switch (type) {
    case LoadOperation::Type::Block:
        return "Block";
    case LoadOperation::Type::TLUT:
        return "TLUT";
    case LoadOperation::Type::Tile:
        break;
    }
    return "Tile";
}

// Any other value, including 0, is named "None".
const char* tlutName(std::uint32_t tlut) {
    switch (tlut) {
    case 0x8000:
        return "RGBA16";
    case 0xC000:
        return "IA16";
    default:
        return "None";
    }
}

void writeBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // An open that fails writes nothing and reports nothing; an existing dump is truncated.
    if (file) file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeJSON(const std::filesystem::path& path, const nlohmann::json& value) {
    std::ofstream file(path, std::ios::trunc);
    if (file) file << value.dump(4);
}

// The `length` bytes of guest memory from the RDRAM offset `start`, cut to
// the memory the view has; empty when nothing of it is there.
std::span<const std::uint8_t> guestBytes(const GuestMemoryView& memory, std::int64_t start, std::int64_t length) {
    // The window size is capped at INT64_MAX so that all comparisons stay signed. For example,
    // start 0x100, length 0x400 and size 0x300 keep 0x200 bytes.
    const auto size = static_cast<std::int64_t>(std::min<std::uint64_t>(memory.windowSize(), INT64_MAX));
    if (length <= 0 || start < 0 || start >= size || memory.rdram() == nullptr) return {};
    const std::int64_t kept = std::min(length, size - start);
    return {memory.rdram() + start, static_cast<std::size_t>(kept)};
}

nlohmann::json loadJSON(const LoadOperation& load) {
    nlohmann::json value;
    dumpTileJSON(load.tile, value["tile"]);
    value["type"] = loadTypeName(load.type);
    dumpTextureImageJSON(load.texture, value["texture"]);
    return value;
}

// Bytes per RDRAM row of a texture image.
std::int64_t imageStride(const TextureImage& image) {
    // Width shifted by siz then halved. For example, width 320 with siz 2 gives 320 << 2 >> 1 =
    // 640 bytes, two per texel, and siz 0 gives 160.
    return (static_cast<std::int64_t>(image.width) << (image.siz & 3)) >> 1;
}

} // namespace

void dumpTileJSON(const TileDescriptor& tile, nlohmann::json& value) {
    value["fmt"] = static_cast<std::uint32_t>(tile.fmt);
    value["siz"] = static_cast<std::uint32_t>(tile.siz);
    value["line"] = static_cast<std::uint32_t>(tile.line);
    value["tmem"] = static_cast<std::uint32_t>(tile.tmem);
    value["palette"] = static_cast<std::uint32_t>(tile.palette);
    value["cms"] = static_cast<std::uint32_t>(tile.cms);
    value["cmt"] = static_cast<std::uint32_t>(tile.cmt);
    value["masks"] = static_cast<std::uint32_t>(tile.masks);
    value["maskt"] = static_cast<std::uint32_t>(tile.maskt);
    value["shifts"] = static_cast<std::uint32_t>(tile.shifts);
    value["shiftt"] = static_cast<std::uint32_t>(tile.shiftt);
    value["uls"] = static_cast<std::uint32_t>(tile.uls);
    value["ult"] = static_cast<std::uint32_t>(tile.ult);
    value["lrs"] = static_cast<std::uint32_t>(tile.lrs);
    value["lrt"] = static_cast<std::uint32_t>(tile.lrt);
}

void dumpTextureImageJSON(const TextureImage& image, nlohmann::json& value) {
    value["address"] = image.address;
    value["fmt"] = static_cast<std::uint32_t>(image.fmt);
    value["siz"] = static_cast<std::uint32_t>(image.siz);
    value["width"] = static_cast<std::uint32_t>(image.width);
}

void UploadedTextureSet::dumpTexture(std::uint64_t hash, const TextureSource& source, const TileDescriptor& tile,
                                     std::uint16_t width, std::uint16_t height, std::uint32_t tlut) {
    // Without a folder or TMEM nothing is written.
    if (source.dumpFolder.empty() || source.tmem == nullptr) return;
    // Each hash is dumped once per set; repeats return here.
    if (!dumpedHashes.insert(hash).second) return;

    char name[40];
    // The name is sixteen hex digits of the hash, then ".v" and the hash version, which fits in 40
    // characters.
    std::snprintf(name, sizeof(name), "%016llx.v%u", static_cast<unsigned long long>(hash), kLatestTmemHashVersion);
    const std::filesystem::path base = source.dumpFolder / std::filesystem::path(name);
    const auto withExtension = [&](const char* extension) {
        std::filesystem::path path = base;
        path += extension;
        return path;
    };

    writeBytes(withExtension(".tmem"), {source.tmem, kTmemSize});

    if (source.memory != nullptr && source.tmemLoadOperations != nullptr) {
        const GuestMemoryView& memory = *source.memory;
        // The load that last wrote the tile's starting TMEM word, with the index wrapped into
        // TMEM.
        const LoadOperation& load = source.tmemLoadOperations[tile.tmem % kTmemWords];
        const TileDescriptor& loadTile = load.tile;
        const TextureImage& image = load.texture;
        std::int64_t stride = imageStride(image);
        // Byte offset of the load's first column, with uls >> 2 dropping its two low bits. For
        // example, uls 32 with siz 2 gives 8 << 2 >> 1 = 16 bytes.
        const std::int64_t column = (static_cast<std::int64_t>(loadTile.uls >> 2) << (image.siz & 3)) >> 1;
        std::int64_t start = image.address;
        std::int64_t loadLength = 0;
        switch (load.type) {
        case LoadOperation::Type::Tile:
            start += column + static_cast<std::int64_t>(loadTile.ult >> 2) * stride;
            // Rows ult >> 2 through lrt >> 2 inclusive. For example, ult 0 and lrt 28 give 8 rows,
            // which at stride 640 is 5120 bytes.
            loadLength = (static_cast<std::int64_t>(loadTile.lrt >> 2) - (loadTile.ult >> 2) + 1) * stride;
            break;
        case LoadOperation::Type::Block: {
            // A block load uses ult as a row without dropping low bits.
            start += column + static_cast<std::int64_t>(loadTile.ult) * stride;
            // 64-bit words of the block: its texel count in words, as the
            // console shifts it, signed.
            const std::int32_t texels = static_cast<std::int32_t>(loadTile.lrs) - loadTile.uls;
            // For example, uls 0, lrs 2047 and siz 2 give 2047 >> 2 = 511 words, so 511 * 8 + 8 =
            // 4096 bytes. An lrs below uls gives a length of zero or less, which the max below
            // overrides.
            loadLength = static_cast<std::int64_t>(texels >> (4 - (loadTile.siz & 3))) * 8 + 8;
            // Rows are taken at least tile.line words apart.
            stride = std::max<std::int64_t>(stride, static_cast<std::int64_t>(tile.line) * 8);
            break;
        }
        // A TLUT load leaves start at the image address and adds no load length.
        default:
            break;
        }
        const std::int64_t rowBytes =
            std::max<std::int64_t>((static_cast<std::int64_t>(width) << (tile.siz & 3)) >> 1, stride);
        // The larger of the tile's rows over its height and what the load read. For example, width
        // 32 with siz 2 gives 64 bytes a row, but a stride of 640 raises it to 640 * height.
        const std::int64_t length = std::max<std::int64_t>(rowBytes * height, loadLength);
        // With no positive length, neither the RDRAM bytes nor the load record are written.
        if (length > 0) {
            writeBytes(withExtension(".rice.rdram"), guestBytes(memory, start, length));
            writeJSON(withExtension(".rice.json"), loadJSON(load));
        }

        if (tlut != 0) {
            // With siz 0 the tile's palette number picks one of 16 blocks of 16 words, so palette
            // 3 reads word 304; other sizes read word 256.
            const std::uint32_t word = tile.siz == 0 ? kPaletteWord + 16 * (tile.palette & 15u) : kPaletteWord;
            const LoadOperation& paletteLoad = source.tmemLoadOperations[word];
            const TileDescriptor& paletteTile = paletteLoad.tile;
            const TextureImage& paletteImage = paletteLoad.texture;
            const std::int64_t paletteStride = imageStride(paletteImage);
            const std::int64_t paletteStart =
                static_cast<std::int64_t>(paletteImage.address) +
                ((static_cast<std::int64_t>(paletteTile.uls >> 2) << (paletteImage.siz & 3)) >> 1) +
                paletteStride * (paletteTile.ult >> 2);
            // Whole rows between ult and lrt, plus the column span in 8-byte words and one more
            // word. A single-texel load gives 8 bytes.
            const std::int64_t paletteLength =
                (static_cast<std::int64_t>(paletteTile.lrt >> 2) - (paletteTile.ult >> 2)) * paletteStride +
                (static_cast<std::int64_t>(paletteTile.lrs >> 2) - (paletteTile.uls >> 2)) * 8 + 8;
            if (paletteLength > 0) {
                writeBytes(withExtension(".rice.palette.rdram"), guestBytes(memory, paletteStart, paletteLength));
            }
            // The palette load record is written even when no palette bytes were.
            writeJSON(withExtension(".rice.palette.json"), loadJSON(paletteLoad));
        }
    }

    // The tile record is written for every dumped hash, with or without guest memory.
    nlohmann::json tileRecord;
    dumpTileJSON(tile, tileRecord["tile"]);
    tileRecord["width"] = static_cast<std::uint32_t>(width);
    tileRecord["height"] = static_cast<std::uint32_t>(height);
    tileRecord["tlut"] = tlutName(tlut);
    writeJSON(withExtension(".tile.json"), tileRecord);
}

} // namespace Plix
