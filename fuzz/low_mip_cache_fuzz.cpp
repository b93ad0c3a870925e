// The low-mip cache reader over any bytes, as the pack loader hands it a
// pack's "plix-low-mip-cache.bin", on the tests' recording render device
// (buffers with host memory behind map()). The first byte chooses whether
// the map already holds the path "a" (from a later pack); the rest is the
// file. A failed file adds nothing and records nothing; a read one keeps
// only textures whose copies lie inside the file, and counts exactly the
// bytes of the textures it added.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "recording_render_device.h"
#include "rhi/render_command_list.h"
#include "textures/low_mip_cache.h"
#include "textures/replacement_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    render_double::RecordingRenderDevice device;
    const std::unique_ptr<Tarvis::RenderCommandQueue> queue =
        device.createCommandQueue(Tarvis::RenderCommandListType::COPY);
    const std::unique_ptr<Tarvis::RenderCommandList> list = queue->createCommandList();
    std::unordered_map<std::string, Plix::LowMipTexture> textures;
    if ((data[0] & 1) != 0) textures["a"] = Plix::LowMipTexture{std::make_unique<Plix::Texture>(), false};
    const Plix::Texture* earlier = (data[0] & 1) != 0 ? textures["a"].texture.get() : nullptr;
    const std::size_t before = textures.size();
    const std::span<const std::uint8_t> file(data + 1, size - 1);
    std::unique_ptr<Tarvis::RenderBuffer> upload;
    std::uint64_t counted = 5;
    list->begin();
    const bool read = Plix::loadLowMipCache(&device, list.get(), file, upload, textures, counted);
    list->end();
    const auto copies = device.log().all<render_double::CopyTextureRegion>();
    if (!read) {
        if (counted != 5 || textures.size() != before || !copies.empty()) std::abort();
        return 0;
    }
    if (earlier != nullptr && textures["a"].texture.get() != earlier) std::abort();
    std::uint64_t added = 0;
    for (const auto& [path, lowMip] : textures) {
        if (path.find('\\') != std::string::npos) std::abort();
        if (lowMip.texture.get() == earlier) continue;
        const Plix::Texture& texture = *lowMip.texture;
        if (texture.width == 0 || texture.width > Plix::kReplacementExtentLimit || texture.height == 0 ||
            texture.height > Plix::kReplacementExtentLimit || texture.memorySize > file.size()) {
            std::abort();
        }
        added += texture.memorySize;
    }
    if (counted != 5 + added) std::abort();
    for (const auto& copy : copies) {
        if (copy.srcLocation.placedFootprint.offset >= file.size()) std::abort();
    }
    return 0;
}
