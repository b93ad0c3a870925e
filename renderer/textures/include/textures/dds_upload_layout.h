#pragma once
// Where each mip of a DDS file goes in the upload buffer it is copied from:
// mips at 512-byte boundaries, rows 256 bytes apart, as copies from placed
// footprints need. The layout is also where a file is refused that the
// renderer cannot upload or that would make it read past the file's end or
// allocate without bound.

#include <cstdint>
#include <vector>

#include "rhi/render_format.h"
#include "textures/dds_header.h"

namespace Plix {

struct DDSMip {
    std::uint64_t offset = 0;        // in the upload buffer, a multiple of 512
    std::uint32_t packedRowSize = 0; // bytes of one row of texels (or of blocks) in the file
    std::uint32_t rowPitch = 0;      // the texture's bytes of that row, rounded up to 256
    std::uint32_t rowCount = 0;      // rows (of texels or blocks) of the texture's mip
    std::uint64_t fileOffset = 0;    // where the mip's data starts in the file
    std::uint32_t fileRowCount = 0;  // rows the file holds of it; at most rowCount
    std::uint32_t width = 0;         // the texture's mip extents, in texels
    std::uint32_t height = 0;
    std::uint32_t footprintRowWidth = 0; // rowPitch in texels, as the copy's footprint gives it
};

struct DDSUploadLayout {
    Tarvis::RenderFormat format = Tarvis::RenderFormat::UNKNOWN;
    // The file's extents rounded up to whole blocks: the texture's extents.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t blockWidth = 1;
    std::uint32_t blockHeight = 1;
    // 3-byte texels in the file, each copied to 4 bytes with an opaque alpha
    // (DDSHeader::widenRGB24).
    bool widenRGB24 = false;
    std::vector<DDSMip> mips;
    std::uint64_t bufferSize = 0; // the end of the last mip
};

enum class DDSLayoutResult : std::uint8_t {
    ok,
    notTexture2D,      // 1-D, volume or cube-map files
    badArraySize,      // an array size other than 1
    unmappedFormat,    // a DXGI format with no render format
    unsupportedFormat, // 96-bit texels, whose rows no placed footprint can describe
    badExtent,         // width or height 0 or above the extent limit
    badMipCount,       // more mips than the extents have
    truncated,         // the mips reach past the file's end
    tooLarge,          // the upload buffer would exceed the size limit
};

// Lays out the file described by `header`, `fileSize` bytes long, into
// `layout`, which is left alone unless the result is ok.
DDSLayoutResult ddsUploadLayout(const DDSHeader& header, std::uint64_t fileSize, DDSUploadLayout& layout);

} // namespace Plix
