/*
 * A pool of GPU entries that hold framebuffer changes. Each entry has a change texture (R32 float
 * for depth, the fixed colour format otherwise), an R8 boolean texture, and a read set and a write
 * set that both name those two textures. get hands out a free entry of the same kind and rounded
 * size, or builds and keeps a new one. release and resetUsed clear the in-use mark so that get can
 * hand an entry out again; entries themselves are never removed.
 */
#include "targets/framebuffer_storage_pool.h"

#include "app/render_worker.h"
#include "rhi/render_interface.h"
#include "targets/fixed_programs.h"
#include "targets/round_up.h"
#include "targets/usable_object.h"

namespace Plix {

using Tarvis::RenderTextureLayout;

// The largest extent an entry's texture may have.
static constexpr std::uint64_t kLargestExtent = 16384;

static std::unique_ptr<Tarvis::RenderTexture> makeStorageTexture(Tarvis::RenderDevice& device, std::uint32_t width,
                                                                 std::uint32_t height, Tarvis::RenderFormat format) {
    Tarvis::RenderTextureDescription description;
    description.dimension = Tarvis::RenderTextureDimension::TEXTURE_2D;
    description.width = width;
    description.height = height;
    description.depth = 1;
    description.mipLevels = 1;
    description.arraySize = 1;
    description.format = format;
    description.flags = Tarvis::RenderTextureFlags::STORAGE | Tarvis::RenderTextureFlags::UNORDERED_ACCESS;
    return device.createTexture(description);
}

FramebufferStorage* FramebufferStoragePool::get(RenderWorker* worker, bool isDepth, std::uint32_t width,
                                                std::uint32_t height, bool usesHDR) {
    // Sizes are compared after rounding, so requests that round to the same extents share entries.
    // A rounded extent of 0 or above 16384 gives nullptr.
    const std::uint64_t roundedWidth = roundUpTo32(width);
    const std::uint64_t roundedHeight = roundUpTo32(height);
    if (roundedWidth == 0 || roundedHeight == 0 || roundedWidth > kLargestExtent || roundedHeight > kLargestExtent)
        return nullptr;
    const auto w = static_cast<std::uint32_t>(roundedWidth);
    const auto h = static_cast<std::uint32_t>(roundedHeight);
    // The first free entry of the same kind and size wins. The HDR setting is not compared, so a
    // colour entry can be reused across both settings.
    for (auto& [id, storage] : entries) {
        if (!storage.inUse && storage.isDepth == isDepth && storage.width == w && storage.height == h) {
            storage.inUse = true;
            return &storage;
        }
    }

    FramebufferStorage made;
    made.isDepth = isDepth;
    made.width = w;
    made.height = h;
    made.inUse = true;
    Tarvis::RenderDevice& device = *worker->device;
    made.changeTexture =
        makeStorageTexture(device, w, h, isDepth ? Tarvis::RenderFormat::R32_FLOAT : fixedColorFormat(usesHDR));
    made.booleanTexture = makeStorageTexture(device, w, h, Tarvis::RenderFormat::R8_UINT);
    made.readSet = std::make_unique<FramebufferChangesDrawDescriptorSet>(&device);
    made.writeSet = std::make_unique<FramebufferChangesDescriptorSet>(&device);
    // An entry with a refused texture or set is not kept: nothing could
    // upload into it, and the next get tries again.
    if (!usable(made.changeTexture) || !usable(made.booleanTexture) || !usableSet(made.readSet) ||
        !usableSet(made.writeSet)) {
        // The refused entry is dropped and nextId is not advanced.
        return nullptr;
    }

    // The conversion writes the colour or the depth binding, whichever the
    // entry holds; both name the one change texture so neither is unbound.
    Tarvis::RenderDescriptorSet& read = *made.readSet->descriptorSet;
    read.setTexture(made.readSet->gColor, made.changeTexture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    read.setTexture(made.readSet->gDepth, made.changeTexture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    read.setTexture(made.readSet->gBoolean, made.booleanTexture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    Tarvis::RenderDescriptorSet& write = *made.writeSet->descriptorSet;
    write.setTexture(made.writeSet->gOutputChangeColor, made.changeTexture.get(), RenderTextureLayout::GENERAL,
                     nullptr);
    write.setTexture(made.writeSet->gOutputChangeDepth, made.changeTexture.get(), RenderTextureLayout::GENERAL,
                     nullptr);
    write.setTexture(made.writeSet->gOutputChangeBoolean, made.booleanTexture.get(), RenderTextureLayout::GENERAL,
                     nullptr);

    // Ids count up from nextId and are never reused, even after release.
    made.id = nextId++;
    // The map slot is created first and then filled by moving the finished entry in.
    FramebufferStorage& storage = entries[made.id];
    storage = std::move(made);
    return &storage;
}

FramebufferStorage* FramebufferStoragePool::find(std::uint64_t id) {
    const auto found = entries.find(id);
    // An unknown id gives nullptr.
    return found != entries.end() ? &found->second : nullptr;
}

void FramebufferStoragePool::release(std::uint64_t id) {
    // An unknown id is ignored. The textures and sets stay alive for reuse.
    if (FramebufferStorage* storage = find(id)) storage->inUse = false;
}

void FramebufferStoragePool::resetUsed() {
    // Frees every entry at once without destroying any of them.
    for (auto& [id, storage] : entries)
        storage.inUse = false;
}

} // namespace Plix
