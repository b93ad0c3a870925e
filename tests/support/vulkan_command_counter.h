#pragma once
// Counts every command the Vulkan back end records into any command buffer
// while it lives, by standing in for volk's process-wide vkCmd* entry points
// (and the calls that reset, begin and end a command buffer), so a test can
// prove that a call recorded nothing. One counter at a time, on one thread.

#include <cstdint>
#include <type_traits>

#include "vulkan_api.h"

namespace vulkan_test {

class CommandCounter {
public:
    CommandCounter() {
        current = this;
        forEachEntry([](auto& entry) { entry.install(); });
    }
    ~CommandCounter() {
        forEachEntry([](auto& entry) { entry.remove(); });
        current = nullptr;
    }
    CommandCounter(const CommandCounter&) = delete;
    CommandCounter& operator=(const CommandCounter&) = delete;

    int commands = 0;

private:
    // One stand-in per entry point: counts, then calls the driver's function.
    template <auto* Entry, typename Function = std::remove_pointer_t<decltype(Entry)>> struct Counted;
    template <auto* Entry, typename Result, typename... Args> struct Counted<Entry, Result(VKAPI_PTR*)(Args...)> {
        static inline Result(VKAPI_PTR* real)(Args...) = nullptr;
        static VKAPI_ATTR Result VKAPI_CALL call(Args... args) {
            current->commands++;
            return real(args...);
        }
        void install() {
            real = *Entry;
            *Entry = call;
        }
        void remove() { *Entry = real; }
    };

    template <typename Visit> static void forEachEntry(Visit visit) {
        Counted<&vkResetCommandBuffer> reset;
        Counted<&vkBeginCommandBuffer> begin;
        Counted<&vkEndCommandBuffer> end;
        Counted<&vkCmdBeginRenderPass> beginPass;
        Counted<&vkCmdEndRenderPass> endPass;
        Counted<&vkCmdPipelineBarrier> barrier;
        Counted<&vkCmdDispatch> dispatch;
        Counted<&vkCmdDraw> draw;
        Counted<&vkCmdDrawIndexed> drawIndexed;
        Counted<&vkCmdBindPipeline> bindPipeline;
        Counted<&vkCmdPushConstants> pushConstants;
        Counted<&vkCmdBindDescriptorSets> bindSets;
        Counted<&vkCmdBindIndexBuffer> bindIndexBuffer;
        Counted<&vkCmdBindVertexBuffers> bindVertexBuffers;
        Counted<&vkCmdSetViewport> setViewport;
        Counted<&vkCmdSetScissor> setScissor;
        Counted<&vkCmdSetDepthBias> setDepthBias;
        Counted<&vkCmdClearAttachments> clearAttachments;
        Counted<&vkCmdCopyBuffer> copyBuffer;
        Counted<&vkCmdCopyBufferToImage> copyBufferToImage;
        Counted<&vkCmdCopyImage> copyImage;
        Counted<&vkCmdResolveImage> resolveImage;
        Counted<&vkCmdResetQueryPool> resetQueryPool;
        Counted<&vkCmdWriteTimestamp> writeTimestamp;
        Counted<&vkQueueSubmit> submit;
        Counted<&vkWaitForFences> waitForFences;
        visit(reset), visit(begin), visit(end), visit(beginPass), visit(endPass), visit(barrier), visit(dispatch);
        visit(draw), visit(drawIndexed), visit(bindPipeline), visit(pushConstants), visit(bindSets);
        visit(bindIndexBuffer), visit(bindVertexBuffers), visit(setViewport), visit(setScissor), visit(setDepthBias);
        visit(clearAttachments), visit(copyBuffer), visit(copyBufferToImage), visit(copyImage), visit(resolveImage);
        visit(resetQueryPool), visit(writeTimestamp), visit(submit), visit(waitForFences);
    }

    static inline CommandCounter* current = nullptr;
};

} // namespace vulkan_test
