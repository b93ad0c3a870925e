#pragma once
// VulkanInterface: the loader opened at run time, one instance and the list
// of physical devices it sees.

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "rhi/render_interface.h"
#include "vulkan_api.h"

namespace Tarvis {

struct VulkanInterface : RenderInterface {
    VkInstance instance = VK_NULL_HANDLE;
    VkApplicationInfo appInfo{};
    RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames;

    VulkanInterface();
    ~VulkanInterface() override;
    VulkanInterface(const VulkanInterface&) = delete;
    VulkanInterface& operator=(const VulkanInterface&) = delete;

    std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    const std::vector<std::string>& getDeviceNames() const override;
    const RenderInterfaceCapabilities& getCapabilities() const override;

    bool isValid() const override { return instance != VK_NULL_HANDLE; }
};

// The instance's physical devices in enumeration order (empty on failure).
std::vector<VkPhysicalDevice> enumerateVulkanPhysicalDevices(VkInstance instance);

// Required names missing from available and optional names present in it.
struct VulkanExtensionCheck {
    std::vector<std::string> missing;
    std::vector<std::string> enabled; // required plus present optional ones
};

VulkanExtensionCheck checkVulkanExtensions(const std::vector<VkExtensionProperties>& available,
                                           const std::unordered_set<std::string>& required,
                                           const std::unordered_set<std::string>& optional);

} // namespace Tarvis
