#pragma once
// Watches the submissions and pipeline barriers the Vulkan back end makes,
// by standing in for volk's process-wide entry points while it lives, so a
// test can check that a semaphore wait and the first barrier after it form
// one dependency chain. The validation layer at hand does not follow
// semaphores between submissions or to the presentation engine, so this is
// where a broken chain shows. One recorder at a time, on one thread.

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "vulkan_api.h"

namespace vulkan_test {

struct RecordedBarrier {
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    VkPipelineStageFlags srcStages = 0;
    std::vector<VkBuffer> buffers;
    std::vector<VkImage> images;
};

struct RecordedSubmit {
    std::vector<VkPipelineStageFlags> waitStages; // one per wait semaphore
    std::vector<VkCommandBuffer> commandBuffers;
};

class DependencyRecorder {
public:
    DependencyRecorder() {
        current = this;
        realSubmit = vkQueueSubmit;
        realBarrier = vkCmdPipelineBarrier;
        vkQueueSubmit = submit;
        vkCmdPipelineBarrier = barrier;
    }
    ~DependencyRecorder() {
        vkQueueSubmit = realSubmit;
        vkCmdPipelineBarrier = realBarrier;
        current = nullptr;
    }
    DependencyRecorder(const DependencyRecorder&) = delete;
    DependencyRecorder& operator=(const DependencyRecorder&) = delete;

    void clear() {
        submits.clear();
        barriers.clear();
    }

    // The source stages of the first barrier in `commandBuffer` that covers
    // the image or buffer; 0 when there is none.
    template <typename Handle>
    VkPipelineStageFlags firstBarrierSource(VkCommandBuffer commandBuffer, Handle handle) const {
        for (const RecordedBarrier& recorded : barriers) {
            if (recorded.commandBuffer != commandBuffer) continue;
            if constexpr (std::is_same_v<Handle, VkImage>) {
                if (std::find(recorded.images.begin(), recorded.images.end(), handle) != recorded.images.end()) {
                    return recorded.srcStages;
                }
            } else {
                if (std::find(recorded.buffers.begin(), recorded.buffers.end(), handle) != recorded.buffers.end()) {
                    return recorded.srcStages;
                }
            }
        }
        return 0;
    }

    std::vector<RecordedSubmit> submits;
    std::vector<RecordedBarrier> barriers;

private:
    static VKAPI_ATTR VkResult VKAPI_CALL submit(VkQueue queue, std::uint32_t count, const VkSubmitInfo* infos,
                                                 VkFence fence) {
        for (std::uint32_t i = 0; i < count; i++) {
            RecordedSubmit recorded;
            for (std::uint32_t w = 0; w < infos[i].waitSemaphoreCount; w++) {
                recorded.waitStages.push_back(infos[i].pWaitDstStageMask[w]);
            }
            recorded.commandBuffers.assign(infos[i].pCommandBuffers,
                                           infos[i].pCommandBuffers + infos[i].commandBufferCount);
            current->submits.push_back(std::move(recorded));
        }
        return current->realSubmit(queue, count, infos, fence);
    }

    static VKAPI_ATTR void VKAPI_CALL barrier(VkCommandBuffer commandBuffer, VkPipelineStageFlags srcStages,
                                              VkPipelineStageFlags dstStages, VkDependencyFlags flags,
                                              std::uint32_t memoryCount, const VkMemoryBarrier* memoryBarriers,
                                              std::uint32_t bufferCount, const VkBufferMemoryBarrier* bufferBarriers,
                                              std::uint32_t imageCount, const VkImageMemoryBarrier* imageBarriers) {
        RecordedBarrier recorded;
        recorded.commandBuffer = commandBuffer;
        recorded.srcStages = srcStages;
        for (std::uint32_t i = 0; i < bufferCount; i++)
            recorded.buffers.push_back(bufferBarriers[i].buffer);
        for (std::uint32_t i = 0; i < imageCount; i++)
            recorded.images.push_back(imageBarriers[i].image);
        current->barriers.push_back(std::move(recorded));
        current->realBarrier(commandBuffer, srcStages, dstStages, flags, memoryCount, memoryBarriers, bufferCount,
                             bufferBarriers, imageCount, imageBarriers);
    }

    static inline DependencyRecorder* current = nullptr;
    PFN_vkQueueSubmit realSubmit = nullptr;
    PFN_vkCmdPipelineBarrier realBarrier = nullptr;
};

// Whether a semaphore wait at `waitStages` and a later barrier with source
// stages `srcStages` are one execution dependency chain: the barrier's first
// scope must meet the wait's second scope. In a first scope TOP_OF_PIPE is
// no stage at all; in a second scope it, like ALL_COMMANDS, is every stage.
inline bool waitChainsWithBarrier(VkPipelineStageFlags waitStages, VkPipelineStageFlags srcStages) {
    constexpr VkPipelineStageFlags kEvery = ~VkPipelineStageFlags{0};
    if (waitStages & (VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT)) waitStages = kEvery;
    srcStages &= ~VkPipelineStageFlags{VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT};
    if (srcStages & VK_PIPELINE_STAGE_ALL_COMMANDS_BIT) srcStages = kEvery & ~VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    return (waitStages & srcStages) != 0;
}

} // namespace vulkan_test
