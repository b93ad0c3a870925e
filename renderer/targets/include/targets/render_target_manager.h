#pragma once
// The one RenderTarget per framebuffer identity (address, width, pixel size,
// colour or depth), found by the XXH3-64 of the key's 16 bytes alone, and
// an override table that makes a key answer a target the caller owns.
//
// No lock of its own: each manager is used by one thread at a time (the
// shared one under the shared resources' lock).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "rhi/render_descriptions.h"
#include "targets/render_target.h"

namespace Plix {

// Hashed as its 16 bytes in field order, each little-endian; spare bytes
// stay zero.
struct RenderTargetKey {
    static constexpr std::uint32_t kColor = 1;
    static constexpr std::uint32_t kDepth = 2;

    RenderTargetKey() = default;
    RenderTargetKey(std::uint32_t address, std::uint32_t width, std::uint32_t siz, std::uint32_t kind)
        : address(address), width(width), siz(siz), kind(kind) {}

    bool isEmpty() const { return width == 0 || kind == 0; }
    // XXH3-64, seed 0, of the 16 bytes.
    std::uint64_t hash() const;

    std::uint32_t address = 0;
    std::uint32_t width = 0;
    std::uint32_t siz = 0;  // 0 4-bit, 1 8-bit, 2 16-bit, 3 32-bit
    std::uint32_t kind = 0; // kColor, kDepth, or 0 for none
};
static_assert(sizeof(RenderTargetKey) == 16);

// Buckets of the 64-bit record hashes: FNV-1a over their 8 bytes, lowest
// first.
struct RecordHashBucket {
    std::size_t operator()(std::uint64_t hash) const;
};

class RenderTargetManager {
public:
    RenderTargetManager();
    ~RenderTargetManager();
    RenderTargetManager(const RenderTargetManager&) = delete;
    RenderTargetManager& operator=(const RenderTargetManager&) = delete;

    // For targets made afterwards; existing ones keep theirs.
    void setMultisampling(const Tarvis::RenderMultisampling& value) { multisampling = value; }
    void setUsesHDR(bool value) { usesHDR = value; }

    // Never null: the key's override unless `ignoreOverrides`, else the owned
    // target, made empty (no texture) when missing. Keys are told apart by
    // their hash alone.
    RenderTarget* get(const RenderTargetKey& key, bool ignoreOverrides = false);
    // Destroys every owned target; the overrides stay.
    void destroyAll();
    // `target` stays the caller's.
    void setOverride(const RenderTargetKey& key, RenderTarget* target);
    void removeOverride(const RenderTargetKey& key);

    std::unordered_map<std::uint64_t, std::unique_ptr<RenderTarget>, RecordHashBucket> targets;
    std::unordered_map<std::uint64_t, RenderTarget*, RecordHashBucket> overrides;
    Tarvis::RenderMultisampling multisampling;
    bool usesHDR = false;
};

} // namespace Plix
