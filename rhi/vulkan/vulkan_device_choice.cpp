/*
 * Pure selection rules used by the device constructor: a physical device by name or type score, a
 * family for each of direct, compute and copy work, the queues to request, and the sharing mode
 * for resources. chooseVulkanQueueFamilies must run before vulkanQueueRequests, which reads its
 * used flags, and both must be given the same family list.
 */
#include "vulkan_device_choice.h"

#include <algorithm>
#include <bit>

namespace Tarvis {

std::uint32_t scoreVulkanDeviceType(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        return 4;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        return 3;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
        return 1;
    default:
        return 0;
    }
}

int chooseVulkanPhysicalDevice(const std::vector<VulkanPhysicalDeviceCandidate>& candidates,
                               const std::string& preferredName) {
    // bestScore starts at 0 and only a strictly higher score replaces the choice, so score-0 types
    // are never picked this way and the first device of the top type wins a tie.
    int chosen = -1;
    std::uint32_t bestScore = 0;
    for (std::size_t i = 0; i < candidates.size(); i++) {
        const VulkanPhysicalDeviceCandidate& candidate = candidates[i];
        // Values past CPU are skipped before the name test, so even a name match cannot take them.
        if (static_cast<std::uint32_t>(candidate.type) > VK_PHYSICAL_DEVICE_TYPE_CPU) continue;
        // A name match returns at once, ignoring any better type seen earlier: for devices
        // discrete "A" and integrated "B" with preferred "B", the result is 1.
        if (candidate.name == preferredName) return static_cast<int>(i);
        const std::uint32_t score = scoreVulkanDeviceType(candidate.type);
        if (score > bestScore) {
            bestScore = score;
            chosen = static_cast<int>(i);
        }
    }
    return chosen;
}

namespace {

std::uint32_t chooseFamily(const std::vector<VkQueueFamilyProperties>& families, VkQueueFlags needed,
                           const std::vector<bool>& used) {
    int best = -1;
    for (std::size_t i = 0; i < families.size(); i++) {
        const VkQueueFamilyProperties& family = families[i];
        if ((family.queueFlags & needed) != needed) continue;
        if (best < 0) {
            best = static_cast<int>(i);
            continue;
        }
        const VkQueueFamilyProperties& current = families[best];
        // Bits counted include every flag the family reports, not just the needed ones.
        const int bits = std::popcount(family.queueFlags);
        const int currentBits = std::popcount(current.queueFlags);
        if (bits < currentBits) {
            best = static_cast<int>(i);
        } else if (bits == currentBits) {
            if (family.queueCount > current.queueCount) {
                best = static_cast<int>(i);
            } else if (!used[i] && used[best]) {
                best = static_cast<int>(i);
            }
        }
    }
    // No qualifying family yields 0.
    return best < 0 ? 0 : static_cast<std::uint32_t>(best);
}

} // namespace

VulkanQueueFamilyChoice chooseVulkanQueueFamilies(const std::vector<VkQueueFamilyProperties>& families) {
    VulkanQueueFamilyChoice choice;
    choice.used.assign(families.size(), false);
    auto take = [&](VkQueueFlags needed) {
        const std::uint32_t index = chooseFamily(families, needed, choice.used);
        // The bound check matters for an empty family list, where chooseFamily returns 0 but used
        // has no slot.
        if (index < choice.used.size()) choice.used[index] = true;
        return index;
    };
    // Example: families 0 = graphics|compute|transfer, 1 = compute|transfer, 2 = transfer give
    // direct 0, compute 1 (2 bits beat 3) and copy 2 (1 bit).
    choice.direct = take(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT);
    choice.compute = take(VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT);
    choice.copy = take(VK_QUEUE_TRANSFER_BIT);
    return choice;
}

std::vector<VulkanQueueRequest> vulkanQueueRequests(const std::vector<VkQueueFamilyProperties>& families,
                                                    const VulkanQueueFamilyChoice& choice) {
    constexpr std::uint32_t kMaxQueuesPerFamily = 4;
    std::vector<VulkanQueueRequest> requests;
    for (std::uint32_t family = 0; family < families.size(); family++) {
        if (!choice.used[family]) continue;
        // A family taken by several choices gets one request; with 16 queues it asks for 4, with 1
        // it asks for 1.
        requests.push_back({family, std::min(families[family].queueCount, kMaxQueuesPerFamily)});
    }
    return requests;
}

VulkanQueueFamilySharing vulkanQueueFamilySharing(const std::uint32_t (&familyIndices)[3]) {
    VulkanQueueFamilySharing sharing;
    for (std::uint32_t family : familyIndices) {
        std::uint32_t* end = sharing.families + sharing.familyCount;
        // Keeps each family once, in first-seen order: {0, 2, 2} gives families {0, 2}, count 2,
        // concurrent; {0, 0, 0} gives count 1, exclusive.
        if (std::find(sharing.families, end, family) == end) sharing.families[sharing.familyCount++] = family;
    }
    sharing.mode = sharing.familyCount > 1 ? VK_SHARING_MODE_CONCURRENT : VK_SHARING_MODE_EXCLUSIVE;
    return sharing;
}

} // namespace Tarvis
