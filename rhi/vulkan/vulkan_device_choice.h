#pragma once
// The device's two choices, as pure functions over plain records so that
// layouts no machine here has can be tested: which physical device, and
// which queue family serves direct, compute and copy work.

#include <cstdint>
#include <string>
#include <vector>

#include "vulkan_api.h"

namespace Tarvis {

struct VulkanPhysicalDeviceCandidate {
    std::string name;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
};

// DISCRETE 4, INTEGRATED 3, VIRTUAL 2, CPU 1, anything else 0.
std::uint32_t scoreVulkanDeviceType(VkPhysicalDeviceType type);

// Index of the chosen device, or -1. A device named exactly preferredName
// wins outright; otherwise the first device of the best-scoring type. A type
// above CPU is never taken, a type of score 0 only by name.
int chooseVulkanPhysicalDevice(const std::vector<VulkanPhysicalDeviceCandidate>& candidates,
                               const std::string& preferredName);

struct VulkanQueueFamilyChoice {
    std::uint32_t direct = 0;
    std::uint32_t compute = 0;
    std::uint32_t copy = 0;
    // Per family: true when one of the three choices took it.
    std::vector<bool> used;
};

// Direct needs graphics, compute and transfer; compute needs compute and
// transfer; copy needs transfer. Each choice prefers the most specialised
// family (fewest flag bits), then the one with more queues, then one that an
// earlier choice did not take; 0 when no family qualifies.
VulkanQueueFamilyChoice chooseVulkanQueueFamilies(const std::vector<VkQueueFamilyProperties>& families);

struct VulkanQueueRequest {
    std::uint32_t family = 0;
    std::uint32_t count = 0;
};

// The queues made on the device: for every used family, in family order,
// as many as it has but at most four.
std::vector<VulkanQueueRequest> vulkanQueueRequests(const std::vector<VkQueueFamilyProperties>& families,
                                                    const VulkanQueueFamilyChoice& choice);

// How resources are shared between the queue families the device uses.
// Barriers carry no queue-family ownership transfer, as the render API never
// names the queue that uses a resource next; a resource that queues of
// several families touch is therefore made with concurrent sharing over
// those families, and with exclusive sharing when there is only one.
struct VulkanQueueFamilySharing {
    VkSharingMode mode = VK_SHARING_MODE_EXCLUSIVE;
    std::uint32_t familyCount = 0; // the distinct families, for concurrent sharing
    std::uint32_t families[3] = {};
};
VulkanQueueFamilySharing vulkanQueueFamilySharing(const std::uint32_t (&familyIndices)[3]);

} // namespace Tarvis
