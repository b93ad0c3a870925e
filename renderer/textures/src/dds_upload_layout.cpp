/*
 * Turns a parsed DDSHeader into the plan for copying a plain 2D texture's mips from the file into
 * an upload buffer. For each mip, the plan records where its rows lie in the file and how long
 * each packed row is there, and where its rows go in the buffer and at what pitch. Only single 2D
 * textures are accepted, with a mapped format other than a 12-byte one, extents within
 * kReplacementExtentLimit and a mip count the extents allow. Extents are rounded up to whole 4×4
 * blocks for compressed formats. The file range is checked against fileSize, and the buffer total
 * against kReplacementSizeLimit, before layout is written.
 */
#include "textures/dds_upload_layout.h"

#include <algorithm>

#include "textures/dxgi_format.h"
#include "textures/replacement_limits.h"
#include "file_fields.h"

namespace Plix {
namespace {

// Rounds up to a multiple of alignment, which must be nonzero: alignUp(700, 512) is 1024.
constexpr std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace

DDSLayoutResult ddsUploadLayout(const DDSHeader& header, std::uint64_t fileSize, DDSUploadLayout& layout) {
    if (header.type != DDSTextureType::Texture2D) return DDSLayoutResult::notTexture2D;
    if (header.arraySize != 1) return DDSLayoutResult::badArraySize;
    DDSUploadLayout made;
    made.format = formatFromDXGI(header.dxgiFormat);
    if (made.format == Tarvis::RenderFormat::UNKNOWN) return DDSLayoutResult::unmappedFormat;
    if (hasTwelveByteTexels(made.format)) return DDSLayoutResult::unsupportedFormat;
    if (header.width == 0 || header.height == 0 || header.width > kReplacementExtentLimit ||
        header.height > kReplacementExtentLimit) {
        return DDSLayoutResult::badExtent;
    }
    if (header.mipCount > maximumMipCount(header.width, header.height)) return DDSLayoutResult::badMipCount;

    const bool compressed = Tarvis::RenderFormatIsBlockCompressed(made.format);
    made.blockWidth = compressed ? 4 : 1;
    made.blockHeight = compressed ? 4 : 1;
    made.width = static_cast<std::uint32_t>(alignUp(header.width, made.blockWidth));
    made.height = static_cast<std::uint32_t>(alignUp(header.height, made.blockHeight));
    const std::uint32_t formatSize = Tarvis::RenderFormatSize(made.format);
    made.widenRGB24 = header.widenRGB24 && !compressed && formatSize == 4;
    // The file's bits per texel (or block), and the texture's.
    const std::uint64_t fileBits = made.widenRGB24 ? 24 : std::uint64_t{formatSize} * 8;

    std::uint64_t offset = 0;
    std::uint64_t fileOffset = header.dataOffset;
    made.mips.resize(header.mipCount);
    for (std::uint32_t i = 0; i < header.mipCount; i++) {
        DDSMip& mip = made.mips[i];
        // Each mip starts on a 512-byte boundary of the buffer.
        mip.offset = alignUp(offset, 512);
        const std::uint32_t blocksWide = blockCount(header.width >> i, made.blockWidth);
        // Bits are rounded up to whole bytes: a widened 24-bit row 5 texels wide is (120 + 7) / 8
        // = 15 bytes.
        mip.packedRowSize = static_cast<std::uint32_t>((fileBits * blocksWide + 7) / 8);
        // Buffer rows are padded to 256 bytes: 5 texels of 4 bytes take 20 bytes and get a pitch
        // of 256.
        mip.rowPitch = static_cast<std::uint32_t>(alignUp(std::uint64_t{formatSize} * blocksWide, 256));
        mip.rowCount = blockCount(made.height >> i, made.blockHeight);
        // The texture's mips are those of the rounded extents, which may hold
        // a row more than the file's own; that row stays zero.
        mip.fileRowCount = std::min(mip.rowCount, blockCount(header.height >> i, made.blockHeight));
        mip.fileOffset = fileOffset;
        mip.width = std::max<std::uint32_t>(1, made.width >> i);
        mip.height = std::max<std::uint32_t>(1, made.height >> i);
        // This is the pitch expressed in texels across: a pitch of 256 with 8-byte blocks of 4
        // texels gives 32 * 4 = 128.
        mip.footprintRowWidth = (mip.rowPitch + formatSize - 1) / formatSize * made.blockWidth;
        // The file holds its rows unpadded, so the next mip follows this one's packed rows.
        fileOffset += std::uint64_t{mip.packedRowSize} * blockCount(header.height >> i, made.blockHeight);
        offset = mip.offset + std::uint64_t{mip.rowCount} * mip.rowPitch;
    }
    if (fileOffset > fileSize) return DDSLayoutResult::truncated;
    if (offset > kReplacementSizeLimit) return DDSLayoutResult::tooLarge;
    made.bufferSize = offset;
    layout = std::move(made);
    return DDSLayoutResult::ok;
}

} // namespace Plix
