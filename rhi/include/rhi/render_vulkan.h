#pragma once
// The Vulkan back end's factory. The loader is opened at run time, so a
// machine without Vulkan gets null here instead of failing to start.

#include <memory>

#include "rhi/render_interface.h"

namespace Tarvis {

// Null when the loader, the required instance extensions or the instance
// are missing; the reason has been printed on standard error.
std::unique_ptr<RenderInterface> CreateVulkanInterface();

} // namespace Tarvis
