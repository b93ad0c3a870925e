/*
 * Builds the format names and, at compile time, the list of formats each format may be viewed as;
 * both tables are indexed by the enumeration value.
 */
#include "rhi/render_format.h"

#include <algorithm>

namespace Tarvis {

static constexpr const char* kRenderFormatNames[] = {
#define RENDER_FORMAT(name, size, vk, dxgi) #name,
#include "rhi/render_format.inc"
#undef RENDER_FORMAT
};
// Stops the build if the names generated from render_format.inc do not match the format count.
static_assert(std::size(kRenderFormatNames) == kRenderFormatCount);

// The name up to and with its first underscore: what a typeless format shares
// with the typed formats of its family ("R32_", "BC1_").
static constexpr std::string_view FamilyPrefix(std::string_view name) {
    const std::size_t underscore = name.find('_');
    return underscore == std::string_view::npos ? name : name.substr(0, underscore + 1);
}

// Each entry lists the format itself first. A typeless format then adds every other format whose
// name has the same family prefix, so its view list holds its typed relatives.
static constexpr auto kViewFormatTable = [] {
    std::array<RenderViewFormats, kRenderFormatCount> table{};
    for (std::uint32_t i = 0; i < kRenderFormatCount; i++) {
        const auto format = static_cast<RenderFormat>(i);
        RenderViewFormats& views = table[i];
        views.formats[views.count++] = format;
        if (!RenderFormatIsTypeless(format)) continue;
        const std::string_view prefix = FamilyPrefix(kRenderFormatNames[i]);
        for (std::uint32_t j = 0; j < kRenderFormatCount; j++) {
            if (j != i && FamilyPrefix(kRenderFormatNames[j]) == prefix) {
                views.formats[views.count++] = static_cast<RenderFormat>(j);
            }
        }
    }
    return table;
}();

const char* RenderFormatName(RenderFormat format) {
    return RenderFormatIsValid(format) ? kRenderFormatNames[static_cast<std::uint32_t>(format)] : "INVALID";
}

bool RenderViewFormats::contains(RenderFormat format) const {
    return std::find(formats, formats + count, format) != formats + count;
}

// A value outside the table is not looked up; it gets a list that holds only itself.
RenderViewFormats RenderFormatViewFormats(RenderFormat format) {
    if (RenderFormatIsValid(format)) return kViewFormatTable[static_cast<std::uint32_t>(format)];
    RenderViewFormats itself;
    itself.formats[0] = format;
    itself.count = 1;
    return itself;
}

} // namespace Tarvis
