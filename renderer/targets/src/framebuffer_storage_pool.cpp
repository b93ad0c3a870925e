#include "targets/framebuffer_storage_pool.h"

#include "app/render_worker.h"
#include "rhi/render_interface.h"
#include "targets/fixed_programs.h"

namespace Plix {

using Tarvis::RenderTextureLayout;

// Rounded in unsigned arithmetic, so that 0 stays 0.
static std::uint32_t roundUpTo32(std::uint32_t value) { return ((value - 1) & ~31u) + 32; }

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

FramebufferStorage& FramebufferStoragePool::get(RenderWorker* worker, bool isDepth, std::uint32_t width,
                                                std::uint32_t height, bool usesHDR) {
    const std::uint32_t w = roundUpTo32(width);
    const std::uint32_t h = roundUpTo32(height);
    for (auto& [id, storage] : entries) {
        if (!storage.inUse && storage.isDepth == isDepth && storage.width == w && storage.height == h) {
            storage.inUse = true;
            return storage;
        }
    }

    const std::uint64_t id = nextId++;
    FramebufferStorage& storage = entries[id];
    storage.id = id;
    storage.isDepth = isDepth;
    storage.width = w;
    storage.height = h;
    storage.inUse = true;
    Tarvis::RenderDevice& device = *worker->device;
    storage.changeTexture =
        makeStorageTexture(device, w, h, isDepth ? Tarvis::RenderFormat::R32_FLOAT : fixedColorFormat(usesHDR));
    storage.booleanTexture = makeStorageTexture(device, w, h, Tarvis::RenderFormat::R8_UINT);

    // The conversion writes the colour or the depth binding, whichever the
    // entry holds; both name the one change texture so neither is unbound.
    storage.readSet = std::make_unique<FramebufferChangesDrawDescriptorSet>(&device);
    storage.writeSet = std::make_unique<FramebufferChangesDescriptorSet>(&device);
    if (Tarvis::RenderDescriptorSet* set = storage.readSet->descriptorSet.get()) {
        set->setTexture(storage.readSet->gColor, storage.changeTexture.get(), RenderTextureLayout::SHADER_READ,
                        nullptr);
        set->setTexture(storage.readSet->gDepth, storage.changeTexture.get(), RenderTextureLayout::SHADER_READ,
                        nullptr);
        set->setTexture(storage.readSet->gBoolean, storage.booleanTexture.get(), RenderTextureLayout::SHADER_READ,
                        nullptr);
    }
    if (Tarvis::RenderDescriptorSet* set = storage.writeSet->descriptorSet.get()) {
        set->setTexture(storage.writeSet->gOutputChangeColor, storage.changeTexture.get(), RenderTextureLayout::GENERAL,
                        nullptr);
        set->setTexture(storage.writeSet->gOutputChangeDepth, storage.changeTexture.get(), RenderTextureLayout::GENERAL,
                        nullptr);
        set->setTexture(storage.writeSet->gOutputChangeBoolean, storage.booleanTexture.get(),
                        RenderTextureLayout::GENERAL, nullptr);
    }
    return storage;
}

FramebufferStorage* FramebufferStoragePool::find(std::uint64_t id) {
    const auto found = entries.find(id);
    return found != entries.end() ? &found->second : nullptr;
}

void FramebufferStoragePool::release(std::uint64_t id) {
    if (FramebufferStorage* storage = find(id)) storage->inUse = false;
}

void FramebufferStoragePool::resetUsed() {
    for (auto& [id, storage] : entries)
        storage.inUse = false;
}

} // namespace Plix
