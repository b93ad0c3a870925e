#pragma once
// Texel, vertex-attribute and index formats of the render hardware interface,
// with their byte sizes and the Vulkan and DXGI values the back ends hand to
// their APIs. The values are plain integers so that nothing above the back
// ends needs a Vulkan or Direct3D 12 header.
//
// Every function here is a pure, constant-time table read: callable from any
// thread, at compile time as well, and never allocating.

#include <array>
#include <cstdint>
#include <string_view>

namespace Tarvis {

// Numbered in the order of the DXGI formats they correspond to.
enum class RenderFormat : std::uint32_t {
#define RENDER_FORMAT(name, size, vk, dxgi) name,
#include "rhi/render_format.inc"
#undef RENDER_FORMAT
};

struct RenderFormatInfo {
    std::uint32_t size;      // bytes per texel, or per 4x4 block for BC formats
    std::uint32_t vkFormat;  // VkFormat
    std::uint32_t dxgiFormat; // DXGI_FORMAT
};

inline constexpr std::array kRenderFormatTable = {
#define RENDER_FORMAT(name, size, vk, dxgi) RenderFormatInfo{size, vk, dxgi},
#include "rhi/render_format.inc"
#undef RENDER_FORMAT
};

inline constexpr std::uint32_t kRenderFormatCount = kRenderFormatTable.size();

// DXGI_FORMAT_FORCE_UINT: what Direct3D 12 gets for a value past the table.
inline constexpr std::uint32_t kRenderFormatDXGIInvalid = 0xFFFFFFFFu;

constexpr bool RenderFormatIsValid(RenderFormat format) {
    return static_cast<std::uint32_t>(format) < kRenderFormatCount;
}

// Bytes per texel, or per 4x4 block for the BC formats; 1 for UNKNOWN and for
// any value past the table, so size arithmetic on a bad format stays finite.
constexpr std::uint32_t RenderFormatSize(RenderFormat format) {
    if (format == RenderFormat::UNKNOWN || !RenderFormatIsValid(format)) {
        return 1;
    }
    return kRenderFormatTable[static_cast<std::uint32_t>(format)].size;
}

// The VkFormat value; VK_FORMAT_UNDEFINED (0) for any value past the table.
constexpr std::uint32_t RenderFormatVkValue(RenderFormat format) {
    return RenderFormatIsValid(format) ? kRenderFormatTable[static_cast<std::uint32_t>(format)].vkFormat : 0;
}

// The DXGI_FORMAT value; DXGI_FORMAT_FORCE_UINT for any value past the table.
constexpr std::uint32_t RenderFormatDXGIValue(RenderFormat format) {
    return RenderFormatIsValid(format) ? kRenderFormatTable[static_cast<std::uint32_t>(format)].dxgiFormat
                                       : kRenderFormatDXGIInvalid;
}

// BC1_TYPELESS to BC7_UNORM_SRGB: sizes count 4x4 blocks, extents round up to them.
constexpr bool RenderFormatIsBlockCompressed(RenderFormat format) {
    return format >= RenderFormat::BC1_TYPELESS && format <= RenderFormat::BC7_UNORM_SRGB;
}

// Exactly the formats that sample-count queries and depth aspects treat as depth.
constexpr bool RenderFormatIsDepth(RenderFormat format) {
    return format == RenderFormat::D32_FLOAT || format == RenderFormat::D32_FLOAT_S8_UINT ||
           format == RenderFormat::D16_UNORM;
}

// The planes a texture of `format` holds, which every back end names when it
// addresses the texture (barriers, copies, resolves, its resource format):
// depth for the depth formats, stencil besides for D32_FLOAT_S8_UINT, colour
// for every other format. A texture's flags play no part: a depth format
// holds depth whether or not the texture is a depth target.
struct RenderFormatAspects {
    bool color = false;
    bool depth = false;
    bool stencil = false;
    bool operator==(const RenderFormatAspects&) const = default;
};

constexpr RenderFormatAspects RenderFormatAspectsOf(RenderFormat format) {
    if (!RenderFormatIsDepth(format)) return {true, false, false};
    return {false, true, format == RenderFormat::D32_FLOAT_S8_UINT};
}

// The one plane a view that shaders read sees: depth for the depth formats,
// as no view may sample depth and stencil at once; colour otherwise.
constexpr RenderFormatAspects RenderFormatViewAspects(RenderFormat format) {
    RenderFormatAspects aspects = RenderFormatAspectsOf(format);
    aspects.stencil = false;
    return aspects;
}

// The enumerator's name ("R8G8B8A8_UNORM"), for logs and debugging; a static
// string, "INVALID" for any value past the table.
const char* RenderFormatName(RenderFormat format);

// The most formats a view of one texture may choose from (R16_TYPELESS and
// its five typed siblings).
inline constexpr std::uint32_t kRenderMaxViewFormats = 6;

// The formats views of a texture of `format` may take. Only typeless
// formats may be viewed in another format on both APIs, and only as the
// typed formats of their family: the typeless format and every format that
// shares its name up to the first underscore (R32_TYPELESS: R32_FLOAT,
// R32_UINT, R32_SINT; BC1_TYPELESS: BC1_UNORM, BC1_UNORM_SRGB). Depth
// formats are in no family, as Vulkan views them only as themselves. Any
// other format, and any value past the table, gives itself alone.
struct RenderViewFormats {
    RenderFormat formats[kRenderMaxViewFormats] = {};
    std::uint32_t count = 0;

    bool contains(RenderFormat format) const;
};
RenderViewFormats RenderFormatViewFormats(RenderFormat format);

constexpr bool RenderFormatIsTypeless(RenderFormat format) {
    switch (format) {
#define RENDER_FORMAT(name, size, vk, dxgi)                                                                            \
    case RenderFormat::name:                                                                                           \
        return std::string_view(#name).ends_with("_TYPELESS");
#include "rhi/render_format.inc"
#undef RENDER_FORMAT
    }
    return false;
}

} // namespace Tarvis
