// Editing the one folder loaded as a texture pack from the inspector, and
// saving its database back. Only a single folder can be edited: its database
// is the one in memory, and the save writes where it came from.

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "app/file_system.h"
#include "app/render_worker.h"
#include "platform/files.h"
#include "rhi/render_interface.h"
#include "textures/replacement_loading.h"
#include "textures/texture_cache.h"

namespace Plix {
namespace {

constexpr char kSavedDatabaseName[] = "plix.json";

void sayError(const std::error_code& error) { std::fprintf(stderr, "%s\n", error.message().c_str()); }

} // namespace

bool TextureCache::addReplacement(std::uint64_t hash, const std::string& relativePath, ReplacementShift shift) {
    // The image is loaded here on the copy queue: nothing else may stream or
    // upload meanwhile.
    waitForAllStreamThreads(false);
    waitForGPUUploads();

    std::lock_guard<std::mutex> lock(cacheLock);
    ReplacementMap& replacements = textureMap.replacementMap;
    if (!replacements.singleDirectory) return false;
    const std::shared_ptr<const FileSystem> fileSystem = replacements.fileSystem(0);
    if (fileSystem == nullptr) return false;

    std::string path = relativePath;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    Texture* loaded = replacements.getLoadedTexture(0, path);
    std::unique_ptr<Texture> texture;
    if (loaded == nullptr) {
        std::vector<std::uint8_t> bytes;
        if (!readReplacementFile(*fileSystem, path, bytes)) return false;
        std::unique_ptr<Tarvis::RenderBuffer> uploadBuffer;
        loaderCommandList->begin();
        texture = loadTextureFromBytes(copyWorker->device, loaderCommandList.get(), bytes, uploadBuffer);
        loaderCommandList->end();
        if (texture == nullptr) return false;
        const Tarvis::RenderCommandList* lists[] = {loaderCommandList.get()};
        copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, loaderFence.get());
        copyWorker->commandQueue->waitForCommandFence(loaderFence.get());
    }

    ReplacementTexture entry;
    entry.path = removeKnownExtension(path);
    entry.hashes.plix = hashToString(hash);
    entry.operation = ReplacementOperation::Auto;
    entry.shift = shift;
    replacements.database.addReplacement(entry);

    ReplacementResolvedPath record;
    record.packIndex = 0;
    record.hash = hash;
    record.relativePath = path;
    record.operation = replacements.database.resolveOperation(entry.path, ReplacementOperation::Auto);
    record.entryOperation = ReplacementOperation::Auto;
    record.shift = replacements.database.resolveShift(entry.path, shift);
    record.entryShift = shift;
    replacements.resolvedPathMaps.at(0)[hash] = record;

    {
        std::lock_guard<std::mutex> uploadLock(uploadMutex);
        if (loaded != nullptr) {
            replacementQueue.push_back(QueuedReplacement{record, replacements.generation});
        } else {
            streamResultQueue.push_back(StreamResult{std::move(texture), 0, path, false, replacements.generation});
            replacements.waiting(0)->emplace(path, record);
        }
    }
    uploadCondition.notify_all();
    return true;
}

void TextureCache::setReplacementShift(std::uint64_t hash, ReplacementShift shift) {
    std::lock_guard<std::mutex> lock(cacheLock);
    if (!textureMap.replacementMap.singleDirectory) return;
    ReplacementTexture entry = textureMap.replacementMap.database.getReplacement(hash);
    if (entry.hashes.plix.empty()) return;
    entry.shift = shift;
    updateReplacementForHash(hash, entry);
}

void TextureCache::setReplacementOperation(std::uint64_t hash, ReplacementOperation operation) {
    std::lock_guard<std::mutex> lock(cacheLock);
    if (!textureMap.replacementMap.singleDirectory) return;
    ReplacementTexture entry = textureMap.replacementMap.database.getReplacement(hash);
    if (entry.hashes.plix.empty()) return;
    entry.operation = operation;
    updateReplacementForHash(hash, entry);
}

void TextureCache::updateReplacementForHash(std::uint64_t hash, const ReplacementTexture& entry) {
    ReplacementMap& replacements = textureMap.replacementMap;
    replacements.database.addReplacement(entry);
    if (replacements.resolvedPathMaps.empty()) return;
    ResolvedPathMap& resolved = replacements.resolvedPathMaps.front();
    const auto found = resolved.find(hash);
    if (found == resolved.end()) return;
    ReplacementResolvedPath& record = found->second;
    record.entryOperation = entry.operation;
    record.entryShift = entry.shift;
    record.operation = replacements.database.resolveOperation(record.relativePath, entry.operation);
    record.shift = replacements.database.resolveShift(record.relativePath, entry.shift);
    refreshReplacementsLocked(false, hash);
}

void TextureCache::setReplacementDefaultShift(ReplacementShift shift) {
    std::lock_guard<std::mutex> lock(cacheLock);
    ReplacementMap& replacements = textureMap.replacementMap;
    if (!replacements.singleDirectory || replacements.resolvedPathMaps.empty()) return;
    replacements.database.configuration.defaultShift = shift;
    replacements.database.refreshShifts(replacements.resolvedPathMaps.front());
    refreshReplacementsLocked(false, 0);
}

void TextureCache::setReplacementDefaultOperation(ReplacementOperation operation) {
    std::lock_guard<std::mutex> lock(cacheLock);
    ReplacementMap& replacements = textureMap.replacementMap;
    if (!replacements.singleDirectory || replacements.resolvedPathMaps.empty()) return;
    replacements.database.configuration.defaultOperation = operation;
    replacements.database.refreshOperations(replacements.resolvedPathMaps.front());
    refreshReplacementsLocked(false, 0);
}

void TextureCache::removeUnusedEntriesFromDatabase() {
    std::lock_guard<std::mutex> lock(cacheLock);
    if (textureMap.replacementMap.singleDirectory) textureMap.replacementMap.removeUnusedEntries();
}

bool TextureCache::saveReplacementDatabase() {
    std::lock_guard<std::mutex> lock(cacheLock);
    ReplacementMap& replacements = textureMap.replacementMap;
    if (!replacements.singleDirectory || replacements.packPaths.empty()) return false;
    const std::filesystem::path folder = replacements.packPaths.front().path;
    const std::filesystem::path databasePath = folder / kSavedDatabaseName;
    const std::filesystem::path newPath = folder / (std::string(kSavedDatabaseName) + ".new");
    const std::filesystem::path oldPath = folder / (std::string(kSavedDatabaseName) + ".old");

    std::error_code error;
    const bool databaseExists = std::filesystem::exists(databasePath, error);
    if (error) {
        sayError(error);
        return false;
    }
    // A file that is there but did not read (malformed, or written since
    // the load) is someone's work, not ours to replace.
    if (databaseExists && !replacements.databaseRead) {
        std::fprintf(stderr, "Not saving over %s: it did not read when the pack was loaded.\n", kSavedDatabaseName);
        return false;
    }

    {
        std::ofstream stream(newPath, std::ios::out | std::ios::trunc);
        if (!stream) {
            sayError(std::error_code(errno, std::generic_category()));
            return false;
        }
        if (!replacements.saveDatabase(stream)) return false;
    }
    if (!platform::sync_file(newPath)) {
        sayError(std::error_code(errno, std::generic_category()));
        return false;
    }
    if (databaseExists) {
        // The previous contents stay at the old path; "plix.json" itself is
        // never missing.
        std::filesystem::remove(oldPath, error);
        if (!error) std::filesystem::create_hard_link(databasePath, oldPath, error);
        if (error) {
            error.clear();
            std::filesystem::copy_file(databasePath, oldPath, std::filesystem::copy_options::overwrite_existing,
                                       error);
        }
        if (error) {
            sayError(error);
            return false;
        }
    }
    if (!platform::replace_file(newPath, databasePath)) {
        sayError(std::error_code(errno, std::generic_category()));
        return false;
    }
    // From now on the file is the one in memory, ours to save over.
    replacements.databaseRead = true;
    if (!platform::sync_folder(folder)) {
        sayError(std::error_code(errno, std::generic_category()));
        return false;
    }
    return true;
}

} // namespace Plix
