/*
 * Builds a 2D GPU texture either from RGBA rows (setRGBA32) or from a DDS file's bytes laid out by
 * ddsUploadLayout (setDDS). Each method creates the texture and an upload buffer, fills the buffer
 * through a map, then records on the caller's command list a barrier into copy-destination layout
 * and one copy per mip. Nothing is executed here: the caller must run the list while the buffer,
 * handed back through uploadBuffer, is still alive. On failure to create the texture or buffer,
 * both return false before changing any field of the Texture.
 */
#include "textures/texture.h"

#include <cstring>

#include "rhi/render_command_list.h"
#include "rhi/render_interface.h"
#include "textures/dds_upload_layout.h"

namespace Plix {
namespace {

// Counts as made only when non-null and valid.
bool made(const auto& object) { return object != nullptr && object->isValid(); }

// One row of 3-byte texels as 4-byte ones, the fourth an opaque alpha.
void widenRow(std::uint8_t* to, const std::uint8_t* from, std::uint32_t texels) {
    for (std::uint32_t i = 0; i < texels; i++) {
        to[4 * i] = from[3 * i];
        to[4 * i + 1] = from[3 * i + 1];
        to[4 * i + 2] = from[3 * i + 2];
        to[4 * i + 3] = 0xff;
    }
}

} // namespace

// Always one layer: depth 1 and arraySize 1.
Tarvis::RenderTextureDescription textureDescription2D(std::uint32_t width, std::uint32_t height,
                                                      std::uint32_t mipLevels, Tarvis::RenderFormat format) {
    Tarvis::RenderTextureDescription description;
    description.dimension = Tarvis::RenderTextureDimension::TEXTURE_2D;
    description.width = width;
    description.height = height;
    description.depth = 1;
    description.mipLevels = mipLevels;
    description.arraySize = 1;
    description.format = format;
    return description;
}

bool Texture::setRGBA32(Tarvis::RenderDevice* device, Tarvis::RenderCommandList* commandList,
                        const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t rowPitch,
                        std::unique_ptr<Tarvis::RenderBuffer>& uploadBuffer) {
    std::unique_ptr<Tarvis::RenderTexture> image =
        device->createTexture(textureDescription2D(width, height, 1, Tarvis::RenderFormat::R8G8B8A8_UNORM));
    if (!made(image)) return false;

    // Copies from buffers need rows 256 bytes apart.
    const std::uint32_t alignedPitch = (rowPitch + 255) & ~255u;
    // A 100-texel-wide image with rowPitch 400 gets alignedPitch 512; at height 50 the buffer is
    // 25,600 bytes, and memorySize records this padded size.
    const std::uint64_t byteCount = static_cast<std::uint64_t>(height) * alignedPitch;
    Tarvis::RenderBufferDescription bufferDescription;
    bufferDescription.size = byteCount;
    bufferDescription.heapType = Tarvis::RenderHeapType::UPLOAD;
    std::unique_ptr<Tarvis::RenderBuffer> buffer = device->createBuffer(bufferDescription);
    if (!made(buffer)) return false;

    format = Tarvis::RenderFormat::R8G8B8A8_UNORM;
    this->width = width;
    this->height = height;
    mipmaps = 1;
    texture = std::move(image);
    uploadBuffer = std::move(buffer);
    memorySize = byteCount;

    auto* mapped = static_cast<std::uint8_t*>(uploadBuffer->map(0, nullptr));
    if (mapped != nullptr) {
        // With matching pitches the rows are copied in one block; otherwise each row's rowPitch
        // bytes go to the start of its 512-byte slot, as in the example above.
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
    // The footprint's row width is in texels, alignedPitch divided by the 4-byte format size, 128
    // for a 512-byte pitch.
    commandList->copyTextureRegion(Tarvis::RenderTextureCopyLocation::Subresource(texture.get()),
                                   Tarvis::RenderTextureCopyLocation::PlacedFootprint(
                                       uploadBuffer.get(), format, width, height, 1,
                                       alignedPitch / Tarvis::RenderFormatSize(format)),
                                   0, 0, 0, nullptr);
    return true;
}

bool Texture::setDDS(Tarvis::RenderDevice* device, Tarvis::RenderCommandList* commandList,
                     std::span<const std::uint8_t> bytes, std::unique_ptr<Tarvis::RenderBuffer>& uploadBuffer) {
    DDSHeader header;
    DDSUploadLayout layout;
    // The header must parse and the layout must fit the file's size, or no texture is made.
    if (readDDSHeader(bytes, header) != DDSHeaderResult::ok) return false;
    if (ddsUploadLayout(header, bytes.size(), layout) != DDSLayoutResult::ok) return false;

    std::unique_ptr<Tarvis::RenderTexture> image = device->createTexture(
        textureDescription2D(layout.width, layout.height, static_cast<std::uint32_t>(layout.mips.size()), layout.format));
    if (!made(image)) return false;
    Tarvis::RenderBufferDescription bufferDescription;
    bufferDescription.size = layout.bufferSize;
    bufferDescription.heapType = Tarvis::RenderHeapType::UPLOAD;
    std::unique_ptr<Tarvis::RenderBuffer> buffer = device->createBuffer(bufferDescription);
    if (!made(buffer)) return false;
    auto* mapped = static_cast<std::uint8_t*>(buffer->map(0, nullptr));
    if (mapped == nullptr) return false;

    // Zeroed first so any bytes the copies below leave untouched, such as row padding, hold zero.
    std::memset(mapped, 0, layout.bufferSize);
    for (const DDSMip& mip : layout.mips) {
        const std::uint8_t* source = bytes.data() + mip.fileOffset;
        // 24-bit texels are widened to four bytes with opaque alpha; a 192-byte packed row gives
        // 64 texels and fills 256 bytes of the pitched row.
        if (layout.widenRGB24) {
            for (std::uint32_t row = 0; row < mip.fileRowCount; row++)
                widenRow(mapped + mip.offset + std::uint64_t{row} * mip.rowPitch,
                         source + std::uint64_t{row} * mip.packedRowSize, mip.packedRowSize / 3);
            continue;
        }
        // When the file's rows are already at the buffer's pitch, the whole mip is copied in one
        // block.
        if (mip.packedRowSize == mip.rowPitch) {
            std::memcpy(mapped + mip.offset, source, std::uint64_t{mip.fileRowCount} * mip.rowPitch);
            continue;
        }
        for (std::uint32_t row = 0; row < mip.fileRowCount; row++) {
            std::memcpy(mapped + mip.offset + std::uint64_t{row} * mip.rowPitch,
                        source + std::uint64_t{row} * mip.packedRowSize, mip.packedRowSize);
        }
    }
    buffer->unmap(0, nullptr);

    texture = std::move(image);
    uploadBuffer = std::move(buffer);
    format = layout.format;
    width = layout.width;
    height = layout.height;
    mipmaps = static_cast<std::uint32_t>(layout.mips.size());
    // memorySize is the upload buffer's size, covering every mip.
    memorySize = layout.bufferSize;

    const Tarvis::RenderTextureBarrier toCopy(texture.get(), Tarvis::RenderTextureLayout::COPY_DEST);
    commandList->barriers(Tarvis::RenderBarrierStages::COPY, nullptr, 0, &toCopy, 1);
    // Each mip is copied from its own offset within the shared buffer, using that mip's width,
    // height and footprint row width.
    for (std::uint32_t i = 0; i < mipmaps; i++) {
        const DDSMip& mip = layout.mips[i];
        commandList->copyTextureRegion(Tarvis::RenderTextureCopyLocation::Subresource(texture.get(), i),
                                       Tarvis::RenderTextureCopyLocation::PlacedFootprint(
                                           uploadBuffer.get(), format, mip.width, mip.height, 1,
                                           mip.footprintRowWidth, mip.offset),
                                       0, 0, 0, nullptr);
    }
    return true;
}

} // namespace Plix
