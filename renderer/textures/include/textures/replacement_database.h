#pragma once
// A texture pack's database, "plix.json": the game textures the pack
// replaces, by hash, with an optional image path and per-texture loading and
// sampling settings, and the pack-wide defaults and wildcard filters that
// fill in what an entry leaves open.
//
// The file comes from other people: reading takes any JSON value and either
// gives a whole database or throws the JSON library's type error (nothing
// partial is kept). No lock of its own: the map's database is guarded by the
// texture cache's cacheLock.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace Plix {

class FileSystem;

// The files of a pack from one walk, indexed for ReplacementDatabase::
// resolvePaths. It needs no database, so a loader can make it while it reads
// the database. Read-only once made.
class PackFileIndex {
public:
    // Walks the pack through `fileSystem`, which must outlive the index.
    // Throws what the file system throws when it cannot be listed.
    explicit PackFileIndex(const FileSystem& fileSystem);
    ~PackFileIndex();
    PackFileIndex(PackFileIndex&&) noexcept;
    PackFileIndex& operator=(PackFileIndex&&) noexcept;

private:
    friend struct ReplacementDatabase;
    class Files;
    std::unique_ptr<Files> files_;
};

enum class ReplacementAutoPath : std::uint32_t { Plix = 0, Rice = 1 };
enum class ReplacementOperation : std::uint32_t { Preload = 0, Stream = 1, Stall = 2, Auto = 3 };
enum class ReplacementShift : std::uint32_t { None = 0, Half = 1, Auto = 2 };

struct ReplacementConfiguration {
    ReplacementAutoPath autoPath = ReplacementAutoPath::Plix;
    // For entries whose own value is Auto and that no filter matches.
    ReplacementOperation defaultOperation = ReplacementOperation::Stream;
    ReplacementShift defaultShift = ReplacementShift::Half;
    std::uint32_t configurationVersion = 3;
    // The texture hash version the pack's hashes were computed with.
    std::uint32_t hashVersion = 5;

    bool operator==(const ReplacementConfiguration&) const = default;
};

struct ReplacementHashes {
    std::string plix; // hashToString of the texture hash; may be empty
    std::string rice; // lower-case text between the first '#' and the last '_' of a rice file name
    bool operator==(const ReplacementHashes&) const = default;
};

struct ReplacementTexture {
    // Relative to the pack root, '/' separators, extension optional; empty
    // lets the configuration's autoPath find the file.
    std::string path;
    ReplacementHashes hashes;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementShift shift = ReplacementShift::Auto;

    bool operator==(const ReplacementTexture&) const = default;
};

struct ReplacementOperationFilter {
    std::string wildcard; // '/' separators; '*' and '?' as in wildcardMatch
    ReplacementOperation operation = ReplacementOperation::Stream;
    bool operator==(const ReplacementOperationFilter&) const = default;
};

struct ReplacementShiftFilter {
    std::string wildcard;
    ReplacementShift shift = ReplacementShift::Half;
    bool operator==(const ReplacementShiftFilter&) const = default;
};

struct ReplacementResolvedPath {
    std::uint32_t packIndex = 0;
    std::uint64_t hash = 0;
    std::string relativePath; // UTF-8, "/" separators, inside the pack
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementOperation entryOperation = ReplacementOperation::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
    ReplacementShift entryShift = ReplacementShift::Auto;

    bool operator==(const ReplacementResolvedPath&) const = default;
};

using ResolvedPathMap = std::unordered_map<std::uint64_t, ReplacementResolvedPath>;

struct ReplacementDatabase {
    ReplacementConfiguration configuration{};
    std::vector<ReplacementTexture> textures{};                 // file order
    std::vector<ReplacementOperationFilter> operationFilters{}; // later filters win
    std::vector<ReplacementShiftFilter> shiftFilters{};
    std::vector<std::string> extraFiles{}; // kept for writing back only
    // stringToHash of each non-empty plix → index of the last entry with it.
    std::unordered_map<std::uint64_t, std::uint32_t> textureIndex{};

    // Overwrites the entry indexed under stringToHash(texture's plix), or
    // appends it and indexes it; returns its index.
    std::uint32_t addReplacement(const ReplacementTexture& texture);
    // A copy of the indexed entry, or an empty one (Auto operation and shift).
    ReplacementTexture getReplacement(std::uint64_t hash) const;
    void rebuildTextureIndex();

    // The entry's own value unless it is Auto; then the default, overridden
    // by the last filter whose wildcard matches `relativePath`.
    ReplacementOperation resolveOperation(const std::string& relativePath, ReplacementOperation operation) const;
    ReplacementShift resolveShift(const std::string& relativePath, ReplacementShift shift) const;

    // Finds each entry's image among the pack's files and fills `resolvedPaths`
    // with one record per hash (the first entry in order whose file exists),
    // entering every Preload path into `requestedPaths`. An explicit path is
    // taken only as one of the pack's own regular files: a path that is
    // absolute, holds a drive letter or a NUL byte, or climbs out of the root
    // is refused, and so is a candidate that exists but is not listed as a
    // file (a folder or a pipe), or that a link leads out of the pack or to
    // nothing; each refused path is named once on standard error, with the
    // first entry that names it and with `packName` when it is given. The
    // pack is walked once and every path looked up in that walk; the file
    // system is asked again only about paths with a link on their way.
    // Throws what the file system throws when it cannot be listed. Returns
    // how many entries were refused.
    std::size_t resolvePaths(const FileSystem& fileSystem, std::uint32_t packIndex, ResolvedPathMap& resolvedPaths,
                             std::unordered_set<std::string>& requestedPaths, std::string_view packName = {}) const;
    // The same against an index of the pack made beforehand (on another
    // thread, say, while the database was read).
    std::size_t resolvePaths(const PackFileIndex& index, std::uint32_t packIndex, ResolvedPathMap& resolvedPaths,
                             std::unordered_set<std::string>& requestedPaths, std::string_view packName = {}) const;
    // Recompute the resolved value of every record from its entry value.
    void refreshOperations(ResolvedPathMap& resolvedPaths) const;
    void refreshShifts(ResolvedPathMap& resolvedPaths) const;

    // Writes the database as "plix.json": an indentation of 4, keys sorted,
    // configuration version 3, one newline at the end; flushes. False when
    // the JSON library refuses the content (said on standard error) or the
    // stream is bad afterwards.
    bool save(std::ostream& stream) const;

    bool operator==(const ReplacementDatabase&) const = default;
};

// The database in the bytes of a "plix.json": what nlohmann::json::parse
// and from_json give (the same database, or the same exception), without
// the document of the whole file in memory when the file has the form
// every writer of packs gives it.
ReplacementDatabase readReplacementDatabase(std::span<const std::uint8_t> bytes);

// "%016llx".
std::string hashToString(std::uint64_t hash);
// Base 16 by the C library's strtoull rules in the "C" locale: leading
// blanks, a sign and "0x" allowed, stops at the first other character, 0
// when nothing converts, the largest value on overflow; a minus negates.
std::uint64_t stringToHash(const std::string& text);

// Whether the whole of `path` is matched by `pattern`: '*' any run of
// characters, '?' one character, all else byte for byte.
bool wildcardMatch(const std::string& path, const std::string& pattern);
// `path` without a final ".dds" or ".png" in any letter case.
std::string removeKnownExtension(const std::string& path);

// The JSON library's conversion hooks. Reading throws
// nlohmann::json::type_error on a wrong type; configurationVersion in memory
// is 3 afterwards whatever the file said.
void from_json(const nlohmann::json& value, ReplacementDatabase& database);
void to_json(nlohmann::json& value, const ReplacementDatabase& database);

} // namespace Plix
