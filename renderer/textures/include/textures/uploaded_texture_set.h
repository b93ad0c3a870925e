#pragma once
// The frame state's memory of which texture hashes it has handed to the
// texture cache, so that each texture is hashed from TMEM and queued only
// while it is new to the cache, and dumped at most once while dumping is on.
// Used only on the thread that records frames; no lock.

#include <cstdint>
#include <filesystem>
#include <set>
#include <vector>

#include "interpret/tile_descriptor.h"

namespace Plix {

class TextureCache;

// What the set reads of the frame state: its 4096 TMEM bytes and its dump
// folder (empty while dumping is off).
struct TextureSource {
    const std::uint8_t* tmem = nullptr;
    std::filesystem::path dumpFolder;
};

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

    bool isUploaded(std::uint64_t hash) const { return uploadedHashes.count(hash) > 0; }

private:
    std::set<std::uint64_t> uploadedHashes;
    std::set<std::uint64_t> dumpedHashes;
};

} // namespace Plix
