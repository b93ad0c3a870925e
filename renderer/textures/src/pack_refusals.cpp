/*
 * Reports texture-pack files that were refused, writing one line each to stderr under a "[plix]"
 * tag, with names quoted as JSON strings. PackRefusals allows each notice once per pack and path
 * within a generation: start sets the generation and pack names and forgets what was said. report
 * prints, and returns true, only when started, for the current generation and for a known pack
 * index. A mutex guards all of its state.
 */
#include "textures/pack_refusals.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <utility>

namespace Plix {
namespace {

constexpr char packLogTag[] = "[plix]";

} // namespace

std::string quotedPackText(std::string_view text) {
    // Bytes that are no UTF-8 are shown replaced rather than refused.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void printRefusedPackFile(std::string_view packName, std::string_view path, std::string_view reason) {
    const std::string line = "Texture pack " + quotedPackText(packName) + ": " + quotedPackText(path) +
                             " refused: it " + std::string(reason) + ".";
    printPackLine(line);
}

void printPackLine(std::string_view line) {
    // %.* with the length is used because a string_view need not end in a NUL.
    std::fprintf(stderr, "%s %.*s\n", packLogTag, static_cast<int>(line.size()), line.data());
}

void PackRefusals::start(std::uint64_t generation, std::vector<std::string> packNames) {
    std::lock_guard<std::mutex> lock(mutex_);
    generation_ = generation;
    started_ = true;
    packNames_ = std::move(packNames);
    said_.clear();
}

bool PackRefusals::report(std::uint64_t generation, std::uint32_t packIndex, const std::string& path,
                          std::string_view reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ || generation != generation_ || packIndex >= packNames_.size()) return false;
    // The NUL between index and path keeps pack 1 with path "2a" apart from pack 12 with path "a".
    std::string key = std::to_string(packIndex);
    key += '\0';
    key += path;
    if (!said_.insert(std::move(key)).second) return false;
    printRefusedPackFile(packNames_[packIndex], path, reason);
    return true;
}

std::size_t PackRefusals::count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return said_.size();
}

} // namespace Plix
