#pragma once
// Storage textures that receive framebuffer RAM uploaded while a frame is
// recorded; a WriteChanges operation names its entry by id. Entries are kept
// from frame to frame and only marked free again, so a steady game reuses them.
//
// The pool is not locked: the frame's pool is filled on the game's graphics
// thread and read by the workload thread only after the frame is handed over.

#include <cstdint>
#include <map>
#include <memory>

#include "rhi/render_objects.h"
#include "targets/framebuffer_descriptor_sets.h"
#include "targets/render_target_changes.h"

namespace Plix {

class RenderWorker;

struct FramebufferStorage {
    std::uint64_t id = 0; // from 1, in creation order
    bool isDepth = false;
    std::uint32_t width = 0; // multiples of 32
    std::uint32_t height = 0;
    bool inUse = false;
    // The converted pixels (R32 float depths, or colours in the targets'
    // format) and the per-pixel changed marks (R8 unsigned).
    std::unique_ptr<Tarvis::RenderTexture> changeTexture;
    std::unique_ptr<Tarvis::RenderTexture> booleanTexture;
    // Both textures for drawing them into a target, and for the conversion
    // pass that writes them.
    std::unique_ptr<FramebufferChangesDrawDescriptorSet> readSet;
    std::unique_ptr<FramebufferChangesDescriptorSet> writeSet;

    // What RenderTarget::copyFromChanges draws from.
    FramebufferChangesSource changesSource() const {
        return {changeTexture.get(), booleanTexture.get(), readSet ? readSet->descriptorSet.get() : nullptr};
    }
};

class FramebufferStoragePool {
public:
    // An entry not in use of this kind whose size is width × height each
    // rounded up to a multiple of 32, marked in use; the first such in id
    // order. Otherwise a new entry with the next id, its textures and sets
    // made on the worker's device. Null, and nothing kept, for a width or
    // height of 0 or one that rounds past 16384, and when the device refuses
    // a texture or set of the new entry. Entries are never destroyed before
    // the pool.
    FramebufferStorage* get(RenderWorker* worker, bool isDepth, std::uint32_t width, std::uint32_t height,
                            bool usesHDR);
    // The entry with `id`, or null.
    FramebufferStorage* find(std::uint64_t id);
    // Frees the entry with `id` for the next get; nothing when there is none.
    void release(std::uint64_t id);
    // Every entry free for the next frame; none is released.
    void resetUsed();

    std::uint64_t nextId = 1;
    std::map<std::uint64_t, FramebufferStorage> entries; // by id
};

} // namespace Plix
