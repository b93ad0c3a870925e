#include "rhi/render_format.h"

namespace Tarvis {

static constexpr const char* kRenderFormatNames[] = {
#define RENDER_FORMAT(name, size, vk, dxgi) #name,
#include "rhi/render_format.inc"
#undef RENDER_FORMAT
};
static_assert(std::size(kRenderFormatNames) == kRenderFormatCount);

const char* RenderFormatName(RenderFormat format) {
    return RenderFormatIsValid(format) ? kRenderFormatNames[static_cast<std::uint32_t>(format)] : "INVALID";
}

} // namespace Tarvis
