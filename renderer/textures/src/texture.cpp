#include "textures/texture.h"

#include <cstring>

#include "rhi/render_command_list.h"
#include "rhi/render_interface.h"

namespace Plix {

void Texture::setRGBA32(Tarvis::RenderDevice* device, Tarvis::RenderCommandList* commandList,
                        const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t rowPitch,
                        std::unique_ptr<Tarvis::RenderBuffer>& uploadBuffer) {
    format = Tarvis::RenderFormat::R8G8B8A8_UNORM;
    this->width = width;
    this->height = height;
    mipmaps = 1;

    Tarvis::RenderTextureDescription description;
    description.dimension = Tarvis::RenderTextureDimension::TEXTURE_2D;
    description.width = width;
    description.height = height;
    description.depth = 1;
    description.mipLevels = 1;
    description.arraySize = 1;
    description.format = format;
    texture = device->createTexture(description);

    // Copies from buffers need rows 256 bytes apart.
    const std::uint32_t alignedPitch = (rowPitch + 255) & ~255u;
    const std::uint64_t byteCount = static_cast<std::uint64_t>(height) * alignedPitch;
    Tarvis::RenderBufferDescription bufferDescription;
    bufferDescription.size = byteCount;
    bufferDescription.heapType = Tarvis::RenderHeapType::UPLOAD;
    uploadBuffer = device->createBuffer(bufferDescription);
    memorySize = byteCount;

    auto* mapped = static_cast<std::uint8_t*>(uploadBuffer->map(0, nullptr));
    if (mapped != nullptr) {
        if (rowPitch == alignedPitch) {
            std::memcpy(mapped, pixels, byteCount);
        } else {
            for (std::uint32_t row = 0; row < height; row++)
                std::memcpy(mapped + static_cast<std::uint64_t>(row) * alignedPitch,
                            pixels + static_cast<std::uint64_t>(row) * rowPitch, rowPitch);
        }
        uploadBuffer->unmap(0, nullptr);
    }

    const Tarvis::RenderTextureBarrier toCopy(texture.get(), Tarvis::RenderTextureLayout::COPY_DEST);
    commandList->barriers(Tarvis::RenderBarrierStages::COPY, nullptr, 0, &toCopy, 1);
    commandList->copyTextureRegion(Tarvis::RenderTextureCopyLocation::Subresource(texture.get()),
                                   Tarvis::RenderTextureCopyLocation::PlacedFootprint(
                                       uploadBuffer.get(), format, width, height, 1,
                                       alignedPitch / Tarvis::RenderFormatSize(format)),
                                   0, 0, 0, nullptr);
}

} // namespace Plix
