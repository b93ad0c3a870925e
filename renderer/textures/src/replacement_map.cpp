/*
 * Keeps the textures loaded from replacement packs, keyed by a hash of pack index and relative
 * path, and runs an eviction pool over those loaded as evictable. Evictable textures sit in
 * poolList only while no reference holds them: acquireTexture takes one out, releaseTexture puts
 * it back at the front, addLoadedTexture appends at the back, and evict drops from the back.
 * Textures leaving the map are moved into a caller's releasedTextures vector instead of being
 * destroyed here.
 */
#include "textures/replacement_map.h"

#include <xxhash.h>

#include <algorithm>
#include <vector>

namespace Plix {

// The four bytes of packIndex go first, lowest byte first whatever the host's byte order, then the
// path bytes; pack 1 with "a.dds" hashes the nine bytes 01 00 00 00 'a' '.' 'd' 'd' 's'.
std::uint64_t replacementKey(std::uint32_t packIndex, const std::string& relativePath) {
    std::vector<std::uint8_t> bytes(4 + relativePath.size());
    for (int i = 0; i < 4; i++)
        bytes[i] = static_cast<std::uint8_t>(packIndex >> (8 * i));
    std::copy(relativePath.begin(), relativePath.end(), bytes.begin() + 4);
    return XXH3_64bits(bytes.data(), bytes.size());
}

Texture* ReplacementMap::addLoadedTexture(std::unique_ptr<Texture> texture, std::uint32_t packIndex,
                                          const std::string& relativePath, bool evictable,
                                          std::vector<std::unique_ptr<Texture>>& releasedTextures) {
    const std::uint64_t key = replacementKey(packIndex, relativePath);
    // operator[] makes an empty entry for a new key, so a null texture here means nothing is
    // loaded under it yet.
    LoadedReplacement& entry = loadedTextures[key];
    // A second load of the same pack and path hands its new texture to releasedTextures and
    // returns the stored one, so every caller shares one pointer.
    if (entry.texture != nullptr) {
        releasedTextures.push_back(std::move(texture));
        return entry.texture.get();
    }
    entry.packIndex = packIndex;
    entry.relativePath = relativePath;
    entry.texture = std::move(texture);
    Texture* added = entry.texture.get();
    // Non-evictable textures never enter poolList or poolEntries, so evict never drops them and
    // acquireTexture or releaseTexture on them throws from poolEntries.at.
    if (evictable) {
        // A fresh texture starts unreferenced at the back, where evict looks first; cachedBytes
        // counts it whether or not it is later acquired.
        entry.poolPosition = poolList.insert(poolList.end(), added);
        poolEntries[added] = key;
        cachedBytes += added->memorySize;
    }
    return added;
}

Texture* ReplacementMap::getLoadedTexture(std::uint32_t packIndex, const std::string& relativePath) const {
    const auto found = loadedTextures.find(replacementKey(packIndex, relativePath));
    return found != loadedTextures.end() ? found->second.texture.get() : nullptr;
}

void ReplacementMap::acquireTexture(Texture* texture) {
    // The first reference pulls the texture out of the pool so evict cannot drop it while in use;
    // usedBytes sums referenced evictable textures.
    LoadedReplacement& entry = loadedTextures.at(poolEntries.at(texture));
    if (entry.referenceCount == 0) {
        poolList.erase(*entry.poolPosition);
        entry.poolPosition.reset();
        usedBytes += texture->memorySize;
    }
    entry.referenceCount++;
}

void ReplacementMap::releaseTexture(Texture* texture) {
    LoadedReplacement& entry = loadedTextures.at(poolEntries.at(texture));
    entry.referenceCount--;
    if (entry.referenceCount == 0) {
        // The last release puts it at the front, the end evict reaches last.
        entry.poolPosition = poolList.insert(poolList.begin(), texture);
        usedBytes -= texture->memorySize;
    }
}

void ReplacementMap::evict(std::vector<std::unique_ptr<Texture>>& releasedTextures) {
    // Only unreferenced textures are in the pool, so when referenced ones alone exceed limitBytes
    // the loop stops on an empty pool with cachedBytes still above the limit.
    while (cachedBytes > limitBytes && !poolList.empty()) {
        Texture* texture = poolList.back();
        const std::uint64_t key = poolEntries.at(texture);
        auto entry = loadedTextures.find(key);
        // Forgetting the path in its pack's requestedPaths lets it be asked for again later.
        if (entry->second.packIndex < requestedPaths.size())
            requestedPaths[entry->second.packIndex].erase(entry->second.relativePath);
        releasedTextures.push_back(std::move(entry->second.texture));
        loadedTextures.erase(entry);
        poolEntries.erase(texture);
        poolList.pop_back();
        cachedBytes -= texture->memorySize;
    }
}

void ReplacementMap::clear(std::vector<std::unique_ptr<Texture>>& releasedTextures) {
    // Low-mip textures go to releasedTextures too; every container, counter and the database are
    // reset.
    for (auto& [key, entry] : loadedTextures)
        releasedTextures.push_back(std::move(entry.texture));
    for (auto& [path, lowMip] : lowMipTextures)
        releasedTextures.push_back(std::move(lowMip.texture));
    loadedTextures.clear();
    poolEntries.clear();
    poolList.clear();
    lowMipTextures.clear();
    packPaths.clear();
    hashVersions.clear();
    fileSystems.clear();
    resolvedPathMaps.clear();
    packHashVersions.clear();
    requestedPaths.clear();
    waitingReplacements.clear();
    database = ReplacementDatabase{};
    databaseRead = false;
    usedBytes = 0;
    cachedBytes = 0;
    singleDirectory = false;
    // Incrementing generation marks everything from before the clear as older.
    generation++;
}

void ReplacementMap::removeUnusedEntries() {
    // An entry survives if it names an explicit path, or if its plix hash resolved to a non-empty
    // path in the first pack; the index is rebuilt because the kept entries moved.
    const ResolvedPathMap* firstPack = resolvedPathMaps.empty() ? nullptr : &resolvedPathMaps.front();
    std::vector<ReplacementTexture> kept;
    for (ReplacementTexture& texture : database.textures) {
        bool used = !texture.path.empty();
        if (!used && firstPack != nullptr) {
            const auto found = firstPack->find(stringToHash(texture.hashes.plix));
            used = found != firstPack->end() && !found->second.relativePath.empty();
        }
        if (used) kept.push_back(std::move(texture));
    }
    database.textures = std::move(kept);
    database.rebuildTextureIndex();
}

} // namespace Plix
