#pragma once
// The device's Vulkan queues, one array per queue family. Command queues
// share them: each takes the queue of its family with the fewest users and
// submits under that queue's mutex.

#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "vulkan_api.h"

namespace Tarvis {

struct VulkanCommandQueue;

struct VulkanQueue {
    VkQueue vk = VK_NULL_HANDLE;
    // Made by the first command queue that selects this queue and kept until
    // the device goes; held around every submission and present on it.
    std::unique_ptr<std::mutex> mutex;
    std::unordered_set<VulkanCommandQueue*> virtualQueues; // its size is the user count
};

struct VulkanQueueFamily {
    std::vector<VulkanQueue> queues; // empty for a family the device does not use
};

} // namespace Tarvis
