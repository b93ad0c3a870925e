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

// A replacement record on its way to the upload thread, stamped with the
// pack-set generation it was resolved in: a load or an unload in between
// makes its pack index and path meaningless, and it is dropped.
struct QueuedReplacement {
    ReplacementResolvedPath record;
    std::uint64_t generation = 0;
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
    // Hands every loaded and low-mip texture over and forgets every pack:
    // their file systems, maps, requested and waiting paths and database go
    // (stream requests in flight keep their own file-system references), and
    // the generation moves on. limitBytes stays.
    void clear(std::vector<std::unique_ptr<Texture>>& releasedTextures);

    // The pack's file system, its requested paths or its waiting records;
    // null for an index past the loaded packs.
    std::shared_ptr<const FileSystem> fileSystem(std::uint32_t packIndex) const {
        return packIndex < fileSystems.size() ? fileSystems[packIndex] : nullptr;
    }
    std::unordered_set<std::string>* requested(std::uint32_t packIndex) {
        return packIndex < requestedPaths.size() ? &requestedPaths[packIndex] : nullptr;
    }
    std::unordered_multimap<std::string, ReplacementResolvedPath>* waiting(std::uint32_t packIndex) {
        return packIndex < waitingReplacements.size() ? &waitingReplacements[packIndex] : nullptr;
    }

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
    // By pack index. Shared, so that a stream thread reading a file keeps its
    // pack open across an unload.
    std::vector<std::shared_ptr<const FileSystem>> fileSystems;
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
    // Whether the single folder's "plix.json" was read into `database`; a
    // save never writes over one that exists but did not read.
    bool databaseRead = false;
    bool singleDirectory = false;
    // Moves on with every load and unload; records, stream requests and
    // results of an older generation are dropped.
    std::uint64_t generation = 0;
};

} // namespace Plix
