#pragma once
// Acceleration structures are not built in this back end yet: the creation
// says so and hands out this stand-in, which holds nothing.

#include "rhi/render_objects.h"

namespace Tarvis {

struct VulkanAccelerationStructure : RenderAccelerationStructure {
    bool isValid() const override { return false; }
};

} // namespace Tarvis
