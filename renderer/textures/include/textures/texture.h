#pragma once
// One GPU texture of the texture cache, made from TMEM contents by the upload
// thread or from a replacement image, and the request records that travel
// from the frame state to the upload thread.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "interpret/tile_descriptor.h"
#include "rhi/render_format.h"
#include "rhi/render_objects.h"

namespace Tarvis {
class RenderCommandList;
class RenderDevice;
} // namespace Tarvis

namespace Plix {

// A sampled 2-D texture of `mipLevels` mips, the kind every texture of the
// cache is.
Tarvis::RenderTextureDescription textureDescription2D(std::uint32_t width, std::uint32_t height,
                                                      std::uint32_t mipLevels, Tarvis::RenderFormat format);

// Destroyed in the order the cache frees an evicted texture: the TMEM bytes,
// then the TMEM texture, then the sampled texture (members go in reverse).
struct Texture {
    std::uint64_t creationFrame = 0;
    // The decoded RGBA32 texture of a decoded TMEM texture, or the image of a
    // replacement.
    std::unique_ptr<Tarvis::RenderTexture> texture;
    // The raw TMEM bytes as a one-dimensional R8_UINT texture (TMEM textures).
    std::unique_ptr<Tarvis::RenderTexture> tmem;
    Tarvis::RenderFormat format = Tarvis::RenderFormat::UNKNOWN;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // 0 none, 0x8000 RGBA16 palette, 0xC000 IA16 palette.
    std::uint32_t tlut = 0;
    TileDescriptor loadTile;
    // Mip levels of a replacement; 0 for TMEM textures.
    std::uint32_t mipmaps = 0;
    // Bytes a replacement counts for in the replacement pool; 0 for TMEM textures.
    std::uint64_t memorySize = 0;
    // Empty when the upload carried no bytes.
    std::vector<std::uint8_t> bytesTMEM;
    bool decodeTMEM = false;

    // Makes this texture the owner of a new `width` x `height` RGBA8 image of
    // `pixels` (rows `rowPitch` bytes apart) and records its upload on
    // `commandList`. The upload buffer comes back in `uploadBuffer`; the
    // caller executes the list, keeps the buffer until the copy has
    // completed, and moves `texture` to shader read before sampling it.
    // False, with nothing recorded, when the device could not make the
    // texture or the buffer.
    bool setRGBA32(Tarvis::RenderDevice* device, Tarvis::RenderCommandList* commandList, const std::uint8_t* pixels,
                   std::uint32_t width, std::uint32_t height, std::uint32_t rowPitch,
                   std::unique_ptr<Tarvis::RenderBuffer>& uploadBuffer);
    // The same for the image of a DDS file (`bytes`, the whole file), with
    // every mip it holds, in the file's own format (a 24-bit RGB file
    // widened to B8G8R8A8, see dds_header.h). False, with this texture
    // and `uploadBuffer` as they were and nothing recorded, for a file that
    // does not decode or lay out (see dds_upload_layout.h), and when the
    // device could not make the texture or the buffer.
    bool setDDS(Tarvis::RenderDevice* device, Tarvis::RenderCommandList* commandList,
                std::span<const std::uint8_t> bytes, std::unique_ptr<Tarvis::RenderBuffer>& uploadBuffer);
};

// One upload request, as queueGPUUploadTMEM queues it.
struct TextureUpload {
    std::uint64_t hash = 0;
    std::uint64_t creationFrame = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t tlut = 0;
    TileDescriptor loadTile;
    std::vector<std::uint8_t> bytes; // the TMEM contents; empty when none were given
    bool decodeTMEM = false;
};

class FileSystem;

// A replacement file for the stream threads to load.
struct StreamRequest {
    std::uint32_t packIndex = 0; // in the replacement map's packs
    std::string path;            // inside the pack; empty for no request
    bool preload = false;        // from a pack load, for a replacement whose operation is Preload
    // The pack's file system, taken under cacheLock when the request was
    // made: the thread reads through it even when the packs are unloaded
    // meanwhile.
    std::shared_ptr<const FileSystem> fileSystem;
    std::uint64_t generation = 0; // of the pack set the request was made for
};

// A replacement texture a stream thread finished, waiting for the upload
// thread. The result owns the texture until the upload thread records it in
// the replacement map; results still queued when the cache goes are
// destroyed with it.
struct StreamResult {
    std::unique_ptr<Texture> texture;
    std::uint32_t packIndex = 0;
    std::string path;
    bool preload = false;
    std::uint64_t generation = 0; // the request's
};

} // namespace Plix
