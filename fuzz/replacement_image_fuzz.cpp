// Replacement image loading over any bytes, as a stream thread hands a
// pack's file to it: loadTextureFromBytes (the DDS header reader, the
// upload layout and the copy into the upload buffer, or stb_image for a
// PNG) on the tests' recording render device, whose buffers have host
// memory behind map(), so the sanitizers see any read past the file or
// write past the buffer. A texture that comes back must agree with its
// recorded copies: every copy lies inside the upload buffer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "recording_render_device.h"
#include "rhi/render_command_list.h"
#include "textures/replacement_loading.h"
#include "textures/replacement_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    render_double::RecordingRenderDevice device;
    const std::unique_ptr<Tarvis::RenderCommandQueue> queue =
        device.createCommandQueue(Tarvis::RenderCommandListType::COPY);
    const std::unique_ptr<Tarvis::RenderCommandList> list = queue->createCommandList();
    std::unique_ptr<Tarvis::RenderBuffer> upload;
    list->begin();
    const std::unique_ptr<Plix::Texture> texture =
        Plix::loadTextureFromBytes(&device, list.get(), std::span<const std::uint8_t>(data, size), upload);
    list->end();
    if (texture == nullptr) {
        if (!device.log().all<render_double::CopyTextureRegion>().empty()) std::abort();
        return 0;
    }
    if (upload == nullptr || texture->texture == nullptr || texture->mipmaps == 0) std::abort();
    if (texture->width == 0 || texture->height == 0 || texture->width > Plix::kReplacementExtentLimit + 3 ||
        texture->height > Plix::kReplacementExtentLimit + 3 || texture->memorySize > Plix::kReplacementSizeLimit) {
        std::abort();
    }
    const std::uint64_t bufferSize = static_cast<render_double::RecordingBuffer*>(upload.get())->description.size;
    for (const auto& copy : device.log().all<render_double::CopyTextureRegion>()) {
        const Tarvis::RenderTextureCopyFootprint& footprint = copy.srcLocation.placedFootprint;
        if (footprint.offset >= bufferSize || footprint.rowWidth < footprint.width) std::abort();
    }
    return 0;
}
