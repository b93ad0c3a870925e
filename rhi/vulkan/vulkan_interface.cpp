/*
 * Opens the Vulkan loader, creates one instance with every required and each present optional
 * instance extension, then records the names of the physical devices the instance sees. The
 * constructor stops at the first failure and leaves instance null, so isValid is false and
 * CreateVulkanInterface returns null. createDevice hands this interface to VulkanDevice and
 * likewise returns null for a device that is not valid.
 */
#include "vulkan_interface.h"

#include <cstring>

#include "rhi/render_vulkan.h"
#include "vulkan_device.h"
#include "vulkan_extensions.h"
#include "volk_loader.h"

namespace Tarvis {

namespace {

std::vector<VkExtensionProperties> instanceExtensions() {
    std::uint32_t count = 0;
    // On failure the list is empty, so every required extension is then reported missing.
    if (vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) != VK_SUCCESS) return {};
    std::vector<VkExtensionProperties> extensions(count);
    if (vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data()) != VK_SUCCESS) return {};
    // The second call sets count to the number actually written.
    extensions.resize(count);
    return extensions;
}

} // namespace

VulkanExtensionCheck checkVulkanExtensions(const std::vector<VkExtensionProperties>& available,
                                           const std::unordered_set<std::string>& required,
                                           const std::unordered_set<std::string>& optional) {
    std::unordered_set<std::string> present;
    // A set of names, so an extension listed twice counts once.
    for (const VkExtensionProperties& extension : available)
        present.insert(extension.extensionName);
    VulkanExtensionCheck check;
    // This follows the set's own order, so the order of names in enabled is unspecified.
    for (const std::string& name : required) {
        if (present.contains(name)) {
            check.enabled.push_back(name);
        } else {
            check.missing.push_back(name);
        }
    }
    for (const std::string& name : optional) {
        if (present.contains(name)) check.enabled.push_back(name);
    }
    return check;
}

std::vector<VkPhysicalDevice> enumerateVulkanPhysicalDevices(VkInstance instance) {
    std::uint32_t count = 0;
    if (vkEnumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS) return {};
    std::vector<VkPhysicalDevice> devices(count);
    // VK_INCOMPLETE only if a device appeared in between; the first ones do.
    const VkResult result = vkEnumeratePhysicalDevices(instance, &count, devices.data());
    // On VK_INCOMPLETE, count holds the devices actually written and the list is trimmed to them.
    if (result != VK_SUCCESS && result != VK_INCOMPLETE) return {};
    devices.resize(count);
    return devices;
}

VulkanInterface::VulkanInterface() {
    const VkResult loaderResult = openVulkanLoader();
    if (loaderResult != VK_SUCCESS) {
        printVulkanError("volkInitialize", loaderResult);
        return;
    }

    appInfo.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    appInfo.pApplicationName = "Tarvis";
    appInfo.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
    appInfo.pEngineName = "Tarvis";
    appInfo.engineVersion = VK_MAKE_VERSION(1, 0, 0);
    appInfo.apiVersion = VK_API_VERSION_1_2;

    const VulkanExtensionCheck check =
        checkVulkanExtensions(instanceExtensions(), RequiredInstanceExtensions, OptionalInstanceExtensions);
    if (!check.missing.empty()) {
        for (const std::string& name : check.missing) {
            std::fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
        }
        std::fprintf(stderr, "Unable to create instance. Required extensions are missing.\n");
        // Unlike createDevice on the interface, which drops a device that failed, each slot here
        // returns the object even when its constructor failed. make_unique never yields null, so a
        // failure is never reported as a null pointer.
        return;
    }

    std::vector<const char*> names;
    // These pointers point into check.enabled, which outlives the vkCreateInstance call below.
    for (const std::string& name : check.enabled)
        names.push_back(name.c_str());
    VkInstanceCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    createInfo.pApplicationInfo = &appInfo;
    createInfo.enabledExtensionCount = static_cast<std::uint32_t>(names.size());
    createInfo.ppEnabledExtensionNames = names.data();
    const VkResult result = vkCreateInstance(&createInfo, nullptr, &instance);
    if (result != VK_SUCCESS) {
        instance = VK_NULL_HANDLE;
        printVulkanError("vkCreateInstance", result);
        return;
    }

    // The instance-level functions are loaded here, and must be before the enumeration below.
    volkLoadInstance(instance);
    capabilities.shaderFormat = RenderShaderFormat::SPIRV;

    for (VkPhysicalDevice physicalDevice : enumerateVulkanPhysicalDevices(instance)) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(physicalDevice, &properties);
        // Only the standard device types from OTHER through CPU are named; any larger value is
        // skipped.
        if (static_cast<std::uint32_t>(properties.deviceType) <= VK_PHYSICAL_DEVICE_TYPE_CPU) {
            deviceNames.emplace_back(properties.deviceName);
        }
    }
}

VulkanInterface::~VulkanInterface() {
    if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
}

std::unique_ptr<RenderDevice> VulkanInterface::createDevice(const std::string& preferredDeviceName) {
    auto device = std::make_unique<VulkanDevice>(this, preferredDeviceName);
    if (!device->isValid()) return nullptr;
    return device;
}

const std::vector<std::string>& VulkanInterface::getDeviceNames() const { return deviceNames; }

const RenderInterfaceCapabilities& VulkanInterface::getCapabilities() const { return capabilities; }

std::unique_ptr<RenderInterface> CreateVulkanInterface() {
    auto renderInterface = std::make_unique<VulkanInterface>();
    if (!renderInterface->isValid()) return nullptr;
    return renderInterface;
}

} // namespace Tarvis
