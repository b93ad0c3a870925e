// Path resolution of a texture pack's database against the files the pack
// holds, and the wildcard filters that give a path its operation and shift.

#include "textures/replacement_database.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <xxhash.h>

#include "app/file_system.h"
#include "textures/pack_refusals.h"

namespace Plix {

namespace {

constexpr char logTag[] = "[plix]";

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string forwardSlashes(std::string text) {
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

bool endsWithLower(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    const std::string_view end = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); i++) {
        if (asciiLower(end[i]) != suffix[i]) return false;
    }
    return true;
}

// What follows the last separator of either kind.
std::string_view fileNameOf(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A ".dds" or ".png" extension in any letter case: from the file name's last
// dot, unless that dot begins the name.
bool isImageName(std::string_view fileName) {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || fileName.size() - dot != 4) return false;
    return endsWithLower(fileName, ".dds") || endsWithLower(fileName, ".png");
}

// The automatic key of a file name into `key`; false when it has none.
bool automaticKey(std::string_view fileName, ReplacementAutoPath autoPath, std::string& key) {
    switch (autoPath) {
    case ReplacementAutoPath::Plix: {
        const std::size_t dot = fileName.find('.');
        if (dot == std::string_view::npos) return false;
        key.assign(fileName.substr(0, dot));
        break;
    }
    case ReplacementAutoPath::Rice: {
        const std::size_t hash = fileName.find('#');
        const std::size_t underscore = fileName.rfind('_');
        if (hash == std::string_view::npos || underscore == std::string_view::npos || underscore < hash) return false;
        key.assign(fileName.substr(hash + 1, underscore - hash - 1));
        break;
    }
    default:
        return false;
    }
    for (char& c : key)
        c = asciiLower(c);
    return true;
}

// Why an explicit path may not be looked up at all: database paths come
// from other people and must name a file inside the pack. Checked by text,
// whatever the file system would make of it.
const char* refusedPathReason(const std::string& path) {
    if (path.find('\0') != std::string::npos) return "holds a NUL byte";
    if (path.starts_with('/')) return "is absolute";
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 2 && isLetter(path[0]) && path[1] == ':') return "names a drive";
    // The depth below the root at each segment, dot segments taken as
    // written: a ".." at depth 0 climbs out.
    std::size_t depth = 0;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = std::string_view(path).substr(start, end - start);
        if (segment == "..") {
            if (depth == 0) return "leads out of the pack";
            depth--;
        } else if (!segment.empty() && segment != ".") {
            depth++;
        }
        start = end + 1;
    }
    return nullptr;
}

void reportRefused(std::string_view packName, const ReplacementTexture& texture, std::string_view reason) {
    const std::string pack = packName.empty() ? std::string() : " " + quotedPackText(packName) + ":";
    std::fprintf(stderr, "%s Texture pack%s entry %s refused: its path %s %.*s.\n", logTag, pack.c_str(),
                 quotedPackText(texture.hashes.plix).c_str(), quotedPackText(texture.path).c_str(),
                 static_cast<int>(reason.size()), reason.data());
}

// Whether `path` is already as lexical normalisation would spell it: no
// empty, "." or ".." segment, no separator at either end.
bool lexicallyPlain(std::string_view path) {
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (end == path.size()) return true;
        start = end + 1;
    }
}

// What a path an entry names turned out to be.
enum class Candidate { missing, file, notRegular, unresolved };

} // namespace

// The look-up of the paths entries name against one walk of the pack. Where
// the walk's spelling of a path can be told without the host (no link on its
// way), the walk answers alone; otherwise the file system resolves the path
// as it always did, so both answer alike.
class PackFileIndex::Files {
public:
    Files(const FileSystem& fileSystem, FileListing listing) : fileSystem_(fileSystem), listing_(std::move(listing)) {
        names_.reserve(listing_.files.size() + listing_.others.size());
        for (const std::string& path : listing_.files) {
            if (isImageName(fileNameOf(path))) names_.insert(path, NameKind::image);
        }
        for (const std::string& other : listing_.others)
            names_.insert(other, NameKind::other);
    }

    const FileSystem& fileSystem() const { return fileSystem_; }

    // The images found by the automatic keys in `keys`, by key; of two files
    // with one key, the one listed later counts.
    std::unordered_map<std::string_view, std::string_view>
    automaticPaths(const std::unordered_set<std::string_view>& keys, ReplacementAutoPath autoPath) const {
        std::unordered_map<std::string_view, std::string_view> paths;
        if (keys.empty()) return paths;
        // Keys are hash texts, nearly all of one length: a file name that
        // cannot give a key of a wanted length is passed over at once.
        std::vector<bool> lengths;
        for (const std::string_view key : keys) {
            if (key.size() >= lengths.size()) lengths.resize(key.size() + 1);
            lengths[key.size()] = true;
        }
        std::string key;
        for (const std::string& path : listing_.files) {
            const std::string_view fileName = fileNameOf(path);
            if (autoPath == ReplacementAutoPath::Plix) {
                const std::size_t dot = fileName.find('.');
                if (dot >= lengths.size() || !lengths[dot]) continue;
            }
            if (!isImageName(fileName) || !automaticKey(fileName, autoPath, key)) continue;
            const auto wanted = keys.find(key);
            if (wanted != keys.end()) paths.insert_or_assign(*wanted, path);
        }
        return paths;
    }

    // What `candidate` names; for a file, `found` is its listed name.
    Candidate lookUp(const std::string& candidate, std::string& found) const {
        if (listing_.lookup != FileListing::Lookup::askFileSystem && isImageName(fileNameOf(candidate))) {
            std::string normal;
            std::string_view spelling = candidate;
            if (listing_.lookup == FileListing::Lookup::lexicallyNormal && !lexicallyPlain(spelling)) {
                normal = std::filesystem::path(candidate).lexically_normal().generic_string();
                spelling = normal;
            }
            if (!throughLink(spelling)) {
                const auto listed = names_.find(spelling);
                if (!listed) return Candidate::missing;
                if (listed->second == NameKind::other) return Candidate::notRegular;
                found.assign(listed->first);
                return Candidate::file;
            }
        }
        const std::string canonical = fileSystem_.makeCanonical(candidate);
        if (canonical.empty()) return Candidate::unresolved;
        if (!fileSystem_.exists(canonical)) return Candidate::missing;
        const auto listed = names_.find(canonical);
        if (!listed || listed->second != NameKind::image) return Candidate::notRegular;
        found = canonical;
        return Candidate::file;
    }

private:
    // What a name of a pack's walk is.
    enum class NameKind : std::uint8_t { image, other };

    // The names of a pack's walk, each with its kind, in one table of open
    // addressing: a database names tens of thousands of files, and a look-up
    // that misses (as most DDS candidates do) reads a slot or two and no name.
    class WalkNameTable {
    public:
        // Room for `count` names without growing.
        void reserve(std::size_t count) {
            std::size_t capacity = 16;
            while (capacity < count * 2)
                capacity *= 2;
            if (capacity > slots_.size()) rehash(capacity);
        }

        // A name already there keeps its kind.
        void insert(std::string_view name, NameKind kind) {
            if ((count_ + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
            const std::uint64_t hash = XXH3_64bits(name.data(), name.size());
            for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
                Slot& slot = slots_[at];
                if (!slot.used) {
                    slot = Slot{hash, name, kind, true};
                    count_++;
                    return;
                }
                if (slot.hash == hash && slot.name == name) return;
            }
        }

        // The name as the table holds it, and its kind; nothing when absent.
        std::optional<std::pair<std::string_view, NameKind>> find(std::string_view name) const {
            if (slots_.empty()) return std::nullopt;
            const std::uint64_t hash = XXH3_64bits(name.data(), name.size());
            for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
                const Slot& slot = slots_[at];
                if (!slot.used) return std::nullopt;
                if (slot.hash == hash && slot.name == name) return std::pair(slot.name, slot.kind);
            }
        }

    private:
        struct Slot {
            std::uint64_t hash = 0;
            std::string_view name;
            NameKind kind = NameKind::image;
            bool used = false;
        };

        void rehash(std::size_t capacity) {
            std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
            mask_ = capacity - 1;
            for (const Slot& slot : old) {
                if (!slot.used) continue;
                for (std::size_t at = slot.hash & mask_;; at = (at + 1) & mask_) {
                    if (!slots_[at].used) {
                        slots_[at] = slot;
                        break;
                    }
                }
            }
        }

        std::vector<Slot> slots_;
        std::size_t mask_ = 0;
        std::size_t count_ = 0;
    };

    // Whether a link the walk met is `spelling` or one of its folders.
    bool throughLink(std::string_view spelling) const {
        if (listing_.links.empty()) return false;
        for (std::size_t end = spelling.find('/'); end != std::string_view::npos; end = spelling.find('/', end + 1)) {
            if (listing_.links.contains(std::string(spelling.substr(0, end)))) return true;
        }
        return listing_.links.contains(std::string(spelling));
    }

    const FileSystem& fileSystem_;
    const FileListing listing_;
    // The listing's images and other entries that are no regular file, as
    // views of its own names.
    WalkNameTable names_;
};

PackFileIndex::PackFileIndex(const FileSystem& fileSystem)
    : files_(std::make_unique<Files>(fileSystem, fileSystem.list())) {}

PackFileIndex::~PackFileIndex() = default;
PackFileIndex::PackFileIndex(PackFileIndex&&) noexcept = default;
PackFileIndex& PackFileIndex::operator=(PackFileIndex&&) noexcept = default;

bool wildcardMatch(const std::string& path, const std::string& pattern) {
    std::size_t at = 0;
    std::size_t patternAt = 0;
    std::optional<std::size_t> starPattern;
    std::size_t starPath = 0;
    while (at < path.size()) {
        if (patternAt < pattern.size() && (pattern[patternAt] == '?' || pattern[patternAt] == path[at])) {
            at++;
            patternAt++;
        } else if (patternAt < pattern.size() && pattern[patternAt] == '*') {
            starPattern = patternAt;
            starPath = at;
            patternAt++;
        } else if (!starPattern) {
            return false;
        } else {
            at = ++starPath;
            patternAt = *starPattern + 1;
        }
    }
    while (patternAt < pattern.size() && pattern[patternAt] == '*')
        patternAt++;
    return patternAt == pattern.size();
}

std::string removeKnownExtension(const std::string& path) {
    if (endsWithLower(path, ".dds") || endsWithLower(path, ".png")) return path.substr(0, path.size() - 4);
    return path;
}

ReplacementOperation ReplacementDatabase::resolveOperation(const std::string& relativePath,
                                                           ReplacementOperation operation) const {
    if (operation != ReplacementOperation::Auto) return operation;
    ReplacementOperation resolved = configuration.defaultOperation;
    for (const ReplacementOperationFilter& filter : operationFilters) {
        if (wildcardMatch(relativePath, filter.wildcard)) resolved = filter.operation;
    }
    return resolved;
}

ReplacementShift ReplacementDatabase::resolveShift(const std::string& relativePath, ReplacementShift shift) const {
    if (shift != ReplacementShift::Auto) return shift;
    ReplacementShift resolved = configuration.defaultShift;
    for (const ReplacementShiftFilter& filter : shiftFilters) {
        if (wildcardMatch(relativePath, filter.wildcard)) resolved = filter.shift;
    }
    return resolved;
}

std::size_t ReplacementDatabase::resolvePaths(const FileSystem& fileSystem, std::uint32_t packIndex,
                                              ResolvedPathMap& resolvedPaths,
                                              std::unordered_set<std::string>& requestedPaths,
                                              std::string_view packName) const {
    return resolvePaths(PackFileIndex(fileSystem), packIndex, resolvedPaths, requestedPaths, packName);
}

std::size_t ReplacementDatabase::resolvePaths(const PackFileIndex& index, std::uint32_t packIndex,
                                              ResolvedPathMap& resolvedPaths,
                                              std::unordered_set<std::string>& requestedPaths,
                                              std::string_view packName) const {
    // Every entry is looked up in the one walk of the pack.
    const PackFileIndex::Files& files = *index.files_;
    std::unordered_set<std::string_view> automaticKeys;
    for (const ReplacementTexture& texture : textures) {
        if (!texture.path.empty()) continue;
        automaticKeys.insert(configuration.autoPath == ReplacementAutoPath::Rice ? texture.hashes.rice
                                                                                 : texture.hashes.plix);
    }
    const std::unordered_map<std::string_view, std::string_view> automaticPaths =
        files.automaticPaths(automaticKeys, configuration.autoPath);
    resolvedPaths.reserve(resolvedPaths.size() + textures.size());

    const auto record = [&](std::uint64_t hash, std::string_view path, const ReplacementTexture& texture) {
        const auto [slot, added] = resolvedPaths.try_emplace(hash);
        if (!added) return;
        ReplacementResolvedPath& resolved = slot->second;
        resolved.packIndex = packIndex;
        resolved.hash = hash;
        resolved.relativePath = path;
        if (path.find('\\') != std::string_view::npos) resolved.relativePath = forwardSlashes(resolved.relativePath);
        resolved.operation = resolveOperation(resolved.relativePath, texture.operation);
        resolved.entryOperation = texture.operation;
        resolved.shift = resolveShift(resolved.relativePath, texture.shift);
        resolved.entryShift = texture.shift;
        if (resolved.operation == ReplacementOperation::Preload) requestedPaths.insert(resolved.relativePath);
    };

    // A path several entries name alike is refused once, on the first of
    // them.
    std::unordered_set<std::string_view> refusedPaths;
    std::size_t refused = 0;
    const auto refuse = [&](const ReplacementTexture& texture, std::string_view reason) {
        refused++;
        if (refusedPaths.insert(texture.path).second) reportRefused(packName, texture, reason);
    };

    // Reused from entry to entry: a large database makes many of them.
    std::string base;
    std::string candidate;
    std::string found;
    for (const ReplacementTexture& texture : textures) {
        if (texture.path.empty()) {
            const std::string& key =
                configuration.autoPath == ReplacementAutoPath::Rice ? texture.hashes.rice : texture.hashes.plix;
            if (const auto path = automaticPaths.find(key); path != automaticPaths.end())
                record(stringToHash(texture.hashes.plix), path->second, texture);
            continue;
        }
        base.assign(texture.path);
        for (char& c : base) {
            if (c == '\\') c = '/';
        }
        if (endsWithLower(base, ".dds") || endsWithLower(base, ".png")) base.resize(base.size() - 4);
        candidate.assign(base).append(".dds");
        if (const char* reason = refusedPathReason(candidate)) {
            refuse(texture, reason);
            continue;
        }
        bool notRegular = false;
        std::string unresolved;
        bool resolved = false;
        for (const char* extension : {".dds", ".png"}) {
            candidate.assign(base).append(extension);
            const Candidate kind = files.lookUp(candidate, found);
            if (kind == Candidate::file) {
                record(stringToHash(texture.hashes.plix), found, texture);
                resolved = true;
                break;
            }
            notRegular = notRegular || kind == Candidate::notRegular;
            if (kind == Candidate::unresolved && unresolved.empty()) unresolved = candidate;
        }
        if (resolved) continue;
        if (notRegular) {
            refuse(texture, "names no regular file");
        } else if (!unresolved.empty()) {
            // A path the file system could not resolve inside the pack: a
            // link out of it or to nothing is said; a missing file is not.
            const std::string why = files.fileSystem().whyNotReadable(unresolved);
            if (!why.empty() && why != kMissingFile) refuse(texture, why);
        }
    }
    return refused;
}

void ReplacementDatabase::refreshOperations(ResolvedPathMap& resolvedPaths) const {
    for (auto& [hash, resolved] : resolvedPaths)
        resolved.operation = resolveOperation(resolved.relativePath, resolved.entryOperation);
}

void ReplacementDatabase::refreshShifts(ResolvedPathMap& resolvedPaths) const {
    for (auto& [hash, resolved] : resolvedPaths)
        resolved.shift = resolveShift(resolved.relativePath, resolved.entryShift);
}

} // namespace Plix
