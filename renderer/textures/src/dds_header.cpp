/*
 * Parses the fixed front of a DDS file (the 4-byte magic, the 124-byte legacy header and, when its
 * pixel format names "DX10", the 20-byte extension) into a DDSHeader, returning a DDSHeaderResult
 * that says where parsing stopped. A legacy pixel-format record becomes a DXGI format number by
 * looking up its FourCC code, or else its bit count and channel masks, in two constant tables. A
 * 24-bit BGR layout that neither table holds is mapped to B8G8R8A8 and flagged for widening. The
 * texture type comes from the extension's dimension and misc flags, or in a legacy file from the
 * caps2 bits.
 */
#include "textures/dds_header.h"

#include <algorithm>
#include <array>

#include "file_fields.h"

namespace Plix {
namespace {

constexpr std::uint32_t kDDSMagic = 0x20534444; // "DDS "
// The legacy header's size field must equal this; the header follows the 4-byte magic, so it spans
// file bytes 4 to 127.
constexpr std::uint32_t kHeaderSize = 124;
constexpr std::uint32_t kPixelFormatSize = 32;
// Present only when the pixel format names "DX10"; it follows the legacy header at byte 128.
constexpr std::uint32_t kDX10HeaderSize = 20;

// Header flags and capabilities.
constexpr std::uint32_t kFlagDepth = 0x800000;
// These caps2 bits are consulted only for files without the DX10 extension, and a volume also
// needs kFlagDepth in the header flags.
constexpr std::uint32_t kCaps2Cubemap = 0x200;
constexpr std::uint32_t kCaps2Volume = 0x200000;

// Pixel-format flags.
constexpr std::uint32_t kAlphaPixels = 0x1;
constexpr std::uint32_t kAlpha = 0x2;
constexpr std::uint32_t kFourCC = 0x4;
constexpr std::uint32_t kRGB = 0x40;
constexpr std::uint32_t kLuminance = 0x20000;
constexpr std::uint32_t kBumpDuDv = 0x80000;

// DX10 extension.
constexpr std::uint32_t kDimension1D = 2;
constexpr std::uint32_t kDimension2D = 3;
constexpr std::uint32_t kDimension3D = 4;
constexpr std::uint32_t kMiscTextureCube = 0x4;

// Packs four characters with the first in the low byte, the order readLE32 gives for the same four
// file bytes, so table codes compare directly with values read from the file.
constexpr std::uint32_t fourCC(const char (&code)[5]) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[0])) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[3])) << 24;
}

struct CodeFormat {
    std::uint32_t code;
    std::uint32_t dxgi;
};

// FourCC codes, and the Direct3D 9 format numbers some writers put in their
// place, with the DXGI format each names.
constexpr std::array kFourCCFormats = {
    CodeFormat{fourCC("DXT1"), 71},
    CodeFormat{fourCC("DXT2"), 74},
    CodeFormat{fourCC("DXT3"), 74},
    CodeFormat{fourCC("DXT4"), 77},
    CodeFormat{fourCC("DXT5"), 77},
    CodeFormat{fourCC("ATI1"), 80},
    CodeFormat{fourCC("BC4U"), 80},
    CodeFormat{fourCC("BC4S"), 81},
    CodeFormat{fourCC("ATI2"), 83},
    CodeFormat{fourCC("BC5U"), 83},
    CodeFormat{fourCC("BC5S"), 84},
    CodeFormat{fourCC("RGBG"), 68},
    CodeFormat{fourCC("GRGB"), 69},
    CodeFormat{36, 11},
    CodeFormat{110, 13},
    CodeFormat{111, 54},
    CodeFormat{112, 34},
    CodeFormat{113, 10},
    CodeFormat{114, 41},
    CodeFormat{115, 16},
    CodeFormat{116, 2},
};

// An entry matches only when its flag bit is set in the record's flags and its bit count and all
// four masks equal the record's.
struct MaskFormat {
    std::uint32_t flag; // kRGB, kLuminance, kAlpha or kBumpDuDv
    std::uint32_t bits;
    std::uint32_t r, g, b, a;
    std::uint32_t dxgi;
};

// Uncompressed layouts by their bit masks. 24-bit RGB has no DXGI format
// and is absent: the one common order of it is widened (isBGR24).
constexpr std::array kMaskFormats = {
    MaskFormat{kRGB, 32, 0xff, 0xff00, 0xff0000, 0xff000000, 28},      // R8G8B8A8_UNORM
    MaskFormat{kRGB, 32, 0xff0000, 0xff00, 0xff, 0xff000000, 87},      // B8G8R8A8_UNORM
    MaskFormat{kRGB, 32, 0xff0000, 0xff00, 0xff, 0, 88},               // B8G8R8X8_UNORM
    MaskFormat{kRGB, 32, 0x3ff, 0xffc00, 0x3ff00000, 0xc0000000, 24},  // R10G10B10A2_UNORM
    MaskFormat{kRGB, 32, 0xffff, 0xffff0000, 0, 0, 35},                // R16G16_UNORM
    MaskFormat{kRGB, 32, 0xffffffff, 0, 0, 0, 41},                     // R32_FLOAT
    MaskFormat{kRGB, 16, 0x7c00, 0x3e0, 0x1f, 0x8000, 86},             // B5G5R5A1_UNORM
    MaskFormat{kRGB, 16, 0xf800, 0x7e0, 0x1f, 0, 85},                  // B5G6R5_UNORM
    MaskFormat{kRGB, 16, 0xf00, 0xf0, 0xf, 0xf000, 115},               // B4G4R4A4_UNORM
    MaskFormat{kLuminance, 8, 0xff, 0, 0, 0, 61},                      // R8_UNORM
    MaskFormat{kLuminance, 16, 0xffff, 0, 0, 0, 56},                   // R16_UNORM
    MaskFormat{kLuminance, 16, 0xff, 0, 0, 0xff00, 49},                // R8G8_UNORM
    MaskFormat{kAlpha, 8, 0, 0, 0, 0xff, 65},                          // A8_UNORM
    MaskFormat{kBumpDuDv, 16, 0xff, 0xff00, 0, 0, 51},                 // R8G8_SNORM
    MaskFormat{kBumpDuDv, 32, 0xff, 0xff00, 0xff0000, 0xff000000, 31}, // R8G8B8A8_SNORM
    MaskFormat{kBumpDuDv, 32, 0xffff, 0xffff0000, 0, 0, 37},           // R16G16_SNORM
};

// The DXGI format of a legacy pixel-format record (offsets from its start),
// or 0.
std::uint32_t legacyFormat(std::span<const std::uint8_t> format) {
    // Offsets within the record: 4 holds the flags, 8 the FourCC code, 12 the bits per texel, and
    // 16 to 28 the red, green, blue and alpha masks.
    const std::uint32_t flags = readLE32(format, 4);
    // A FourCC record is judged by its code alone: an unknown code gives 0 without the masks being
    // looked at.
    if ((flags & kFourCC) != 0) {
        const std::uint32_t code = readLE32(format, 8);
        for (const CodeFormat& entry : kFourCCFormats) {
            if (entry.code == code) return entry.dxgi;
        }
        return 0;
    }
    const std::uint32_t bits = readLE32(format, 12);
    const std::uint32_t r = readLE32(format, 16), g = readLE32(format, 20), b = readLE32(format, 24);
    // The alpha mask counts only where the flags say it holds alpha.
    const std::uint32_t a = (flags & (kAlphaPixels | kAlpha)) != 0 ? readLE32(format, 28) : 0;
    // Zeroing the alpha mask selects the X8 entry: with flags kRGB only, masks 0xff0000, 0xff00,
    // 0xff and 0xff000000 read as a = 0 and match B8G8R8X8, not B8G8R8A8.
    for (const MaskFormat& entry : kMaskFormats) {
        if ((flags & entry.flag) != 0 && entry.bits == bits && entry.r == r && entry.g == g && entry.b == b &&
            entry.a == a) {
            return entry.dxgi;
        }
    }
    return 0;
}

// Whether a legacy pixel-format record is 24-bit RGB with red in the high
// byte: blue, green and red bytes in the file, no alpha.
bool isBGR24(std::span<const std::uint8_t> format) {
    const std::uint32_t flags = readLE32(format, 4);
    // As in legacyFormat, an alpha mask counts only when an alpha flag is set.
    const bool alpha = (flags & (kAlphaPixels | kAlpha)) != 0 && readLE32(format, 28) != 0;
    return (flags & kFourCC) == 0 && (flags & kRGB) != 0 && !alpha && readLE32(format, 12) == 24 &&
           readLE32(format, 16) == 0xff0000 && readLE32(format, 20) == 0xff00 && readLE32(format, 24) == 0xff;
}

constexpr std::uint32_t kB8G8R8A8 = 87;

} // namespace

// The checks run in file order, so a file shorter than 128 bytes with the right magic reports
// tooShort, and any file of at least 4 bytes with the wrong magic reports notDDS.
DDSHeaderResult readDDSHeader(std::span<const std::uint8_t> bytes, DDSHeader& header) {
    if (bytes.size() < 4) return DDSHeaderResult::tooShort;
    if (readLE32(bytes, 0) != kDDSMagic) return DDSHeaderResult::notDDS;
    if (bytes.size() < 4 + kHeaderSize) return DDSHeaderResult::tooShort;
    const std::span<const std::uint8_t> legacy = bytes.subspan(4, kHeaderSize);
    if (readLE32(legacy, 0) != kHeaderSize) return DDSHeaderResult::badHeaderSize;
    // The pixel-format record sits at byte 72 of the legacy header (file byte 76) and carries its
    // own size field.
    const std::span<const std::uint8_t> pixelFormat = legacy.subspan(72, kPixelFormatSize);
    if (readLE32(pixelFormat, 0) != kPixelFormatSize) return DDSHeaderResult::badHeaderSize;

    // Filled locally and copied to header only on success, so every failure leaves the caller's
    // header untouched.
    DDSHeader read;
    const std::uint32_t flags = readLE32(legacy, 4);
    read.height = readLE32(legacy, 8);
    read.width = readLE32(legacy, 12);
    const std::uint32_t depth = readLE32(legacy, 20);
    // A mip count of 0 reads as 1.
    read.mipCount = std::max<std::uint32_t>(readLE32(legacy, 24), 1);
    const std::uint32_t caps2 = readLE32(legacy, 108);
    // Texel data follows the header at byte 128, or at 148 once the DX10 extension is added below.
    read.dataOffset = 4 + kHeaderSize;

    // Both the FourCC flag and the "DX10" code are needed; the code without the flag is read as a
    // legacy format.
    const bool dx10 = (readLE32(pixelFormat, 4) & kFourCC) != 0 && readLE32(pixelFormat, 8) == fourCC("DX10");
    if (dx10) {
        if (bytes.size() < 4 + kHeaderSize + kDX10HeaderSize) return DDSHeaderResult::tooShort;
        const std::span<const std::uint8_t> extension = bytes.subspan(4 + kHeaderSize, kDX10HeaderSize);
        read.dxgiFormat = readLE32(extension, 0);
        const std::uint32_t dimension = readLE32(extension, 4);
        const std::uint32_t misc = readLE32(extension, 8);
        read.arraySize = readLE32(extension, 12);
        read.dataOffset += kDX10HeaderSize;
        // The dimension is checked before the format, so a file bad in both reports badDimension.
        switch (dimension) {
        case kDimension1D:
            read.type = DDSTextureType::Texture1D;
            break;
        case kDimension2D:
            read.type = (misc & kMiscTextureCube) != 0 ? DDSTextureType::Cubemap : DDSTextureType::Texture2D;
            break;
        case kDimension3D:
            read.type = DDSTextureType::Texture3D;
            // Depth is taken only for volumes, with 0 read as 1; other types keep DDSHeader's
            // default depth.
            read.depth = std::max<std::uint32_t>(depth, 1);
            break;
        default:
            return DDSHeaderResult::badDimension;
        }
        if (read.dxgiFormat == 0) return DDSHeaderResult::unknownFormat;
    } else {
        read.dxgiFormat = legacyFormat(pixelFormat);
        // The 24-bit layout is tried only after both tables fail. It loads as B8G8R8A8, and
        // widenRGB24 tells the layout code to expand each texel.
        if (read.dxgiFormat == 0 && isBGR24(pixelFormat)) {
            read.dxgiFormat = kB8G8R8A8;
            read.widenRGB24 = true;
        }
        if (read.dxgiFormat == 0) return DDSHeaderResult::unknownFormat;
        // The cubemap bit wins over the volume bit. With neither bit, or with the volume bit but
        // no depth flag, type keeps its default.
        if ((caps2 & kCaps2Cubemap) != 0) {
            read.type = DDSTextureType::Cubemap;
        } else if ((caps2 & kCaps2Volume) != 0 && (flags & kFlagDepth) != 0) {
            read.type = DDSTextureType::Texture3D;
            read.depth = std::max<std::uint32_t>(depth, 1);
        }
    }
    header = read;
    return DDSHeaderResult::ok;
}

} // namespace Plix
