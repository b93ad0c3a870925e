#pragma once
// VulkanCommandQueue: a command queue over one of the device's Vulkan
// queues. Several command queues may share a Vulkan queue; each submits (and
// its swap chains present) under that queue's mutex.

#include <cstdint>
#include <memory>
#include <vector>

#include "rhi/render_command_list.h"
#include "rhi/render_command_queue.h"
#include "vulkan_api.h"
#include "vulkan_queue_family.h"

namespace Tarvis {

struct VulkanDevice;

// The device's family for a list type: direct (and anything unknown) uses
// the graphics family, compute the compute family, copy the copy family.
std::uint32_t vulkanQueueFamilyOf(const VulkanDevice* device, RenderCommandListType type);

// The index of the record with the fewest users, the first among equals;
// 0 for an empty array.
std::uint32_t vulkanLeastUsedQueue(const std::vector<VulkanQueue>& queues);

struct VulkanCommandQueue : RenderCommandQueue {
    VulkanQueue* queue = nullptr; // the device's record; null when the family has no queue
    VulkanDevice* device = nullptr;
    std::uint32_t familyIndex = 0;
    std::uint32_t queueIndex = 0;
    RenderCommandListType type = RenderCommandListType::DIRECT;

    // Made and destroyed by one thread at a time: the device's records of
    // users take no lock.
    VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type);
    ~VulkanCommandQueue() override;
    VulkanCommandQueue(const VulkanCommandQueue&) = delete;
    VulkanCommandQueue& operator=(const VulkanCommandQueue&) = delete;

    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDescription& description) override;
    void executeCommandLists(const RenderCommandList* const* commandLists, std::uint32_t commandListCount,
                             RenderCommandSemaphore* const* waitSemaphores, std::uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore* const* signalSemaphores, std::uint32_t signalSemaphoreCount,
                             RenderCommandFence* signalFence) override;
    void waitForCommandFence(RenderCommandFence* fence) override;
    bool isValid() const override { return queue != nullptr; }
};

} // namespace Tarvis
