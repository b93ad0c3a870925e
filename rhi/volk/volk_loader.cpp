/*
 * Opens the Vulkan loader through volk once per process, caching volkInitialize's result.
 */
#include "volk_loader.h"

namespace Tarvis {

VkResult openVulkanLoader() {
    static const VkResult result = volkInitialize();
    return result;
}

} // namespace Tarvis
