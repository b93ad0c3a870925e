// Path resolution of a texture pack's database against the files the pack
// holds, and the wildcard filters that give a path its operation and shift.

#include "textures/replacement_database.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/file_system.h"

namespace Plix {

namespace {

constexpr char logTag[] = "[plix]";

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = asciiLower(c);
    return lower;
}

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
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string extension = asciiLower(fileName.substr(dot));
    return extension == ".dds" || extension == ".png";
}

std::optional<std::string> automaticKey(std::string_view fileName, ReplacementAutoPath autoPath) {
    switch (autoPath) {
    case ReplacementAutoPath::Plix: {
        const std::size_t dot = fileName.find('.');
        if (dot == std::string_view::npos) return std::nullopt;
        return asciiLower(fileName.substr(0, dot));
    }
    case ReplacementAutoPath::Rice: {
        const std::size_t hash = fileName.find('#');
        const std::size_t underscore = fileName.rfind('_');
        if (hash == std::string_view::npos || underscore == std::string_view::npos || underscore < hash)
            return std::nullopt;
        return asciiLower(fileName.substr(hash + 1, underscore - hash - 1));
    }
    }
    return std::nullopt;
}

// Why an explicit path may not be looked up at all: database paths come
// from other people and must name a file inside the pack. Checked by text,
// whatever the file system would make of it.
const char* refusedPathReason(const std::string& path) {
    if (path.find('\0') != std::string::npos) return "holds a NUL byte";
    if (path.starts_with('/')) return "is absolute";
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 2 && isLetter(path[0]) && path[1] == ':') return "names a drive";
    const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    if (normal.empty() || *normal.begin() == "..") return "leads out of the pack";
    return nullptr;
}

// Pack text shown as a JSON string, so that control characters in it reach
// the terminal escaped.
std::string quoted(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void reportRefused(const ReplacementTexture& texture, const char* reason) {
    std::fprintf(stderr, "%s Texture pack entry %s refused: its path %s %s.\n", logTag,
                 quoted(texture.hashes.plix).c_str(), quoted(texture.path).c_str(), reason);
}

} // namespace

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

void ReplacementDatabase::resolvePaths(const FileSystem& fileSystem, std::uint32_t packIndex,
                                       ResolvedPathMap& resolvedPaths,
                                       std::unordered_set<std::string>& requestedPaths) const {
    // One walk of the pack: the images by automatic key, and every image as
    // the file system lists it, which is its regular files only.
    std::unordered_map<std::string, std::string> automaticPaths;
    std::unordered_set<std::string> listedImages;
    for (auto file = fileSystem.begin(); file != fileSystem.end(); ++file) {
        const std::string& path = *file;
        const std::string_view fileName = fileNameOf(path);
        if (!isImageName(fileName)) continue;
        listedImages.insert(path);
        if (std::optional<std::string> key = automaticKey(fileName, configuration.autoPath))
            automaticPaths.insert_or_assign(std::move(*key), forwardSlashes(path));
    }

    const auto record = [&](std::uint64_t hash, const std::string& path, const ReplacementTexture& texture) {
        if (resolvedPaths.contains(hash)) return;
        ReplacementResolvedPath resolved;
        resolved.packIndex = packIndex;
        resolved.hash = hash;
        resolved.relativePath = path;
        resolved.operation = resolveOperation(path, texture.operation);
        resolved.entryOperation = texture.operation;
        resolved.shift = resolveShift(path, texture.shift);
        resolved.entryShift = texture.shift;
        if (resolved.operation == ReplacementOperation::Preload) requestedPaths.insert(path);
        resolvedPaths.emplace(hash, std::move(resolved));
    };

    for (const ReplacementTexture& texture : textures) {
        if (texture.path.empty()) {
            const std::string& key =
                configuration.autoPath == ReplacementAutoPath::Rice ? texture.hashes.rice : texture.hashes.plix;
            const auto found = automaticPaths.find(key);
            if (found != automaticPaths.end()) record(stringToHash(texture.hashes.plix), found->second, texture);
            continue;
        }
        const std::string base = removeKnownExtension(forwardSlashes(texture.path));
        if (const char* reason = refusedPathReason(base + ".dds")) {
            reportRefused(texture, reason);
            continue;
        }
        bool notRegular = false;
        bool found = false;
        for (const char* extension : {".dds", ".png"}) {
            const std::string canonical = fileSystem.makeCanonical(base + extension);
            if (canonical.empty() || !fileSystem.exists(canonical)) continue;
            if (!listedImages.contains(canonical)) {
                notRegular = true;
                continue;
            }
            record(stringToHash(texture.hashes.plix), forwardSlashes(canonical), texture);
            found = true;
            break;
        }
        if (!found && notRegular) reportRefused(texture, "names no regular file");
    }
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
