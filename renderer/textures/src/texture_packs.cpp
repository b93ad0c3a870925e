// Loading and unloading texture packs, and the lookup of a game texture in
// them. Every load starts from nothing: the previous packs, their textures
// and the work queued for them are dropped first, and the generation stamp
// makes whatever is still in flight for them be dropped where it lands. A
// pack of many thousand entries takes a while to read and resolve, so that
// is done without cacheLock; the lock is held only to publish the result.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "app/file_system_directory.h"
#include "app/file_system_zip.h"
#include "app/render_worker.h"
#include "app/thread_util.h"
#include "rhi/render_interface.h"
#include "textures/low_mip_cache.h"
#include "textures/pack_refusals.h"
#include "textures/replacement_loading.h"
#include "textures/texture_cache.h"
#include "textures/tmem_hash.h"

namespace Plix {
namespace {

constexpr char kDatabaseName[] = "plix.json";
constexpr char kLowMipCacheName[] = "plix-low-mip-cache.bin";
constexpr std::uint32_t kHashVersionCount = 6;

// A pack's files walked and indexed on a thread of their own while the
// loader parses the database: the two take about as long as each other.
// Without a thread the walk is done by the caller of take().
class IndexWalk {
public:
    explicit IndexWalk(std::shared_ptr<const FileSystem> fileSystem) : fileSystem_(std::move(fileSystem)) {
        try {
            thread_ = std::thread([this] {
                setCurrentThreadName("Plix Pack Walk");
                walk();
            });
        } catch (const std::system_error&) {
        }
    }
    ~IndexWalk() {
        if (thread_.joinable()) thread_.join();
    }
    IndexWalk(const IndexWalk&) = delete;
    IndexWalk& operator=(const IndexWalk&) = delete;

    // The index; throws what the walk threw.
    PackFileIndex take() {
        if (thread_.joinable()) {
            thread_.join();
        } else {
            walk();
        }
        if (error_) std::rethrow_exception(error_);
        return std::move(*index_);
    }

private:
    void walk() {
        try {
            index_.emplace(*fileSystem_);
        } catch (...) {
            error_ = std::current_exception();
        }
    }

    std::shared_ptr<const FileSystem> fileSystem_;
    std::optional<PackFileIndex> index_;
    std::exception_ptr error_;
    std::thread thread_; // last: started once the rest is made
};

// One pack as the loader reads it, before it replaces the loaded ones.
struct OpenedPack {
    std::string name; // as messages give it
    std::shared_ptr<const FileSystem> fileSystem;
    bool isDirectory = false;
    // The database file's bytes, until they are read; and the pack's walk,
    // started once they are there.
    std::vector<std::uint8_t> databaseBytes;
    std::unique_ptr<IndexWalk> walk;
    ResolvedPathMap resolvedPaths;
    std::uint32_t hashVersion = 0;
    // Whether the database read and its entries were resolved, and how many
    // of them were refused.
    bool resolved = false;
    std::size_t refusedEntries = 0;
    std::unordered_set<std::string> requestedPaths;
    ReplacementDatabase database;
    bool databaseRead = false;
    // What kept part of the pack from being used, one sentence each, for the
    // load's outcome.
    std::vector<std::string> problems;
};

std::string packName(const NamedWidePath& pack) { return pack.name.empty() ? pack.path.string() : pack.name; }

// "Texture pack "a"" or "Texture packs "a", "b"".
std::string packsText(const std::vector<NamedWidePath>& packs) {
    std::string text = packs.size() == 1 ? "Texture pack " : "Texture packs ";
    for (std::size_t i = 0; i < packs.size(); i++)
        text += (i == 0 ? "" : ", ") + quotedPackText(packName(packs[i]));
    return text;
}

// Opens one pack; null, with `failure` saying why, when it cannot be opened.
std::shared_ptr<const FileSystem> openPack(const NamedWidePath& pack, bool& isDirectory, std::string& failure) {
    isDirectory = false;
    const std::string path = pack.path.string();
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(pack.path, error);
    if (error && status.type() != std::filesystem::file_type::not_found) {
        failure = "the status of " + path + " could not be read: " + error.message() + ".";
        return nullptr;
    }
    if (std::filesystem::is_regular_file(status)) {
        std::shared_ptr<const FileSystem> zip = FileSystemZip::create(pack.path, std::string());
        if (zip == nullptr) {
            failure = path + " does not open as a zip archive. Failed to load file system as a pack for replacements.";
        }
        return zip;
    }
    if (std::filesystem::is_directory(status)) {
        isDirectory = true;
        return std::make_shared<FileSystemDirectory>(pack.path);
    }
    failure = path + (std::filesystem::exists(status) ? " is neither a folder nor a file." : " does not exist.") +
              " Failed to identify what type of filesystem the path is.";
    return nullptr;
}

// Says that a file of the pack was refused, and keeps it for the outcome.
void refuseFile(OpenedPack& pack, const char* file, const std::string& reason) {
    printRefusedPackFile(pack.name, file, reason);
    pack.problems.push_back(quotedPackText(pack.name) + ": " + quotedPackText(file) + " refused: it " + reason + ".");
}

// Reads the pack's database file into its databaseBytes; false, with what
// kept it from being read said naming the pack and the file, otherwise.
bool readDatabaseFile(OpenedPack& pack) {
    std::string refusal;
    if (readReplacementFile(*pack.fileSystem, kDatabaseName, pack.databaseBytes, refusal)) return true;
    if (refusal == kMissingFile) {
        pack.problems.push_back(quotedPackText(pack.name) + " has no " + kDatabaseName + ".");
    } else {
        refuseFile(pack, kDatabaseName, refusal);
    }
    return false;
}

// Reads the database from its file's bytes and resolves it against the
// pack's walk; whatever goes wrong is said naming the pack and the file, and
// leaves the pack without entries.
void resolveDatabase(OpenedPack& pack, std::uint32_t index, bool keepDatabase) {
    try {
        ReplacementDatabase database;
        {
            // The file's bytes go as soon as they are read: a large
            // database is many megabytes.
            const std::vector<std::uint8_t> bytes = std::move(pack.databaseBytes);
            database = readReplacementDatabase(bytes);
        }
        if (database.configuration.hashVersion >= kHashVersionCount) {
            pack.problems.push_back(quotedPackText(pack.name) + ": " + kDatabaseName + " is of hash version " +
                                    std::to_string(database.configuration.hashVersion) +
                                    ", which this program does not know; none of its entries are used.");
            return;
        }
        pack.refusedEntries =
            database.resolvePaths(pack.walk->take(), index, pack.resolvedPaths, pack.requestedPaths, pack.name);
        pack.hashVersion = database.configuration.hashVersion;
        pack.resolved = true;
        if (keepDatabase) {
            pack.database = std::move(database);
            pack.databaseRead = true;
        }
        return;
    } catch (const nlohmann::json::exception& error) {
        const std::string line = "JSON parsing error: " + quotedPackText(kDatabaseName) + " of texture pack " +
                                 quotedPackText(pack.name) +
                                 " does not read, so none of its entries are used: " + error.what();
        std::fprintf(stderr, "%s\n", line.c_str());
        pack.problems.push_back(line);
    } catch (const std::filesystem::filesystem_error& error) {
        // The walk met an entry the host could not tell anything of: one
        // that went away or changed while the folder was read, or a link
        // that leads nowhere it can follow.
        const std::string line = "Texture pack " + quotedPackText(pack.name) +
                                 ": its files could not be listed, so none of its entries are used: " +
                                 quotedPackText(error.path1().string()) + ": " + error.code().message() + ".";
        printPackLine(line);
        pack.problems.push_back(line);
    } catch (const std::bad_alloc&) {
        refuseFile(pack, kDatabaseName, "needs more memory than the host could give");
    } catch (const std::exception& error) {
        refuseFile(pack, kDatabaseName, std::string("could not be used: ") + error.what());
    }
    pack.resolvedPaths.clear();
    pack.requestedPaths.clear();
}

std::size_t replacementCount(const std::vector<OpenedPack>& opened) {
    if (opened.size() == 1) return opened.front().resolvedPaths.size();
    // A hash more than one pack replaces is one replacement.
    std::unordered_set<std::uint64_t> hashes;
    for (const OpenedPack& pack : opened) {
        for (const auto& [hash, record] : pack.resolvedPaths)
            hashes.insert(hash);
    }
    return hashes.size();
}

} // namespace

bool TextureCache::loadReplacementDirectory(const NamedWidePath& pack) {
    return loadReplacementDirectories({pack});
}

void TextureCache::clearReplacements() {
    std::lock_guard<std::mutex> loadLock(packLoadMutex);
    dropReplacements();
}

void TextureCache::dropReplacements() {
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
    std::lock_guard<std::mutex> loadLock(packLoadMutex);
    std::vector<OpenedPack> opened;
    for (const NamedWidePath& pack : packs) {
        OpenedPack& open = opened.emplace_back();
        open.name = packName(pack);
        std::string failure;
        open.fileSystem = openPack(pack, open.isDirectory, failure);
        if (open.fileSystem == nullptr) {
            // A failed load leaves nothing loaded and nothing to save.
            dropReplacements();
            const std::string line = "Texture pack " + quotedPackText(open.name) + " not loaded: " + failure;
            printPackLine(line);
            notePackOutcome(packs.size() == 1 ? line : line + " No pack was loaded.");
            return false;
        }
    }
    // The walks of the new packs go on while the old ones are dropped and the
    // databases are parsed.
    for (std::size_t index = opened.size(); index-- > 0;) {
        if (readDatabaseFile(opened[index])) opened[index].walk = std::make_unique<IndexWalk>(opened[index].fileSystem);
    }
    dropReplacements();
    const bool singleDirectory = opened.size() == 1 && opened.front().isDirectory;

    // Read and resolved with no lock held: only this load touches `opened`,
    // and the low-mip uploads go through a command list of its own.
    std::vector<std::unique_ptr<Tarvis::RenderBuffer>> uploadBuffers;
    std::unordered_map<std::string, LowMipTexture> lowMipTextures;
    std::uint64_t lowMipBytes = 0;
    std::unique_ptr<Tarvis::RenderCommandList> lowMipList;
    std::vector<std::uint8_t> bytes;
    for (std::size_t index = opened.size(); index-- > 0;) {
        OpenedPack& pack = opened[index];
        if (pack.walk != nullptr) resolveDatabase(pack, static_cast<std::uint32_t>(index), singleDirectory);

        std::string refusal;
        if (!readReplacementFile(*pack.fileSystem, kLowMipCacheName, bytes, refusal)) {
            if (refusal != kMissingFile) refuseFile(pack, kLowMipCacheName, refusal);
            continue;
        }
        if (lowMipList == nullptr) {
            lowMipList = copyWorker->commandQueue->createCommandList();
            lowMipList->begin();
        }
        uploadBuffers.emplace_back();
        std::string why;
        if (!loadLowMipCache(copyWorker->device, lowMipList.get(), bytes, uploadBuffers.back(), lowMipTextures,
                             lowMipBytes, &why)) {
            refuseFile(pack, kLowMipCacheName, "does not read: " + why);
        }
        bytes = {};
    }
    if (lowMipList != nullptr) {
        lowMipList->end();
        if (!lowMipTextures.empty()) {
            const std::unique_ptr<Tarvis::RenderCommandFence> fence = copyWorker->device->createCommandFence();
            const Tarvis::RenderCommandList* lists[] = {lowMipList.get()};
            copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
            copyWorker->commandQueue->waitForCommandFence(fence.get());
        }
    }
    uploadBuffers.clear();
    const std::size_t replacementsFound = replacementCount(opened);

    std::vector<std::string> names;
    std::set<std::uint32_t> versions;
    for (const OpenedPack& pack : opened) {
        names.push_back(pack.name);
        if (pack.resolved) versions.insert(pack.hashVersion);
    }

    std::size_t queued = 0;
    {
        std::lock_guard<std::mutex> lock(cacheLock);
        ReplacementMap& replacements = textureMap.replacementMap;
        // Nothing was loaded meanwhile (loads and unloads take turns), but
        // the map is made empty all the same before it is filled.
        replacements.clear(textureMap.evictedTextures);
        replacements.packPaths = packs;
        replacements.usedBytes += lowMipBytes;
        replacements.cachedBytes += lowMipBytes;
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
            replacements.database = std::move(opened.front().database);
            replacements.databaseRead = opened.front().databaseRead;
        }
        replacements.generation++;
        packRefusals.start(replacements.generation, std::move(names));

        // The Preload files: read now by the stream threads, so that the
        // textures that use them never show anything else.
        std::lock_guard<std::mutex> streamLock(streamMutex);
        for (std::uint32_t index = 0; index < replacements.requestedPaths.size(); index++) {
            for (const std::string& path : replacements.requestedPaths[index]) {
                streamQueue.push_back(
                    StreamRequest{index, path, true, replacements.fileSystems[index], replacements.generation});
                queued++;
            }
        }
    }
    if (queued > 0) {
        streamCondition.notify_all();
        waitForAllStreamThreads(false);
    }
    refreshReplacements(true, 0);

    std::string outcome = packsText(packs) + " loaded: " + std::to_string(replacementsFound) +
                          (replacementsFound == 1 ? " replacement." : " replacements.");
    for (const OpenedPack& pack : opened) {
        for (const std::string& problem : pack.problems)
            outcome += " " + problem;
    }
    // The files refused so far: those the Preload reads met; a texture that
    // meets one later says so on standard error alone.
    std::size_t refused = packRefusals.count();
    for (const OpenedPack& pack : opened)
        refused += pack.refusedEntries;
    if (refused > 0) {
        outcome += " " + std::to_string(refused) + (refused == 1 ? " entry or file was" : " entries or files were") +
                   " refused (said on standard error).";
    }
    notePackOutcome(outcome);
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
