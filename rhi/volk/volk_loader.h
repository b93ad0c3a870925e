#pragma once
// The Vulkan loader, opened once for the whole process through volk.

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <volk.h>

namespace Tarvis {

// Opens the loader on the first call and answers the same result to every
// later one. The loader then stays loaded for the life of the process:
// volk's pointers are process-wide, and devices of an earlier interface may
// still call through them. Safe to call from several threads.
VkResult openVulkanLoader();

} // namespace Tarvis
