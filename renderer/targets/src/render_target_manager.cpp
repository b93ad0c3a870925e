/*
 * Owns render targets under the hash of their key and creates each one on first request. Through
 * overrides, callers can put a target they own in front of a key.
 */
#include "targets/render_target_manager.h"

#include <bit>
#include <xxhash.h>

namespace Plix {

// hash() feeds the key's raw bytes to XXH3, so its value depends on byte order; this assert pins
// that order to little-endian.
static_assert(std::endian::native == std::endian::little, "keys are hashed as little-endian bytes");

namespace {

constexpr std::size_t kFirstBuckets = 8;

} // namespace

std::uint64_t RenderTargetKey::hash() const { return XXH3_64bits(this, sizeof(*this)); }

// Spreads a 64-bit hash over size_t by folding in its eight bytes, lowest first, each one xored in
// and then multiplied.
std::size_t RecordHashBucket::operator()(std::uint64_t hash) const {
    std::uint64_t value = 0xcbf29ce484222325ull;
    for (int byte = 0; byte < 8; byte++) {
        value ^= (hash >> (8 * byte)) & 0xFF;
        value *= 0x100000001b3ull;
    }
    return static_cast<std::size_t>(value);
}

RenderTargetManager::RenderTargetManager() : targets(kFirstBuckets), overrides(kFirstBuckets) {
    targets.max_load_factor(1.0f);
    overrides.max_load_factor(1.0f);
}

RenderTargetManager::~RenderTargetManager() = default;

RenderTarget* RenderTargetManager::get(const RenderTargetKey& key, bool ignoreOverrides) {
    const std::uint64_t hash = key.hash();
    // An override wins unless ignoreOverrides is set; its pointer is returned as stored and is not
    // owned by the manager.
    if (!ignoreOverrides) {
        const auto found = overrides.find(hash);
        if (found != overrides.end()) return found->second;
    }
    std::unique_ptr<RenderTarget>& slot = targets[hash];
    // Created on first use with the manager's current multisampling and HDR setting; later changes
    // to those do not reach targets already made.
    if (slot == nullptr) slot = std::make_unique<RenderTarget>(key.address, key.kind, multisampling, usesHDR);
    return slot.get();
}

void RenderTargetManager::destroyAll() { targets.clear(); }

void RenderTargetManager::setOverride(const RenderTargetKey& key, RenderTarget* target) {
    overrides[key.hash()] = target;
}

void RenderTargetManager::removeOverride(const RenderTargetKey& key) { overrides.erase(key.hash()); }

} // namespace Plix
