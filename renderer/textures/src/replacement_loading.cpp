#include "textures/replacement_loading.h"

#include <stb_image.h>

#include <new>

#include "app/file_system.h"
#include "rhi/render_interface.h"
#include "textures/replacement_limits.h"
#include "file_fields.h"

namespace Plix {
namespace {

constexpr std::uint32_t kDDSSignature = 0x20534444; // "DDS "
constexpr std::uint32_t kPNGSignature = 0x474E5089; // "\x89PNG"

std::uint32_t signature(std::span<const std::uint8_t> bytes) { return bytes.size() < 4 ? 0 : readLE32(bytes, 0); }

struct PixelsFree {
    void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

bool setPNG(Texture& texture, Tarvis::RenderDevice* device, Tarvis::RenderCommandList* commandList,
            std::span<const std::uint8_t> bytes, std::unique_ptr<Tarvis::RenderBuffer>& uploadBuffer) {
    // stb_image takes the length as an int; the size limit keeps far below.
    if (bytes.size() > kReplacementSizeLimit) return false;
    const int length = static_cast<int>(bytes.size());
    int width = 0, height = 0, channels = 0;
    // The header's extents, checked before stb_image allocates for them.
    if (stbi_info_from_memory(bytes.data(), length, &width, &height, &channels) == 0) return false;
    if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > kReplacementExtentLimit ||
        static_cast<std::uint32_t>(height) > kReplacementExtentLimit ||
        std::uint64_t{4} * static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height) >
            kReplacementSizeLimit) {
        return false;
    }
    const std::unique_ptr<stbi_uc, PixelsFree> pixels(
        stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4));
    if (pixels == nullptr) return false;
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    return texture.setRGBA32(device, commandList, pixels.get(), w, h, w * 4, uploadBuffer);
}

} // namespace

bool readReplacementFile(const FileSystem& fileSystem, const std::string& path, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    const std::uint64_t size = fileSystem.getSize(path);
    if (size == 0 || size > kReplacementSizeLimit) return false;
    // The buffer, and whatever the file system allocates to decode the
    // file, may be more than the host can give.
    try {
        bytes.resize(static_cast<std::size_t>(size));
        if (fileSystem.load(path, bytes.data(), bytes.size())) return true;
    } catch (const std::bad_alloc&) {
        bytes = {};
        return false;
    }
    bytes.clear();
    return false;
}

std::unique_ptr<Texture> loadTextureFromBytes(Tarvis::RenderDevice* device, Tarvis::RenderCommandList* commandList,
                                              std::span<const std::uint8_t> bytes,
                                              std::unique_ptr<Tarvis::RenderBuffer>& uploadBuffer) {
    const std::uint32_t kind = signature(bytes);
    if (kind != kDDSSignature && kind != kPNGSignature) return nullptr;
    try {
        auto texture = std::make_unique<Texture>();
        const bool loaded = kind == kDDSSignature ? texture->setDDS(device, commandList, bytes, uploadBuffer)
                                                  : setPNG(*texture, device, commandList, bytes, uploadBuffer);
        return loaded ? std::move(texture) : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace Plix
