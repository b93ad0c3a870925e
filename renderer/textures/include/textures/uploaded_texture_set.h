#pragma once
// The frame state's memory of which texture hashes it has handed to the
// texture cache, so that each texture is hashed from TMEM and queued only
// while it is new to the cache, and dumped at most once while dumping is on.
// Used only on the thread that records frames; no lock.

#include <cstdint>
#include <filesystem>
#include <set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "interpret/guest_memory_view.h"
#include "interpret/load_operation.h"
#include "interpret/tile_descriptor.h"

namespace Plix {

class TextureCache;

// What the set reads of the frame state: its 4096 TMEM bytes and its dump
// folder (empty while dumping is off); for dumps also its view of guest
// memory and the RDP's last load of each of TMEM's 512 words (dumping needs
// both).
struct TextureSource {
    const std::uint8_t* tmem = nullptr;
    std::filesystem::path dumpFolder;
    const GuestMemoryView* memory = nullptr;
    const LoadOperation* tmemLoadOperations = nullptr;
};

// The JSON records of a dump: one member per field, by the field's name.
void dumpTileJSON(const TileDescriptor& tile, nlohmann::json& value);
void dumpTextureImageJSON(const TextureImage& image, nlohmann::json& value);

class UploadedTextureSet {
public:
    // A tile that already carries its hash: queued without TMEM bytes when new.
    void uploadByHash(TextureCache& cache, std::uint64_t frame, std::uint32_t width, std::uint32_t height,
                      std::uint64_t hash);
    // The latest hashTMEM of the tile; a new hash is queued with all of TMEM,
    // to be decoded.
    std::uint64_t hashAndUploadTMEM(const TextureSource& source, const TileDescriptor& tile, TextureCache& cache,
                                    std::uint64_t frame, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t tlut);
    // XXH3-64 of `length` TMEM bytes from `offset` followed by both as 2
    // little-endian bytes; a new hash is queued with all of TMEM, undecoded.
    // A range past the end of TMEM is cut at the end, and the hash carries
    // the length read.
    std::uint64_t hashAndUploadRaw(const TextureSource& source, const TileDescriptor& tile, TextureCache& cache,
                                   std::uint64_t frame, std::uint16_t offset, std::uint16_t length,
                                   std::uint32_t width, std::uint32_t height, std::uint32_t tlut);
    // The palette alone of a tile that reinterprets a framebuffer tile copy:
    // 256 bytes from its palette's start for 4-bit texels, else the 2048 of
    // the upper half; no size and no TLUT type, so never dumped.
    std::uint64_t hashAndUploadPalette(const TextureSource& source, const TileDescriptor& tile, TextureCache& cache,
                                       std::uint64_t frame);
    // Forgets evicted hashes, so their next use queues them again.
    void removeHashes(const std::vector<std::uint64_t>& hashes);
    // Starting to dump writes every texture's files once more.
    void startDumping() { dumpedHashes.clear(); }
    // Writes the files of a texture new to this dump into the source's dump
    // folder, named "%016llx.v5" and an extension each: TMEM (".tmem"), the
    // RDRAM bytes of the load that filled the tile's first word with its
    // JSON (".rice.rdram", ".rice.json"), those of the palette's load for a
    // tile with a TLUT (".rice.palette.rdram", ".rice.palette.json"), and the
    // tile (".tile.json"). The ranges come from what the RDP recorded,
    // unchecked by it: they are computed in signed 64-bit arithmetic, a
    // length that is not positive writes no bytes, and every range is cut
    // to guest memory. A file that does not open is skipped.
    void dumpTexture(std::uint64_t hash, const TextureSource& source, const TileDescriptor& tile,
                     std::uint16_t width, std::uint16_t height, std::uint32_t tlut);

    bool isUploaded(std::uint64_t hash) const { return uploadedHashes.count(hash) > 0; }
    bool isDumped(std::uint64_t hash) const { return dumpedHashes.count(hash) > 0; }

private:
    std::set<std::uint64_t> uploadedHashes;
    std::set<std::uint64_t> dumpedHashes;
};

} // namespace Plix
