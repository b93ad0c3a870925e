#pragma once
// The header of a DDS file: the legacy header alone, or with the DX10
// extension, decoded to a DXGI format code, the image's extents, mip count,
// array size and kind. Files come from texture packs, so the reader never
// reads past the bytes it is given and refuses what it cannot name rather
// than guessing.
//
// A pure function of its input: callable from any thread.

#include <cstdint>
#include <span>

namespace Plix {

enum class DDSTextureType : std::uint8_t { Texture1D, Texture2D, Texture3D, Cubemap };

enum class DDSHeaderResult : std::uint8_t {
    ok,
    tooShort,      // fewer bytes than the magic and the header(s) need
    notDDS,        // the first four bytes are not "DDS "
    badHeaderSize, // the header or its pixel-format record states another size than 124 or 32
    unknownFormat, // a FourCC, numeric code or set of bit masks that names no DXGI format and is not widened
    badDimension,  // a DX10 resource dimension other than 1-D, 2-D or 3-D
};

struct DDSHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 1;    // 1 unless the file is a volume
    std::uint32_t mipCount = 1; // a count of 0 in the file reads as 1
    std::uint32_t arraySize = 1;
    DDSTextureType type = DDSTextureType::Texture2D;
    std::uint32_t dxgiFormat = 0;
    // A 24-bit file of blue, green and red bytes with no alpha, as image
    // editors write an opaque picture uncompressed: no DXGI format has that
    // layout, so it reads as B8G8R8A8_UNORM (87) and each texel gains an
    // opaque alpha byte on upload.
    bool widenRGB24 = false;
    // Bytes before the image data: magic, header and, for DX10 files, the
    // 20-byte extension.
    std::uint32_t dataOffset = 0;
};

// Decodes the header at the start of `bytes` into `header`, which is left
// alone unless the result is ok. Only the header is read; whether the image
// data is all there is the caller's question.
DDSHeaderResult readDDSHeader(std::span<const std::uint8_t> bytes, DDSHeader& header);

} // namespace Plix
