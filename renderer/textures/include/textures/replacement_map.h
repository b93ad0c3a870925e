#pragma once
// The loaded texture packs and the replacement textures loaded from them:
// per pack its file system and the replacement resolved for each hash, and
// the pool of loaded replacement images, reference-counted by the texture
// map's slots and evicted least recently released first above a byte limit.
//
// No lock of its own: every access holds the texture cache's cacheLock.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/file_system.h"
#include "textures/replacement_database.h"
#include "textures/texture.h"

namespace Plix {

// A pack as it was named to the loader: the path it is opened by and the
// UTF-8 name the zip file system is given.
struct NamedWidePath {
    std::filesystem::path path;
    std::string name;
};

struct LoadedReplacement {
    std::uint32_t packIndex = 0;
    std::string relativePath;
    std::unique_ptr<Texture> texture;
    // Slots of the texture map that show the texture; evictable textures only.
    std::uint32_t referenceCount = 0;
    // In poolList while evictable and unreferenced.
    std::optional<std::list<Texture*>::iterator> poolPosition;
};

struct LowMipTexture {
    std::unique_ptr<Texture> texture;
    // Set once the upload thread has moved it to shader read.
    bool transitioned = false;
};

// The key of (pack index, relative path) in loadedTextures: XXH3-64 of the
// pack index as 4 little-endian bytes followed by the path's bytes.
std::uint64_t replacementKey(std::uint32_t packIndex, const std::string& relativePath);

class ReplacementMap {
public:
    ReplacementMap() = default;
    ReplacementMap(const ReplacementMap&) = delete;
    ReplacementMap& operator=(const ReplacementMap&) = delete;

    // Takes ownership of `texture` under (pack index, path) and returns the
    // texture the key then holds. Evictable textures join the back of the
    // pool list and count in cachedBytes; the caller counts the others. A key
    // that already holds a texture keeps it, since slots may show it, and the
    // new one goes to `releasedTextures`.
    Texture* addLoadedTexture(std::unique_ptr<Texture> texture, std::uint32_t packIndex,
                              const std::string& relativePath, bool evictable,
                              std::vector<std::unique_ptr<Texture>>& releasedTextures);
    Texture* getLoadedTexture(std::uint32_t packIndex, const std::string& relativePath) const;
    // Evictable textures only; release after a matching acquire.
    void acquireTexture(Texture* texture);
    void releaseTexture(Texture* texture);
    // Whether `texture` is one of the pool's evictable textures.
    bool isEvictable(const Texture* texture) const { return poolEntries.count(texture) > 0; }
    // Hands pool textures, back of the list first, to `releasedTextures`
    // while cachedBytes exceeds limitBytes; their paths may be requested again.
    void evict(std::vector<std::unique_ptr<Texture>>& releasedTextures);
    // Hands every loaded and low-mip texture over and forgets the loaded
    // state; limitBytes, the per-pack maps and file systems stay.
    void clear(std::vector<std::unique_ptr<Texture>>& releasedTextures);

    // Drops the database entries that no longer resolve: those without a
    // path whose hash the first pack did not resolve. Single folder only.
    void removeUnusedEntries();
    // Writes `database` as "plix.json" (ReplacementDatabase::save).
    bool saveDatabase(std::ostream& stream) const { return database.save(stream); }

    std::unordered_map<std::uint64_t, LoadedReplacement> loadedTextures;
    std::unordered_map<const Texture*, std::uint64_t> poolEntries; // texture → its loadedTextures key
    std::list<Texture*> poolList;                                  // evicted from the back
    std::vector<std::uint32_t> hashVersions;                       // distinct pack hash versions, ascending
    std::unordered_map<std::string, LowMipTexture> lowMipTextures;
    std::vector<std::unique_ptr<FileSystem>> fileSystems; // by pack index
    std::vector<ResolvedPathMap> resolvedPathMaps;
    std::vector<std::uint32_t> packHashVersions;
    std::vector<std::unordered_set<std::string>> requestedPaths;
    std::vector<std::unordered_multimap<std::string, ReplacementResolvedPath>> waitingReplacements;
    std::vector<NamedWidePath> packPaths;
    std::uint64_t usedBytes = 0;
    std::uint64_t cachedBytes = 0;
    std::uint64_t limitBytes = 0;
    // The last single-folder load's database, the one edits change and a save
    // writes; meaningful only while singleDirectory is set.
    ReplacementDatabase database;
    bool singleDirectory = false;
};

} // namespace Plix
