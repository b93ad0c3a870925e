#pragma once
// The Direct3D 12 back end's factory. Direct3D 12 runs here through vkd3d
// on the Vulkan driver; a machine without one gets null instead of failing
// to start.

#include <memory>

#include "rhi/render_interface.h"

namespace Tarvis {

// Null when no DXGI factory could be brought up (the Vulkan loader or
// vkd3d's instance is missing); the reason has been printed on standard
// error. The interface lists the adapters it found, in enumeration order.
std::unique_ptr<RenderInterface> CreateD3D12Interface();

} // namespace Tarvis
