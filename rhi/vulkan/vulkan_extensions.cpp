#include "vulkan_extensions.h"

namespace Tarvis {

// Presentation goes to X11 windows, so the Xlib surface stands where a
// Windows build would name its Win32 one.
const VulkanExtensionSet RequiredInstanceExtensions = {
    "VK_KHR_surface",
    "VK_KHR_xlib_surface",
};

const VulkanExtensionSet OptionalInstanceExtensions = {};

const VulkanExtensionSet RequiredDeviceExtensions = {
    "VK_KHR_swapchain",
};

const VulkanExtensionSet OptionalDeviceExtensions = {
    "VK_EXT_descriptor_indexing",
    "VK_EXT_scalar_block_layout",
    "VK_EXT_robustness2",
    "VK_KHR_buffer_device_address",
    "VK_KHR_sampler_mirror_clamp_to_edge",
    "VK_KHR_acceleration_structure",
    "VK_KHR_ray_tracing_pipeline",
    "VK_KHR_pipeline_library",
    "VK_KHR_deferred_host_operations",
    "VK_EXT_sample_locations",
    "VK_EXT_load_store_op_none",
    "VK_KHR_present_id",
    "VK_KHR_present_wait",
    "VK_GOOGLE_display_timing",
    "VK_KHR_portability_subset",
    // 8-bit index buffers; the device keeps one of the two where both exist.
    "VK_EXT_index_type_uint8",
    "VK_KHR_index_type_uint8",
};

} // namespace Tarvis
