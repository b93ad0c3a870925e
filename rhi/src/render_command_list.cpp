/*
 * Small command-list helpers: a viewport count raised to at least one, and the depth layout chosen
 * by a framebuffer's read-only flag.
 */
#include "rhi/render_command_list.h"

#include <algorithm>

namespace Tarvis {

std::uint32_t RenderViewportCountToSet(std::uint32_t count) { return std::max<std::uint32_t>(count, 1u); }

RenderTextureLayout RenderFramebufferDepthLayout(const RenderFramebufferDescription& description) {
    return description.depthAttachmentReadOnly ? RenderTextureLayout::DEPTH_READ : RenderTextureLayout::DEPTH_WRITE;
}

} // namespace Tarvis
