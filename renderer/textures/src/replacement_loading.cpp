/*
 * Turns a replacement texture file into a texture on the render device, or into a short reason why
 * it cannot be one. readReplacementFile reads the whole file into a byte vector after checking its
 * size against kReplacementSizeLimit. loadTextureFromBytes picks DDS or PNG by the first four
 * bytes. PNG passes extent and decoded-size checks in setPNG before stb_image expands it to RGBA.
 * DDS passes header and layout checks in ddsRefusal before Texture::setDDS. Each public function
 * has an overload without the refusal string, which drops the reason; every reason begins with a
 * verb, to follow a subject.
 */
#include "textures/replacement_loading.h"

#include <stb_image.h>

#include <new>
#include <string_view>

#include "app/file_system.h"
#include "rhi/render_interface.h"
#include "textures/dds_header.h"
#include "textures/dds_upload_layout.h"
#include "textures/replacement_limits.h"
#include "file_fields.h"

namespace Plix {
namespace {

constexpr std::uint32_t kDDSSignature = 0x20534444; // "DDS "
constexpr std::uint32_t kPNGSignature = 0x474E5089; // "\x89PNG"

// The limits as a reader of the messages counts them.
std::string sizeLimitText() { return std::to_string(kReplacementSizeLimit >> 20) + " MiB"; }
std::string extentLimitText() { return std::to_string(kReplacementExtentLimit); }
constexpr char kDeviceRefused[] = "could not be made into a texture: the render device refused it";
constexpr char kOutOfMemory[] = "needs more memory than the host could give";

// Reads the first four bytes little-endian, so each signature constant holds the file's bytes in
// reverse order. Fewer than four bytes give 0, which matches neither constant, so tiny input falls
// to the "neither" refusal.
std::uint32_t signature(std::span<const std::uint8_t> bytes) { return bytes.size() < 4 ? 0 : readLE32(bytes, 0); }

// The big-endian u32 at `offset`, as PNG stores numbers; the caller has
// checked it lies inside.
std::uint32_t readBE32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // The first byte is the most significant: bytes 00 00 01 00 give 256.
    return static_cast<std::uint32_t>(bytes[offset]) << 24 | static_cast<std::uint32_t>(bytes[offset + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 8 | static_cast<std::uint32_t>(bytes[offset + 3]);
}

// Lets a unique_ptr hand stb_image's buffer back through stb_image's own free, on every return
// after decoding, including when setRGBA32 fails.
struct PixelsFree {
    void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

// Takes 64-bit values so the u32 PNG extents and the DDS header fields both print without
// narrowing.
std::string extentsText(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// Why the DDS file in `bytes` cannot become a texture; empty when it can.
std::string ddsRefusal(std::span<const std::uint8_t> bytes) {
    // readDDSHeader fills `header` only when it returns ok; each other result returns before any
    // field is read.
    DDSHeader header;
    switch (readDDSHeader(bytes, header)) {
    case DDSHeaderResult::ok:
        break;
    case DDSHeaderResult::tooShort:
        return "is a DDS file cut short within its header";
    case DDSHeaderResult::notDDS:
        return "is no DDS file";
    case DDSHeaderResult::badHeaderSize:
        return "is a DDS file whose header states a wrong size";
    case DDSHeaderResult::unknownFormat:
        return "is a DDS file in a pixel format the renderer cannot read";
    case DDSHeaderResult::badDimension:
        return "is a DDS file of an unknown resource dimension";
    }
    // Layout checks run only on a header that read cleanly, so the header fields below are filled
    // whenever a message quotes them.
    DDSUploadLayout layout;
    // The DXGI format is printed as its raw number, since no name table is at hand.
    const std::string format = std::to_string(header.dxgiFormat);
    switch (ddsUploadLayout(header, bytes.size(), layout)) {
    case DDSLayoutResult::ok:
        return {};
    case DDSLayoutResult::notTexture2D:
        switch (header.type) {
        case DDSTextureType::Texture1D:
            return "is a 1-D DDS texture; only 2-D images replace textures";
        case DDSTextureType::Texture3D:
            return "is a 3-D (volume) DDS texture; only 2-D images replace textures";
        case DDSTextureType::Cubemap:
        // Any type outside the listed ones shares the cube-map message.
        default:
            return "is a cube-map DDS texture; only 2-D images replace textures";
        }
    case DDSLayoutResult::badArraySize:
        return "is a DDS array of " + std::to_string(header.arraySize) +
               " textures; only single images replace textures";
    case DDSLayoutResult::unmappedFormat:
        return "is a DDS file in DXGI format " + format + ", which the renderer does not sample";
    case DDSLayoutResult::unsupportedFormat:
        return "is a DDS file of 96-bit texels (DXGI format " + format + "), which no upload can lay out";
    case DDSLayoutResult::badExtent:
        return "is " + extentsText(header.width, header.height) + " texels: each side must be 1 to " +
               extentLimitText();
    case DDSLayoutResult::badMipCount:
        return "declares " + std::to_string(header.mipCount) + " mips, more than " +
               extentsText(header.width, header.height) + " texels have";
    case DDSLayoutResult::truncated:
        return "is cut short: its " + std::to_string(header.mipCount) + " mip(s) of " +
               extentsText(header.width, header.height) + " need more than the file's " + std::to_string(bytes.size()) +
               " bytes";
    case DDSLayoutResult::tooLarge:
        return "would need an upload of more than " + sizeLimitText();
    }
    // Reached only for a layout result that none of the cases above names.
    return "is a DDS file the renderer cannot read";
}

// Fills `texture` from PNG bytes and returns true, or sets `refusal` and returns false; `texture`
// is left unset on every failure.
bool setPNG(Texture& texture, Tarvis::RenderDevice* device, Tarvis::RenderCommandList* commandList,
            std::span<const std::uint8_t> bytes, std::unique_ptr<Tarvis::RenderBuffer>& uploadBuffer,
            std::string& refusal) {
    // stb_image takes the length as an int; the size limit keeps far below.
    if (bytes.size() > kReplacementSizeLimit) {
        refusal = "is larger than the " + sizeLimitText() + " a replacement file may be";
        return false;
    }
    // The extents as the header chunk states them, which must come first:
    // stb_image refuses some too large for it without saying why.
    if (bytes.size() >= 24 && std::string_view(reinterpret_cast<const char*>(bytes.data() + 12), 4) == "IHDR") {
        // PNG starts with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte
        // type, so width sits at offset 16 and height at 20.
        const std::uint32_t stated[] = {readBE32(bytes, 16), readBE32(bytes, 20)};
        // A zero side is refused here too, since no texture can have one.
        if (stated[0] == 0 || stated[1] == 0 || stated[0] > kReplacementExtentLimit ||
            stated[1] > kReplacementExtentLimit) {
            refusal = "is a PNG image of " + extentsText(stated[0], stated[1]) + " texels: each side must be 1 to " +
                      extentLimitText();
            return false;
        }
    }
    const int length = static_cast<int>(bytes.size());
    int width = 0, height = 0, channels = 0;
    // The header's extents, checked before stb_image allocates for them.
    if (stbi_info_from_memory(bytes.data(), length, &width, &height, &channels) == 0) {
        refusal = std::string("is a PNG file that does not decode (") + stbi_failure_reason() + ")";
        return false;
    }
    // stb_image reports extents as int, so a negative value is refused before the casts to u32
    // below.
    if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > kReplacementExtentLimit ||
        static_cast<std::uint32_t>(height) > kReplacementExtentLimit) {
        refusal = "is a PNG image of " +
                  extentsText(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)) +
                  " texels: each side must be 1 to " + extentLimitText();
        return false;
    }
    // Four bytes per RGBA texel, multiplied in 64 bits so that two sides at the limit cannot
    // overflow: 4096 x 4096 gives 4 * 4096 * 4096 = 67,108,864 bytes, 64 MiB, against the limit.
    if (std::uint64_t{4} * static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height) >
        kReplacementSizeLimit) {
        refusal = "is a PNG image of " +
                  extentsText(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)) +
                  " texels, more than " + sizeLimitText() + " decoded";
        return false;
    }
    const std::unique_ptr<stbi_uc, PixelsFree> pixels(
        stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4));
    if (pixels == nullptr) {
        refusal = std::string("is a PNG file that does not decode (") + stbi_failure_reason() + ")";
        return false;
    }
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    // Rows are tightly packed, w * 4 bytes each; the decoded-size check above keeps this product
    // within u32.
    if (!texture.setRGBA32(device, commandList, pixels.get(), w, h, w * 4, uploadBuffer)) {
        refusal = kDeviceRefused;
        return false;
    }
    return true;
}

} // namespace

// For callers that need only success; the reason is dropped.
bool readReplacementFile(const FileSystem& fileSystem, const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::string refusal;
    return readReplacementFile(fileSystem, path, bytes, refusal);
}

bool readReplacementFile(const FileSystem& fileSystem, const std::string& path, std::vector<std::uint8_t>& bytes,
                         std::string& refusal) {
    // Both outputs are cleared first, so on failure `bytes` is empty and on success `refusal` is
    // empty.
    bytes.clear();
    refusal.clear();
    const std::uint64_t size = fileSystem.getSize(path);
    if (size == 0) {
        // Size 0 is what every kind of file system says of a path it cannot
        // read: only now is it asked why.
        refusal = fileSystem.whyNotReadable(path);
        // An empty answer from whyNotReadable is taken to mean the file can be read but holds no
        // bytes.
        if (refusal.empty()) refusal = "is empty";
        return false;
    }
    if (size > kReplacementSizeLimit) {
        refusal =
            "is larger than the " + sizeLimitText() + " a replacement file may be (" + std::to_string(size) + " bytes)";
        return false;
    }
    // The buffer, and whatever the file system allocates to decode the
    // file, may be more than the host can give.
    try {
        // The size limit check above guarantees the cast to size_t loses nothing.
        bytes.resize(static_cast<std::size_t>(size));
        if (fileSystem.load(path, bytes.data(), bytes.size())) return true;
    } catch (const std::bad_alloc&) {
        bytes = {};
        refusal = kOutOfMemory;
        return false;
    }
    // load returned false, so the bytes are discarded rather than leaving a partly filled buffer
    // for the caller.
    bytes.clear();
    refusal = "did not read whole: it changed since the pack was opened, or its data is damaged";
    return false;
}

std::unique_ptr<Texture> loadTextureFromBytes(Tarvis::RenderDevice* device, Tarvis::RenderCommandList* commandList,
                                              std::span<const std::uint8_t> bytes,
                                              std::unique_ptr<Tarvis::RenderBuffer>& uploadBuffer) {
    std::string refusal;
    return loadTextureFromBytes(device, commandList, bytes, uploadBuffer, refusal);
}

// Returns the texture, or nullptr with `refusal` set; an empty span gets the "is empty" reason
// rather than a signature complaint.
std::unique_ptr<Texture> loadTextureFromBytes(Tarvis::RenderDevice* device, Tarvis::RenderCommandList* commandList,
                                              std::span<const std::uint8_t> bytes,
                                              std::unique_ptr<Tarvis::RenderBuffer>& uploadBuffer,
                                              std::string& refusal) {
    refusal.clear();
    const std::uint32_t kind = signature(bytes);
    if (kind != kDDSSignature && kind != kPNGSignature) {
        // Empty input still needs this test: its signature of 0 cannot be told apart from other
        // unknown bytes.
        refusal = bytes.empty() ? "is empty" : "is neither a DDS nor a PNG file";
        return nullptr;
    }
    // Catches bad_alloc from making the Texture, from building refusal strings, and from anything
    // the set calls throw; stb_image reports its own allocation failures as a null result, which
    // setPNG handles.
    try {
        auto texture = std::make_unique<Texture>();
        if (kind == kPNGSignature) {
            if (!setPNG(*texture, device, commandList, bytes, uploadBuffer, refusal)) return nullptr;
            return texture;
        }
        // The header is read once more by setDDS: a few fields, for a
        // reason the caller can print.
        refusal = ddsRefusal(bytes);
        if (!refusal.empty()) return nullptr;
        // Reached only once ddsRefusal has passed the header and layout, so a false return here is
        // put down to the render device.
        if (!texture->setDDS(device, commandList, bytes, uploadBuffer)) {
            refusal = kDeviceRefused;
            return nullptr;
        }
        return texture;
    } catch (const std::bad_alloc&) {
        refusal = kOutOfMemory;
        return nullptr;
    }
}

} // namespace Plix
