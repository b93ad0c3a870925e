#pragma once
// The texture cache's table from texture hash to slot: per slot the texture
// made from TMEM, its replacement with the scale between the two, and when the
// slot was created and last used. Slots are reused through a free list (the
// last freed first); a list ordered by last use lets eviction start from the
// least recently used texture. Parallel per-slot vectors, so the framebuffer
// renderer can copy whole arrays under the lock.
//
// No lock of its own: the texture cache holds cacheLock around every call,
// except that replacementMapEnabled (atomic) may be flipped without it.

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "textures/replacement_map.h"
#include "textures/texture.h"

namespace Plix {

struct TextureDimensions {
    float width = 0.0f;
    float height = 0.0f;
    float mipmaps = 0.0f;
};

// What useTexture reports of a slot. `replaced` and `dimensions` are left as
// the caller set them when the hash is absent.
struct TextureUse {
    std::uint32_t textureIndex = 0;
    std::array<float, 2> scale{1.0f, 1.0f};
    TextureDimensions dimensions;
    bool replaced = false;
    bool hasMipmaps = false;
    bool shiftHalf = false;
};

// What the framebuffer renderer keeps of the map between its lock-protected
// copies: per slot its revision, texture and replacement, the free slots
// (taken last first), the map's assignment counter and replacement switch.
// The pointers stay valid while the frame holds the cache's lock counter.
struct TextureSlotSnapshot {
    std::vector<std::uint32_t> revisions;
    std::vector<Texture*> textures;     // null for a free slot
    std::vector<Texture*> replacements; // null without a replacement
    std::vector<std::uint32_t> freeSlots;
    std::uint32_t changeCounter = 0;
    bool replacementsEnabled = true;
};

// The eviction limit of a slot: min(max(lastUse - creationFrame, 8), 128)
// frames without use, in unsigned 64-bit arithmetic.
std::uint64_t textureEvictionLimit(std::uint64_t creationFrame, std::uint64_t lastUse);

class TextureMap {
public:
    TextureMap() = default;
    TextureMap(const TextureMap&) = delete;
    TextureMap& operator=(const TextureMap&) = delete;
    // The slots' and the evicted textures, then the replacement map.
    ~TextureMap();

    // Gives `texture` (owned from now on) a slot: the last freed one, else a
    // new one. The hash must not be present already.
    void add(std::uint64_t hash, std::uint64_t creationFrame, std::unique_ptr<Texture> texture);
    // Gives the hash's slot `replacement` (owned by replacementMap). The same
    // replacement again changes only the shift bit; a referenced slot holds
    // one reference in the replacement map. Nothing for an absent hash.
    void setReplacement(std::uint64_t hash, Texture* replacement, bool shiftHalf, bool referenced);
    // Reports the hash's slot and marks it used in `frame`; false with slot 0
    // and no other change for an absent hash.
    bool useTexture(std::uint64_t hash, std::uint64_t frame, TextureUse& use);
    // Evicts, least recently used first, the slots unused for at least their
    // limit; their textures move to evictedTextures and their hashes to
    // `evictedHashes`. True when one was evicted.
    bool evict(std::uint64_t currentFrame, std::vector<std::uint64_t>& evictedHashes);
    // Copies the slots into `snapshot`; a vector that already holds the same
    // entries is left as it is.
    void copySlots(TextureSlotSnapshot& snapshot) const;

    std::unordered_map<std::uint64_t, std::uint32_t> hashMap;
    std::vector<std::unique_ptr<Texture>> textures;
    std::vector<TextureDimensions> textureDimensions;
    std::vector<Texture*> replacementTextures;
    std::vector<TextureDimensions> replacementDimensions;
    std::vector<bool> replacementShiftHalf;
    std::vector<bool> replacementReferenced;
    std::vector<std::array<float, 2>> scales;
    std::vector<std::uint64_t> hashes;
    std::vector<std::uint32_t> freeSlots;
    std::vector<std::uint32_t> versions;
    std::vector<std::uint64_t> creationFrames;
    std::uint32_t changeCounter = 0;
    // (slot, last frame used), most recently used first.
    std::list<std::pair<std::uint32_t, std::uint64_t>> usageList;
    std::vector<std::list<std::pair<std::uint32_t, std::uint64_t>>::iterator> usagePositions;
    // Freed by the texture cache when its lock counter returns to 0.
    std::vector<std::unique_ptr<Texture>> evictedTextures;
    ReplacementMap replacementMap;
    std::atomic<bool> replacementMapEnabled = true;
};

} // namespace Plix
