/*
 * Routes command lists of one type to a Vulkan queue of the matching device family and submits
 * them there. The constructor picks the family's queue with the fewest registered users and adds
 * itself to that queue's set of users; the destructor removes it. Command queues that land on the
 * same Vulkan queue share its mutex, which the first of them creates. executeCommandLists refuses
 * malformed input, turns the render objects into Vulkan handles in per-thread scratch arrays and
 * makes one vkQueueSubmit under that mutex. waitForCommandFence blocks on a fence and then resets
 * it for its next use.
 */
#include "vulkan_command_queue.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "rhi/render_refusals.h"
#include "vulkan_command_list.h"
#include "vulkan_device.h"
#include "vulkan_swap_chain.h"
#include "vulkan_sync.h"

namespace Tarvis {

// Index 0 of the device's family table serves direct lists and any type not listed below, 1 serves
// compute and 2 serves copy.
std::uint32_t vulkanQueueFamilyOf(const VulkanDevice* device, RenderCommandListType type) {
    switch (type) {
    case RenderCommandListType::COMPUTE:
        return device->queueFamilyIndices[1];
    case RenderCommandListType::COPY:
        return device->queueFamilyIndices[2];
    default:
        return device->queueFamilyIndices[0];
    }
}

namespace {

// What a submission may not carry: a list that is missing, holds nothing or
// is still being recorded, a semaphore or fence that is missing or holds
// nothing, or a count without its array.
RenderRefusal submissionRefusal(const RenderCommandList* const* commandLists, std::uint32_t commandListCount,
                                RenderCommandSemaphore* const* waitSemaphores, std::uint32_t waitSemaphoreCount,
                                RenderCommandSemaphore* const* signalSemaphores, std::uint32_t signalSemaphoreCount,
                                const RenderCommandFence* signalFence) {
    // Arrays are checked before their elements, so the loops below only index arrays that are
    // present; the first refusal found is the one reported.
    if (RenderRefusal refusal = RenderArrayRefusal("the command lists", commandLists, commandListCount)) return refusal;
    if (RenderRefusal refusal = RenderArrayRefusal("the wait semaphores", waitSemaphores, waitSemaphoreCount)) {
        return refusal;
    }
    if (RenderRefusal refusal = RenderArrayRefusal("the signal semaphores", signalSemaphores, signalSemaphoreCount)) {
        return refusal;
    }
    for (std::uint32_t i = 0; i < commandListCount; i++) {
        if (RenderRefusal refusal = RenderObjectRefusal("a command list", commandLists[i])) return refusal;
        // The cast treats every list as a Vulkan command list. A list whose recording has not
        // ended cannot be submitted.
        if (static_cast<const VulkanCommandList*>(commandLists[i])->recording) {
            return {"a command list", "is still recording"};
        }
    }
    for (std::uint32_t i = 0; i < waitSemaphoreCount; i++) {
        if (RenderRefusal refusal = RenderObjectRefusal("a wait semaphore", waitSemaphores[i])) return refusal;
    }
    for (std::uint32_t i = 0; i < signalSemaphoreCount; i++) {
        if (RenderRefusal refusal = RenderObjectRefusal("a signal semaphore", signalSemaphores[i])) return refusal;
    }
    // Only the fence may be null, which means no fence is signalled.
    return RenderOptionalObjectRefusal("the fence", signalFence);
}

} // namespace

std::uint32_t vulkanLeastUsedQueue(const std::vector<VulkanQueue>& queues) {
    std::uint32_t chosen = 0;
    // Starting at 1 with chosen at 0 returns 0 for an empty array, and the strict comparison keeps
    // the earliest of equal counts: user counts {2, 1, 1} give 1.
    for (std::uint32_t i = 1; i < queues.size(); i++) {
        if (queues[i].virtualQueues.size() < queues[chosen].virtualQueues.size()) chosen = i;
    }
    return chosen;
}

VulkanCommandQueue::VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type) : device(device), type(type) {
    familyIndex = vulkanQueueFamilyOf(device, type);
    // On failure, queue stays null. isValid then reports false, the destructor has nothing to
    // unregister and submissions print an error.
    if (familyIndex >= device->queueFamilies.size() || device->queueFamilies[familyIndex].queues.empty()) {
        std::fprintf(stderr, "Queue family %u has no queue to submit to.\n", familyIndex);
        return;
    }
    std::vector<VulkanQueue>& queues = device->queueFamilies[familyIndex].queues;
    queueIndex = vulkanLeastUsedQueue(queues);
    queue = &queues[queueIndex];
    // The mutex lives on the device's record, so every command queue sharing this Vulkan queue
    // locks the same one.
    if (!queue->mutex) queue->mutex = std::make_unique<std::mutex>();
    // Registering raises this queue's user count, which steers the next command queue of the
    // family to another Vulkan queue when one has fewer users.
    queue->virtualQueues.insert(this);
}

VulkanCommandQueue::~VulkanCommandQueue() {
    // Unregistering lowers the count that vulkanLeastUsedQueue compares.
    if (queue != nullptr) queue->virtualQueues.erase(this);
}

std::unique_ptr<RenderCommandList> VulkanCommandQueue::createCommandList() {
    return std::make_unique<VulkanCommandList>(this);
}

std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(const RenderSwapChainDescription& description) {
    return std::make_unique<VulkanSwapChain>(this, description);
}

void VulkanCommandQueue::executeCommandLists(const RenderCommandList* const* commandLists,
                                             std::uint32_t commandListCount,
                                             RenderCommandSemaphore* const* waitSemaphores,
                                             std::uint32_t waitSemaphoreCount,
                                             RenderCommandSemaphore* const* signalSemaphores,
                                             std::uint32_t signalSemaphoreCount, RenderCommandFence* signalFence) {
    if (const RenderRefusal refusal =
            submissionRefusal(commandLists, commandListCount, waitSemaphores, waitSemaphoreCount, signalSemaphores,
                              signalSemaphoreCount, signalFence)) {
        printRenderRefusal("executeCommandLists", refusal.subject, refusal.problem);
        return;
    }
    // These arrays are reused per thread to avoid allocating on every submit. Pointers into them
    // stay valid until this thread's next call, which is enough because vkQueueSubmit reads them
    // before it returns.
    thread_local std::vector<VkSemaphore> waitHandles;
    thread_local std::vector<VkPipelineStageFlags> waitStages;
    thread_local std::vector<VkSemaphore> signalHandles;
    thread_local std::vector<VkCommandBuffer> commandBuffers;
    waitHandles.clear();
    waitStages.clear();
    signalHandles.clear();
    commandBuffers.clear();

    // The waits hold back every stage, not only colour output: the work after
    // a wait may be a copy or a dispatch reading another queue's upload, or
    // the first layout transition of a just-acquired swap-chain image, and
    // neither is ordered by a colour-output wait.
    for (std::uint32_t i = 0; i < waitSemaphoreCount; i++) {
        waitHandles.push_back(static_cast<const VulkanCommandSemaphore*>(waitSemaphores[i])->vk);
        waitStages.push_back(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    }
    for (std::uint32_t i = 0; i < signalSemaphoreCount; i++) {
        signalHandles.push_back(static_cast<const VulkanCommandSemaphore*>(signalSemaphores[i])->vk);
    }
    for (std::uint32_t i = 0; i < commandListCount; i++) {
        commandBuffers.push_back(static_cast<const VulkanCommandList*>(commandLists[i])->vk);
    }

    VkSubmitInfo submitInfo = vulkanRecord<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submitInfo.waitSemaphoreCount = static_cast<std::uint32_t>(waitHandles.size());
    // Empty arrays are passed as null with a zero count.
    submitInfo.pWaitSemaphores = waitHandles.empty() ? nullptr : waitHandles.data();
    submitInfo.pWaitDstStageMask = waitStages.empty() ? nullptr : waitStages.data();
    submitInfo.commandBufferCount = static_cast<std::uint32_t>(commandBuffers.size());
    submitInfo.pCommandBuffers = commandBuffers.empty() ? nullptr : commandBuffers.data();
    submitInfo.signalSemaphoreCount = static_cast<std::uint32_t>(signalHandles.size());
    submitInfo.pSignalSemaphores = signalHandles.empty() ? nullptr : signalHandles.data();
    const VkFence fence =
        signalFence != nullptr ? static_cast<const VulkanCommandFence*>(signalFence)->vk : VK_NULL_HANDLE;

    // This is checked after validation, so a malformed call on a queue without a family still
    // reports its refusal first.
    if (queue == nullptr) {
        printVulkanError("vkQueueSubmit", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    VkResult result;
    {
        // Vulkan requires access to a queue to be externally synchronized, and several command
        // queues and swap chains may use this one from different threads.
        std::lock_guard<std::mutex> lock(*queue->mutex);
        result = vkQueueSubmit(queue->vk, 1, &submitInfo, fence);
    }
    if (result != VK_SUCCESS) printVulkanError("vkQueueSubmit", result);
}

void VulkanCommandQueue::waitForCommandFence(RenderCommandFence* fence) {
    if (const RenderRefusal refusal = RenderObjectRefusal("the fence", fence)) {
        printRenderRefusal("waitForCommandFence", refusal.subject, refusal.problem);
        return;
    }
    const VkFence handle = static_cast<VulkanCommandFence*>(fence)->vk;
    // The maximum timeout waits with no limit. On failure the fence is left unreset.
    const VkResult result = vkWaitForFences(device->vk, 1, &handle, VK_TRUE, std::numeric_limits<std::uint64_t>::max());
    if (result != VK_SUCCESS) {
        printVulkanError("vkWaitForFences", result);
        return;
    }
    // Resetting returns the fence to unsignalled so it can be passed as signalFence to a later
    // submit; a second wait before that submit would block forever.
    vkResetFences(device->vk, 1, &handle);
}

} // namespace Tarvis
