// Editing the one folder loaded as a texture pack from the inspector, and
// saving its database back. Only a single folder can be edited: its database
// is the one in memory, and the save writes where it came from.

#include <cerrno>
#include <filesystem>
#include <span>
#include <sstream>
#include <system_error>
#include <utility>

#include "app/file_system.h"
#include "app/render_worker.h"
#include "platform/files.h"
#include "platform/read_only_file.h"
#include "rhi/render_interface.h"
#include "textures/pack_refusals.h"
#include "textures/replacement_limits.h"
#include "textures/replacement_loading.h"
#include "textures/texture_cache.h"

namespace Plix {
namespace {

constexpr char kSavedDatabaseName[] = "plix.json";

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

// The copy of `from` (a regular file) as the new file `to`, where a hard
// link cannot be made; `error` says why it failed.
bool copyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error) {
    platform::ReadOnlyFile file;
    errno = 0;
    if (platform::ReadOnlyFile::open(from, file) != platform::OpenFileResult::opened) {
        error = errno != 0 ? lastError() : std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    if (file.size() > kReplacementSizeLimit) {
        error = std::make_error_code(std::errc::file_too_large);
        return false;
    }
    std::string bytes(static_cast<std::size_t>(file.size()), '\0');
    std::span<std::uint8_t> span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
    if (file.read_at(0, span) != static_cast<std::int64_t>(bytes.size())) {
        error = std::make_error_code(std::errc::io_error);
        return false;
    }
    if (!platform::write_new_file(to, bytes)) {
        error = lastError();
        return false;
    }
    error.clear();
    return true;
}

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
    // Filters match the file's own path, as at a load.
    record.operation = replacements.database.resolveOperation(path, ReplacementOperation::Auto);
    record.entryOperation = ReplacementOperation::Auto;
    record.shift = replacements.database.resolveShift(path, shift);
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

ReplacementConfiguration TextureCache::replacementConfiguration() {
    std::lock_guard<std::mutex> lock(cacheLock);
    return textureMap.replacementMap.database.configuration;
}

bool TextureCache::saveReplacementDatabase() {
    std::lock_guard<std::mutex> lock(cacheLock);
    ReplacementMap& replacements = textureMap.replacementMap;
    // Every way out says what happened, naming the pack and the file.
    const auto tell = [this](const std::string& line) {
        printPackLine(line);
        notePackOutcome(line);
    };
    if (replacements.packPaths.empty()) {
        tell("No texture pack is loaded: nothing to save.");
        return false;
    }
    if (!replacements.singleDirectory) {
        std::string names;
        for (const NamedWidePath& pack : replacements.packPaths)
            names += (names.empty() ? "" : ", ") + quotedPackText(pack.name);
        tell("Texture packs " + names + " not saved: only a pack loaded as a single directory can be saved.");
        return false;
    }
    const NamedWidePath& pack = replacements.packPaths.front();
    const std::filesystem::path folder = pack.path;
    const std::filesystem::path databasePath = folder / kSavedDatabaseName;
    const std::filesystem::path newPath = folder / (std::string(kSavedDatabaseName) + ".new");
    const std::filesystem::path oldPath = folder / (std::string(kSavedDatabaseName) + ".old");
    const auto refuse = [&](const std::filesystem::path& file, const std::string& why) {
        tell("Texture pack " + quotedPackText(pack.name) + " not saved: " + quotedPackText(file.string()) + " " + why +
             ".");
        return false;
    };
    const auto fail = [&](const std::filesystem::path& file, const std::error_code& error) {
        return refuse(file, "could not be written: " + error.message());
    };

    // The database name must be a file of the pack: a save renames over it,
    // and a link, a folder or a pipe there is someone else's.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(databasePath, error);
    if (error && status.type() != std::filesystem::file_type::not_found) return fail(databasePath, error);
    const bool databaseExists = std::filesystem::exists(status);
    if (databaseExists && !std::filesystem::is_regular_file(status)) {
        return refuse(databasePath, std::filesystem::is_symlink(status)     ? "is a link, not a file of the pack"
                                    : std::filesystem::is_directory(status) ? "is a folder, not a file"
                                                                            : "is not a regular file");
    }
    // A file that is there but did not read (malformed, or written since
    // the load) is someone's work, not ours to replace.
    if (databaseExists && !replacements.databaseRead)
        return refuse(databasePath, "did not read when the pack was loaded, and is kept as it is");

    std::ostringstream text;
    if (!replacements.saveDatabase(text))
        return refuse(databasePath, "was not written: the database holds text that is not UTF-8");

    // A stale side file goes first (a link only loses its name); the new one
    // is then made where nothing is, so nothing planted there is written
    // through.
    std::filesystem::remove(newPath, error);
    if (error) return fail(newPath, error);
    // It takes the database's owner and permission bits before its content,
    // so that the database keeps them.
    if (!platform::write_new_file(newPath, text.str(), databasePath)) return fail(newPath, lastError());
    const auto failAfterWriting = [&](const std::filesystem::path& file, const std::error_code& failure) {
        std::error_code ignored;
        std::filesystem::remove(newPath, ignored);
        return fail(file, failure);
    };

    if (databaseExists) {
        // The previous contents stay at the old path; "plix.json" itself is
        // never missing.
        std::filesystem::remove(oldPath, error);
        if (error) return failAfterWriting(oldPath, error);
        std::filesystem::create_hard_link(databasePath, oldPath, error);
        if (error && !copyToNewFile(databasePath, oldPath, error)) return failAfterWriting(oldPath, error);
    }
    if (!platform::replace_file(newPath, databasePath)) return failAfterWriting(databasePath, lastError());
    // From now on the file is the one in memory, ours to save over.
    replacements.databaseRead = true;
    const bool synced = platform::sync_folder(folder);
    tell("Texture pack " + quotedPackText(pack.name) + " saved to " + quotedPackText(databasePath.string()) +
         (synced ? "." : ", but its folder did not sync: " + lastError().message() + "."));
    return synced;
}

} // namespace Plix
