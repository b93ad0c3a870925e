/*
 * Caches framebuffers built over a colour target, a depth target or both, keyed by the 64-bit hash
 * of a RenderFramebufferKey. get looks up that hash and returns the stored entry while both
 * targets still carry the texture revisions recorded when it was built. Otherwise it drops the
 * entry and builds a new one through createFramebuffers. Each entry holds a normal framebuffer
 * and, when a depth target is given, a second one whose depth attachment is read-only. Entries
 * keep raw target pointers that get reads, so removeTarget drops them while the target still
 * exists.
 */
#include "targets/render_framebuffer_cache.h"

#include <xxhash.h>

#include "rhi/render_command_list.h"
#include "rhi/render_interface.h"
#include "targets/usable_object.h"

namespace Plix {

namespace {

constexpr std::size_t kFirstBuckets = 8;

// A null target reads as revision 0, which matches the 0 recorded for it, so a missing attachment
// never makes an entry stale.
std::uint64_t revisionOf(const RenderTarget* target) { return target != nullptr ? target->textureRevision : 0; }

// Whether the entry's framebuffers still attach its targets' textures: a
// target re-created since (by any thread that resizes it) has another
// revision.
bool current(const RenderFramebufferEntry& entry) {
    return entry.colorTextureRevision == revisionOf(entry.colorTarget) &&
           entry.depthTextureRevision == revisionOf(entry.depthTarget);
}

} // namespace

// Hashes the key's object bytes as they lie in memory.
std::uint64_t RenderFramebufferKey::hash() const { return XXH3_64bits(this, sizeof(*this)); }

// Starts with eight buckets; a max load factor of 1 makes the map rehash once entries outnumber
// buckets.
RenderFramebufferCache::RenderFramebufferCache(Tarvis::RenderDevice* device) : device(device), entries(kFirstBuckets) {
    entries.max_load_factor(1.0f);
}

const RenderFramebufferEntry* RenderFramebufferCache::get(const RenderFramebufferKey& key, RenderTarget* colorTarget,
                                                          RenderTarget* depthTarget) {
    const std::uint64_t hash = key.hash();
    // Entries are found by hash alone; the key itself is only stored inside the entry.
    const auto found = entries.find(hash);
    if (found != entries.end()) {
        if (current(found->second)) return &found->second;
        // A stale entry is erased first so its framebuffers are released and the emplace below
        // does not find the hash already taken.
        entries.erase(found);
    }
    RenderFramebufferEntry entry;
    // On failure nothing is stored and null is returned, so the next call with the same key tries
    // again.
    if (!createFramebuffers(entry, *device, key, colorTarget, depthTarget)) return nullptr;
    return &entries.emplace(hash, std::move(entry)).first->second;
}

bool RenderFramebufferCache::createFramebuffers(RenderFramebufferEntry& entry, Tarvis::RenderDevice& device,
                                                const RenderFramebufferKey& key, RenderTarget* colorTarget,
                                                RenderTarget* depthTarget) {
    // Targets and revisions are recorded before any check, so even a failed entry is filled in;
    // get simply does not store it.
    entry.key = key;
    entry.colorTarget = colorTarget;
    entry.depthTarget = depthTarget;
    entry.colorTextureRevision = revisionOf(colorTarget);
    entry.depthTextureRevision = revisionOf(depthTarget);
    // A pair with neither target would look like a new entry on every call,
    // and one with an empty target has nothing to attach.
    if (colorTarget == nullptr && depthTarget == nullptr) return false;
    if ((colorTarget != nullptr && colorTarget->isEmpty()) || (depthTarget != nullptr && depthTarget->isEmpty())) {
        return false;
    }

    const Tarvis::RenderTexture* color = colorTarget != nullptr ? colorTarget->texture.get() : nullptr;
    Tarvis::RenderFramebufferDescription description;
    // A one-element attachment array made from the local pointer's address; with no colour target
    // the framebuffer has no colour attachment.
    description.colorAttachments = color != nullptr ? &color : nullptr;
    description.colorAttachmentsCount = color != nullptr ? 1 : 0;
    description.depthAttachment = depthTarget != nullptr ? depthTarget->texture.get() : nullptr;
    entry.framebuffer = device.createFramebuffer(description);
    if (!usable(entry.framebuffer)) return false;
    if (depthTarget != nullptr) {
        // Reuses the same description, so the read-only framebuffer attaches the same textures.
        description.depthAttachmentReadOnly = true;
        entry.readOnlyDepthFramebuffer = device.createFramebuffer(description);
        // If this second framebuffer is refused, the whole entry fails even though the first one
        // already sits in entry.
        if (!usable(entry.readOnlyDepthFramebuffer)) return false;
    }
    return true;
}

void RenderFramebufferCache::removeTarget(const RenderTarget* target) {
    // Drops every entry naming the target in either slot, whatever its revision.
    std::erase_if(entries, [target](const auto& item) {
        return item.second.colorTarget == target || item.second.depthTarget == target;
    });
}

} // namespace Plix
