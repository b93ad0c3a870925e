#pragma once
// The extension sets of the instance and the device. Only membership
// matters; the order in which the names reach Vulkan does not.

#include <string>
#include <unordered_set>

namespace Tarvis {

using VulkanExtensionSet = std::unordered_set<std::string>;

extern const VulkanExtensionSet RequiredInstanceExtensions;
extern const VulkanExtensionSet OptionalInstanceExtensions;
extern const VulkanExtensionSet RequiredDeviceExtensions;
extern const VulkanExtensionSet OptionalDeviceExtensions;

} // namespace Tarvis
