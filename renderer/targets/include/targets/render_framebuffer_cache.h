#pragma once
// The framebuffers that bind a colour target and a depth target together for
// drawing, made once per (colour key, depth key, variant) and reused across
// frames. A target whose texture is re-created leaves its framebuffers stale:
// `get` sees the target's new revision and makes them again, and the owner
// may drop them earlier with `removeTarget`.
//
// One cache per thread that draws; no lock of its own.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "rhi/render_objects.h"
#include "targets/render_target_manager.h"

namespace Tarvis {
class RenderDevice;
}

namespace Plix {

// Hashed as its 36 bytes; a missing target's key is all zero.
struct RenderFramebufferKey {
    RenderTargetKey colorKey;
    RenderTargetKey depthKey;
    // Keeps framebuffers of different targets apart when they share both
    // keys (an override target, for instance).
    std::uint32_t variant = 0;

    std::uint64_t hash() const;
};
static_assert(sizeof(RenderFramebufferKey) == 36);

struct RenderFramebufferEntry {
    RenderFramebufferKey key;
    RenderTarget* colorTarget = nullptr; // not owned
    RenderTarget* depthTarget = nullptr; // not owned
    // Declared so the read-only twin goes first.
    std::unique_ptr<Tarvis::RenderFramebuffer> framebuffer;
    // Only with a depth target: the same attachments, depth read-only.
    std::unique_ptr<Tarvis::RenderFramebuffer> readOnlyDepthFramebuffer;
    // The targets' revisions when the framebuffers were made; 0 for none.
    std::uint64_t colorTextureRevision = 0;
    std::uint64_t depthTextureRevision = 0;
};

class RenderFramebufferCache {
public:
    explicit RenderFramebufferCache(Tarvis::RenderDevice* device);
    RenderFramebufferCache(const RenderFramebufferCache&) = delete;
    RenderFramebufferCache& operator=(const RenderFramebufferCache&) = delete;

    // The key's entry, its framebuffers made on first use; an existing entry
    // is returned unchanged whatever targets are passed, unless the texture
    // of one of its targets was re-created since: then it is made again with
    // the targets passed. Null when a target is empty or the device failed to
    // make a framebuffer: nothing is cached then, so the caller skips the
    // pair and the next call tries again.
    const RenderFramebufferEntry* get(const RenderFramebufferKey& key, RenderTarget* colorTarget,
                                      RenderTarget* depthTarget);
    // Fills a new entry; false when a target is empty or a framebuffer is
    // not valid.
    static bool createFramebuffers(RenderFramebufferEntry& entry, Tarvis::RenderDevice& device,
                                   const RenderFramebufferKey& key, RenderTarget* colorTarget,
                                   RenderTarget* depthTarget);
    void reset() { entries.clear(); }
    // Destroys every entry that uses `target` as its colour or depth target.
    void removeTarget(const RenderTarget* target);

    Tarvis::RenderDevice* device; // borrowed
    std::unordered_map<std::uint64_t, RenderFramebufferEntry, RecordHashBucket> entries;
};

} // namespace Plix
