/*
 * Holds textures in slots kept in parallel per-slot vectors, with hashMap from hash to slot and
 * freeSlots for reuse. usageList keeps pairs of slot and last-use frame, newest at the front, and
 * usagePositions stores each slot's iterator so a use can move it to the front without a search.
 * evict walks from the back and frees slots whose age passes textureEvictionLimit. Every change to
 * a slot bumps its version and changeCounter, which copySlots hands to snapshots. A replacement
 * texture marked referenced is acquired from replacementMap when set and released when replaced or
 * evicted.
 */
#include "textures/texture_map.h"

#include <algorithm>

namespace Plix {

std::uint64_t textureEvictionLimit(std::uint64_t creationFrame, std::uint64_t lastUse) {
    // The frames between creation and last use, clamped to the range 8 to 128. For example,
    // creation 100 and last use 103 give 8, last use 150 gives 50, and last use 300 gives 128.
    return std::min<std::uint64_t>(std::max<std::uint64_t>(lastUse - creationFrame, 8), 128);
}

TextureMap::~TextureMap() {
    textures.clear();
    evictedTextures.clear();
}

void TextureMap::add(std::uint64_t hash, std::uint64_t creationFrame, std::unique_ptr<Texture> texture) {
    std::uint32_t slot;
    if (!freeSlots.empty()) {
        slot = freeSlots.back();
        freeSlots.pop_back();
    } else {
        slot = static_cast<std::uint32_t>(textures.size());
        textures.emplace_back();
        textureDimensions.emplace_back();
        replacementTextures.push_back(nullptr);
        replacementDimensions.emplace_back();
        replacementShiftHalf.push_back(false);
        replacementReferenced.push_back(false);
        scales.push_back({1.0f, 1.0f});
        hashes.push_back(0);
        versions.push_back(0);
        creationFrames.push_back(0);
        // A new slot starts with no usage position; it is set below.
        usagePositions.push_back(usageList.end());
    }

    hashMap[hash] = slot;
    textureDimensions[slot] = {static_cast<float>(texture->width), static_cast<float>(texture->height), 1.0f};
    textures[slot] = std::move(texture);
    replacementTextures[slot] = nullptr;
    replacementShiftHalf[slot] = false;
    replacementReferenced[slot] = false;
    scales[slot] = {1.0f, 1.0f};
    hashes[slot] = hash;
    // Incremented rather than reset, so a reused slot never shows the version of its previous
    // occupant.
    versions[slot]++;
    creationFrames[slot] = creationFrame;
    changeCounter++;

    // A new texture enters as most recently used, with its creation frame as its last use.
    usageList.emplace_front(slot, creationFrame);
    usagePositions[slot] = usageList.begin();
}

void TextureMap::setReplacement(std::uint64_t hash, Texture* replacement, bool shiftHalf, bool referenced) {
    const auto found = hashMap.find(hash);
    if (found == hashMap.end()) return;
    const std::uint32_t slot = found->second;
    // Setting the same replacement again only updates the shift and leaves the reference counts
    // alone.
    if (replacementTextures[slot] == replacement) {
        replacementShiftHalf[slot] = shiftHalf;
        return;
    }
    if (replacementTextures[slot] != nullptr && replacementReferenced[slot])
        replacementMap.releaseTexture(replacementTextures[slot]);

    replacementTextures[slot] = replacement;
    replacementShiftHalf[slot] = shiftHalf;
    replacementReferenced[slot] = referenced;
    const Texture& texture = *textures[slot];
    // Ratio of replacement size to original size. For example, 256x128 over 64x32 gives 4 and 4.
    scales[slot] = {static_cast<float>(replacement->width) / static_cast<float>(texture.width),
                    static_cast<float>(replacement->height) / static_cast<float>(texture.height)};
    replacementDimensions[slot] = {static_cast<float>(replacement->width), static_cast<float>(replacement->height),
                                   static_cast<float>(replacement->mipmaps)};
    versions[slot]++;
    changeCounter++;
    if (referenced) replacementMap.acquireTexture(replacement);
}

bool TextureMap::useTexture(std::uint64_t hash, std::uint64_t frame, TextureUse& use) {
    use.scale = {1.0f, 1.0f};
    use.hasMipmaps = false;
    use.shiftHalf = false;
    const auto found = hashMap.find(hash);
    if (found == hashMap.end()) {
        use.textureIndex = 0;
        return false;
    }
    const std::uint32_t slot = found->second;
    use.textureIndex = slot;
    const Texture* replacement = replacementTextures[slot];
    if (replacementMapEnabled.load(std::memory_order_relaxed) && replacement != nullptr) {
        use.replaced = true;
        use.scale = scales[slot];
        use.dimensions = replacementDimensions[slot];
        // Mipmaps are reported only for two or more levels.
        use.hasMipmaps = replacement->mipmaps >= 2;
        use.shiftHalf = replacementShiftHalf[slot];
    } else {
        use.replaced = false;
        use.dimensions = textureDimensions[slot];
    }
    // Moved to the front, so the back holds the least recently used entries.
    usageList.erase(usagePositions[slot]);
    usageList.emplace_front(slot, frame);
    usagePositions[slot] = usageList.begin();
    return true;
}

bool TextureMap::evict(std::uint64_t currentFrame, std::vector<std::uint64_t>& evictedHashes) {
    evictedHashes.clear();
    if (usageList.empty()) return false;

    // The walk starts at the oldest entry.
    auto entry = std::prev(usageList.end());
    for (;;) {
        const bool front = entry == usageList.begin();
        const auto [slot, lastUse] = *entry;
        const std::uint64_t age = currentFrame - lastUse;
        // The neighbour is taken before any erase, since erasing invalidates entry.
        auto next = front ? usageList.end() : std::prev(entry);
        // The age is unsigned. For example, a texture created at frame 10 and last used at 12 has
        // a limit of 8, so it goes at frame 20.
        if (age >= textureEvictionLimit(creationFrames[slot], lastUse)) {
            const std::uint64_t hash = hashes[slot];
            // Kept in evictedTextures rather than destroyed here, so pointers to it remain valid
            // until that list is cleared.
            evictedTextures.push_back(std::move(textures[slot]));
            scales[slot] = {1.0f, 1.0f};
            hashes[slot] = 0;
            creationFrames[slot] = 0;
            freeSlots.push_back(slot);
            usagePositions[slot] = usageList.end();
            hashMap.erase(hash);
            evictedHashes.push_back(hash);
            usageList.erase(entry);
            if (replacementReferenced[slot] && replacementTextures[slot] != nullptr)
                replacementMap.releaseTexture(replacementTextures[slot]);
            replacementTextures[slot] = nullptr;
            replacementShiftHalf[slot] = false;
            replacementReferenced[slot] = false;
        } else if (lastUse == currentFrame) {
            break;
        }
        if (front) break;
        entry = next;
    }
    return !evictedHashes.empty();
}

void TextureMap::copySlots(TextureSlotSnapshot& snapshot) const {
    // Copied only when they differ, so that a steady map costs a comparison
    // per frame and no allocation.
    if (snapshot.revisions != versions) snapshot.revisions = versions;
    // The snapshot holds borrowed pointers and does not own the textures.
    snapshot.textures.resize(textures.size());
    for (std::size_t slot = 0; slot < textures.size(); slot++)
        snapshot.textures[slot] = textures[slot].get();
    if (snapshot.replacements != replacementTextures) snapshot.replacements = replacementTextures;
    if (snapshot.freeSlots != freeSlots) snapshot.freeSlots = freeSlots;
    snapshot.changeCounter = changeCounter;
    snapshot.replacementsEnabled = replacementMapEnabled.load(std::memory_order_relaxed);
}

} // namespace Plix
