/*
 * Keeps a set of the content hashes already queued to the texture cache, so each distinct content
 * goes to queueGPUUploadTMEM only once per set. Tile-shaped TMEM is hashed by hashTMEM at the
 * latest version; a plain byte range is hashed with its offset and length, and palettes go through
 * that raw path. When the source has a dump folder, the hashed texture is also dumped.
 * removeHashes forgets hashes so that later calls with them queue again.
 */
#include "textures/uploaded_texture_set.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>

#include "textures/texture_cache.h"
#include "textures/tmem_hash.h"

namespace Plix {

void UploadedTextureSet::uploadByHash(TextureCache& cache, std::uint64_t frame, std::uint32_t width,
                                      std::uint32_t height, std::uint64_t hash) {
    // insert reports false for a hash already present, and then nothing is queued. Otherwise only
    // the hash and size go to the cache: no TMEM pointer, zero bytes, no palette and an empty
    // tile.
    if (!uploadedHashes.insert(hash).second) return;
    cache.queueGPUUploadTMEM(hash, frame, nullptr, 0, width, height, 0, TileDescriptor{}, false);
}

std::uint64_t UploadedTextureSet::hashAndUploadTMEM(const TextureSource& source, const TileDescriptor& tile,
                                                    TextureCache& cache, std::uint64_t frame, std::uint32_t width,
                                                    std::uint32_t height, std::uint32_t tlut) {
    // Width and height are cut to 16 bits for hashing, so 65537 hashes as 1, while the upload
    // still gets the full values.
    const std::uint64_t hash = hashTMEM(source.tmem, tile, static_cast<std::uint16_t>(width),
                                        static_cast<std::uint16_t>(height), tlut, kLatestTmemHashVersion);
    if (!source.dumpFolder.empty()) {
        dumpTexture(hash, source, tile, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), tlut);
    }
    if (uploadedHashes.insert(hash).second) {
        cache.queueGPUUploadTMEM(hash, frame, source.tmem, kTmemSize, width, height, tlut, tile, true);
    }
    return hash;
}

std::uint64_t UploadedTextureSet::hashAndUploadRaw(const TextureSource& source, const TileDescriptor& tile,
                                                   TextureCache& cache, std::uint64_t frame, std::uint16_t offset,
                                                   std::uint16_t length, std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t tlut) {
    const std::uint32_t start = std::min<std::uint32_t>(offset, kTmemSize);
    // Both ends are clamped to TMEM: an offset past its end reads zero bytes, and a length
    // reaching past the end is shortened.
    const auto read = static_cast<std::uint16_t>(std::min<std::uint32_t>(length, kTmemSize - start));
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    XXH3_64bits_update(&state, source.tmem + start, read);
    // The offset as given and the clamped read length, little-endian, end the stream, so equal
    // bytes at another offset or with another length give another hash.
    const std::uint8_t trailer[4] = {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                                     static_cast<std::uint8_t>(read), static_cast<std::uint8_t>(read >> 8)};
    XXH3_64bits_update(&state, trailer, sizeof(trailer));
    const std::uint64_t hash = XXH3_64bits_digest(&state);
    if (!source.dumpFolder.empty()) {
        dumpTexture(hash, source, tile, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), tlut);
    }
    if (uploadedHashes.insert(hash).second) {
        cache.queueGPUUploadTMEM(hash, frame, source.tmem, kTmemSize, width, height, 0, TileDescriptor{}, false);
    }
    return hash;
}

std::uint64_t UploadedTextureSet::hashAndUploadPalette(const TextureSource& source, const TileDescriptor& tile,
                                                       TextureCache& cache, std::uint64_t frame) {
    const bool nibbles = tile.siz == 0;
    // Four-bit tiles use one of 16 palettes of 128 bytes above 2048, chosen by the low four bits
    // of tile.palette; palette 3 gives 2048 + 384 = 2432.
    const auto offset = static_cast<std::uint16_t>(nibbles ? 2048 + (tile.palette & 15u) * 128 : 2048);
    // A palette alone is no texture of its own: never dumped.
    const TextureSource palette{source.tmem, {}, nullptr, nullptr};
    // The palette is read as 256 bytes for 4-bit tiles and 2048 otherwise, with zero width, height
    // and tlut.
    return hashAndUploadRaw(palette, tile, cache, frame, offset, nibbles ? 256 : 2048, 0, 0, 0);
}

void UploadedTextureSet::removeHashes(const std::vector<std::uint64_t>& hashes) {
    for (std::uint64_t hash : hashes)
        uploadedHashes.erase(hash);
}

} // namespace Plix
