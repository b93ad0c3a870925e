#pragma once
// Small readers shared by the replacement file readers (DDS, low-mip cache).

#include <algorithm>
#include <cstdint>
#include <span>

#include "rhi/render_format.h"

namespace Plix {

// The little-endian u32 at `offset`; the caller has checked it lies inside.
inline std::uint32_t readLE32(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    const std::uint8_t* at = bytes.data() + offset;
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Blocks of `block` texels covering `extent`, at least 1.
constexpr std::uint32_t blockCount(std::uint32_t extent, std::uint32_t block) {
    return std::max<std::uint32_t>(1, (extent + block - 1) / block);
}

// 96-bit texels: no placed footprint, whose rows are given in whole texels
// of a 256-byte multiple, can describe their rows.
constexpr bool hasTwelveByteTexels(Tarvis::RenderFormat format) {
    return format >= Tarvis::RenderFormat::R32G32B32_TYPELESS && format <= Tarvis::RenderFormat::R32G32B32_SINT;
}

} // namespace Plix
