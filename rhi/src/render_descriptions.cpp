/*
 * Works out how a texture region is laid out in a linear buffer: the padded extents, the bytes per
 * row and per slice, and the total size.
 */
#include "rhi/render_descriptions.h"

namespace Tarvis {

static std::uint32_t RoundUpToBlock(std::uint32_t texels) {
    return static_cast<std::uint32_t>((std::uint64_t(texels) + 3u) / 4u * 4u);
}

// For block-compressed formats the size is counted per 4×4 block. With a size of 8, a row of 10
// texels pads to 12 and takes 3 blocks, or 24 bytes, and 10 rows take 3 block rows. Both pitches
// follow rowWidth, not width.
RenderFootprintLayout RenderFootprintLayoutOf(RenderFormat format, std::uint32_t width, std::uint32_t height,
                                              std::uint32_t depth, std::uint32_t rowWidth) {
    const std::uint64_t size = RenderFormatSize(format);
    RenderFootprintLayout layout;
    if (RenderFormatIsBlockCompressed(format)) {
        layout.width = RoundUpToBlock(width);
        layout.height = RoundUpToBlock(height);
        layout.rowLength = RoundUpToBlock(rowWidth);
        layout.rowPitch = (std::uint64_t(rowWidth) + 3u) / 4u * size;
        layout.slicePitch = (std::uint64_t(height) + 3u) / 4u * layout.rowPitch;
    } else {
        layout.width = width;
        layout.height = height;
        layout.rowLength = rowWidth;
        layout.rowPitch = std::uint64_t(rowWidth) * size;
        layout.slicePitch = std::uint64_t(height) * layout.rowPitch;
    }
    layout.totalBytes = layout.slicePitch * depth;
    return layout;
}

} // namespace Tarvis
