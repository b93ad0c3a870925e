/*
 * Builds the texture and buffer description records that back-end tests share, filling the fields
 * these helpers cover so every test sets them the same way.
 */
#pragma once
// Description records that tests of any back end fill the same way.

#include <cstdint>

#include "rhi/render_descriptions.h"

namespace render_test {

// Depth and arraySize are always 1, so the result is a plain 2D texture; mipLevels stays 1 unless
// a test asks for a chain.
inline Tarvis::RenderTextureDescription texture2D(Tarvis::RenderFormat format, std::uint32_t width,
                                                  std::uint32_t height, Tarvis::RenderTextureFlags flags,
                                                  std::uint32_t mipLevels = 1) {
    Tarvis::RenderTextureDescription description;
    description.dimension = Tarvis::RenderTextureDimension::TEXTURE_2D;
    description.width = width;
    description.height = height;
    description.depth = 1;
    description.mipLevels = mipLevels;
    description.arraySize = 1;
    description.format = format;
    description.flags = flags;
    return description;
}

// Sets size, heap and flags; any other field keeps the record's default.
inline Tarvis::RenderBufferDescription bufferOf(std::uint64_t size, Tarvis::RenderHeapType heap,
                                                Tarvis::RenderBufferFlags flags) {
    Tarvis::RenderBufferDescription description;
    description.size = size;
    description.heapType = heap;
    description.flags = flags;
    return description;
}

} // namespace render_test
