#pragma once
// VulkanQueryPool: timestamp queries read back as nanoseconds.

#include <cstdint>
#include <vector>

#include "rhi/render_objects.h"
#include "vulkan_api.h"

namespace Tarvis {

struct VulkanDevice;

// The device's tick length in nanoseconds as a 48.16 fixed-point factor
// (truncated), so that conversion stays in integers.
std::uint64_t vulkanTimestampScale(float timestampPeriod);
// Ticks to nanoseconds with a factor of vulkanTimestampScale: the product
// is taken in 128 bits and the low 64 bits of it shifted right by 16 kept.
std::uint64_t vulkanTicksToNanoseconds(std::uint64_t ticks, std::uint64_t scale);

struct VulkanQueryPool : RenderQueryPool {
    VulkanDevice* device = nullptr;
    std::vector<std::uint64_t> results; // one per query; empty when creation failed
    VkQueryPool vk = VK_NULL_HANDLE;

    VulkanQueryPool(VulkanDevice* device, std::uint32_t queryCount);
    ~VulkanQueryPool() override;
    VulkanQueryPool(const VulkanQueryPool&) = delete;
    VulkanQueryPool& operator=(const VulkanQueryPool&) = delete;

    void queryResults() override;
    const std::uint64_t* getResults() const override;
    std::uint32_t getCount() const override;
    bool isValid() const override { return vk != VK_NULL_HANDLE; }
};

} // namespace Tarvis
