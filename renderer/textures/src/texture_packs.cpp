// Loading and unloading texture packs, and the lookup of a game texture in
// them. Every load starts from nothing: the previous packs, their textures
// and the work queued for them are dropped first, and the generation stamp
// makes whatever is still in flight for them be dropped where it lands.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "app/file_system_directory.h"
#include "app/file_system_zip.h"
#include "app/render_worker.h"
#include "rhi/render_interface.h"
#include "textures/low_mip_cache.h"
#include "textures/replacement_loading.h"
#include "textures/texture_cache.h"
#include "textures/tmem_hash.h"

namespace Plix {
namespace {

constexpr char kDatabaseName[] = "plix.json";
constexpr char kLowMipCacheName[] = "plix-low-mip-cache.bin";
constexpr std::uint32_t kHashVersionCount = 6;

// One pack as the loader builds it before it replaces the loaded ones.
struct OpenedPack {
    std::shared_ptr<const FileSystem> fileSystem;
    ResolvedPathMap resolvedPaths;
    std::uint32_t hashVersion = 0;
    std::unordered_set<std::string> requestedPaths;
};

// Opens one pack; null after its message.
std::shared_ptr<const FileSystem> openPack(const NamedWidePath& pack, bool& isDirectory) {
    isDirectory = false;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(pack.path, error);
    if (error && status.type() != std::filesystem::file_type::not_found) {
        throw std::filesystem::filesystem_error("status", pack.path, error);
    }
    if (std::filesystem::is_regular_file(status)) {
        std::shared_ptr<const FileSystem> zip = FileSystemZip::create(pack.path, std::string());
        if (zip == nullptr) std::fprintf(stderr, "Failed to load file system as a pack for replacements.\n");
        return zip;
    }
    if (std::filesystem::is_directory(status)) {
        isDirectory = true;
        return std::make_shared<FileSystemDirectory>(pack.path);
    }
    std::fprintf(stderr, "Failed to identify what type of filesystem the path is.\n");
    return nullptr;
}

} // namespace

bool TextureCache::loadReplacementDirectory(const NamedWidePath& pack) {
    return loadReplacementDirectories({pack});
}

void TextureCache::clearReplacements() {
    waitForAllStreamThreads(true);
    {
        std::lock_guard<std::mutex> lock(statsMutex);
        streamLoadTimeTotal = 0;
        streamLoadCount = 0;
    }
    std::vector<StreamResult> results;
    {
        std::lock_guard<std::mutex> lock(uploadMutex);
        results.swap(streamResultQueue);
        replacementQueue.clear();
    }
    // The results were never published: they go now, outside every lock.
    results.clear();

    std::lock_guard<std::mutex> lock(cacheLock);
    for (std::size_t slot = 0; slot < textureMap.replacementTextures.size(); slot++) {
        if (textureMap.replacementTextures[slot] == nullptr) continue;
        textureMap.replacementTextures[slot] = nullptr;
        textureMap.replacementShiftHalf[slot] = false;
        textureMap.replacementReferenced[slot] = false;
        textureMap.versions[slot]++;
    }
    textureMap.changeCounter++;
    textureMap.replacementMap.clear(textureMap.evictedTextures);
}

bool TextureCache::loadReplacementDirectories(const std::vector<NamedWidePath>& packs) {
    clearReplacements();

    std::lock_guard<std::mutex> lock(cacheLock);
    ReplacementMap& replacements = textureMap.replacementMap;
    // A failed load leaves nothing loaded and nothing to save.
    replacements.clear(textureMap.evictedTextures);
    replacements.packPaths = packs;

    std::vector<OpenedPack> opened;
    bool singleDirectory = false;
    try {
        for (const NamedWidePath& pack : packs) {
            bool isDirectory = false;
            std::shared_ptr<const FileSystem> fileSystem = openPack(pack, isDirectory);
            if (fileSystem == nullptr) {
                replacements.packPaths.clear();
                return false;
            }
            singleDirectory = isDirectory && packs.size() == 1;
            opened.push_back(OpenedPack{std::move(fileSystem), {}, 0, {}});
        }
    } catch (const std::exception& error) {
        // Thrown on the inspector's thread with the cache locked: a message
        // and a failed load, never the end of the program.
        std::fprintf(stderr, "%s\n", error.what());
        replacements.packPaths.clear();
        return false;
    }

    std::set<std::uint32_t> versions;
    std::vector<std::unique_ptr<Tarvis::RenderBuffer>> uploadBuffers;
    std::unordered_map<std::string, LowMipTexture> lowMipTextures;
    std::uint64_t lowMipBytes = 0;
    ReplacementDatabase singleDatabase;
    bool singleDatabaseRead = false;
    loaderCommandList->begin();
    for (std::size_t index = opened.size(); index-- > 0;) {
        OpenedPack& pack = opened[index];
        std::vector<std::uint8_t> bytes;
        try {
            if (readReplacementFile(*pack.fileSystem, kDatabaseName, bytes)) {
                const nlohmann::json json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, true, false);
                ReplacementDatabase database = json.get<ReplacementDatabase>();
                if (database.configuration.hashVersion < kHashVersionCount) {
                    database.resolvePaths(*pack.fileSystem, static_cast<std::uint32_t>(index), pack.resolvedPaths,
                                          pack.requestedPaths);
                    pack.hashVersion = database.configuration.hashVersion;
                    versions.insert(pack.hashVersion);
                    if (singleDirectory) {
                        singleDatabase = std::move(database);
                        singleDatabaseRead = true;
                    }
                }
            }
        } catch (const nlohmann::json::exception& error) {
            std::fprintf(stderr, "JSON parsing error: %s\n", error.what());
            pack.resolvedPaths.clear();
            pack.requestedPaths.clear();
        } catch (const std::exception& error) {
            // A pack whose files cannot be listed contributes nothing.
            std::fprintf(stderr, "%s\n", error.what());
            pack.resolvedPaths.clear();
            pack.requestedPaths.clear();
        }

        if (readReplacementFile(*pack.fileSystem, kLowMipCacheName, bytes)) {
            uploadBuffers.emplace_back();
            if (!loadLowMipCache(copyWorker->device, loaderCommandList.get(), bytes, uploadBuffers.back(),
                                 lowMipTextures, lowMipBytes)) {
                std::fprintf(stderr, "Failed to load low mip cache.\n");
            }
        }
    }
    loaderCommandList->end();
    if (!lowMipTextures.empty()) {
        const Tarvis::RenderCommandList* lists[] = {loaderCommandList.get()};
        copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, loaderFence.get());
        copyWorker->commandQueue->waitForCommandFence(loaderFence.get());
        replacements.usedBytes += lowMipBytes;
        replacements.cachedBytes += lowMipBytes;
    }
    uploadBuffers.clear();

    replacements.hashVersions.assign(versions.begin(), versions.end());
    replacements.lowMipTextures = std::move(lowMipTextures);
    for (OpenedPack& pack : opened) {
        replacements.fileSystems.push_back(std::move(pack.fileSystem));
        replacements.resolvedPathMaps.push_back(std::move(pack.resolvedPaths));
        replacements.packHashVersions.push_back(pack.hashVersion);
        replacements.requestedPaths.push_back(std::move(pack.requestedPaths));
    }
    replacements.waitingReplacements.resize(opened.size());
    replacements.singleDirectory = singleDirectory;
    if (singleDirectory) {
        replacements.database = std::move(singleDatabase);
        replacements.databaseRead = singleDatabaseRead;
    }
    replacements.generation++;

    // The Preload files: read now by the stream threads, so that the textures
    // that use them never show anything else.
    std::size_t queued = 0;
    {
        std::unique_lock<std::mutex> streamLock(streamMutex);
        for (std::uint32_t index = 0; index < replacements.requestedPaths.size(); index++) {
            for (const std::string& path : replacements.requestedPaths[index]) {
                streamQueue.push_back(
                    StreamRequest{index, path, true, replacements.fileSystems[index], replacements.generation});
                queued++;
            }
        }
        if (queued > 0) {
            streamCondition.notify_all();
            streamIdleCondition.wait(streamLock, [this] { return streamQueue.empty() && streamThreadsBusy <= 0; });
        }
    }

    refreshReplacementsLocked(true, 0);
    return true;
}

void TextureCache::findReplacement(std::uint64_t hash, std::uint32_t width, std::uint32_t height, std::uint32_t tlut,
                                   const TileDescriptor& loadTile, const std::vector<std::uint8_t>& bytesTMEM,
                                   bool decodeTMEM, std::vector<QueuedReplacement>& records,
                                   std::uint64_t filterHash) {
    const ReplacementMap& replacements = textureMap.replacementMap;
    std::array<std::uint64_t, kHashVersionCount> hashes{};
    for (std::uint32_t version : replacements.hashVersions) {
        if (version >= kHashVersionCount) continue;
        // Older versions hash TMEM again; a texture without all of TMEM (or
        // not decoded from it) only has the hash it came with.
        if (decodeTMEM && version < kLatestTmemHashVersion && bytesTMEM.size() >= kTmemSize) {
            hashes[version] = hashTMEM(bytesTMEM.data(), loadTile, static_cast<std::uint16_t>(width),
                                       static_cast<std::uint16_t>(height), tlut, version);
        } else {
            hashes[version] = hash;
        }
    }
    const std::size_t packCount = std::min(replacements.resolvedPathMaps.size(), replacements.packHashVersions.size());
    for (std::size_t index = packCount; index-- > 0;) {
        const std::uint32_t version = replacements.packHashVersions[index];
        if (version >= kHashVersionCount) continue;
        const std::uint64_t packHash = hashes[version];
        if (filterHash != 0 && packHash != filterHash) continue;
        const ResolvedPathMap& map = replacements.resolvedPathMaps[index];
        const auto found = map.find(packHash);
        if (found == map.end()) continue;
        QueuedReplacement record{found->second, replacements.generation};
        // The slot is found by the texture's own hash, whatever version matched.
        record.record.hash = hash;
        records.push_back(std::move(record));
        return;
    }
}

void TextureCache::refreshReplacements(bool dropPending, std::uint64_t filterHash) {
    std::lock_guard<std::mutex> lock(cacheLock);
    refreshReplacementsLocked(dropPending, filterHash);
}

void TextureCache::refreshReplacementsLocked(bool dropPending, std::uint64_t filterHash) {
    {
        std::lock_guard<std::mutex> lock(uploadMutex);
        if (dropPending) replacementQueue.clear();
        for (std::size_t slot = 0; slot < textureMap.textures.size(); slot++) {
            const Texture* texture = textureMap.textures[slot].get();
            if (texture == nullptr) continue;
            findReplacement(textureMap.hashes[slot], texture->width, texture->height, texture->tlut,
                            texture->loadTile, texture->bytesTMEM, texture->decodeTMEM, replacementQueue,
                            filterHash);
        }
    }
    uploadCondition.notify_all();
}

} // namespace Plix
