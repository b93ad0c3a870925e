/*
 * Wraps a Vulkan timestamp query pool and turns its readings from device ticks into nanoseconds
 * using integer fixed point. The constructor sizes `results` only after the pool exists, so an
 * empty vector marks a failed or zero-sized pool and makes queryResults do nothing. queryResults
 * reads every query in one call and rescales the values in place. getResults and getCount then
 * expose that array.
 */
#include "vulkan_query_pool.h"

#include "rhi/render_refusals.h"
#include "vulkan_device.h"

namespace Tarvis {

std::uint64_t vulkanTimestampScale(float timestampPeriod) {
    // Example: a period of 1.5 ns gives 98304, which converts 1000 ticks to 1000 * 98304 >> 16 =
    // 1500 ns.
    return static_cast<std::uint64_t>(static_cast<double>(timestampPeriod) * 65536.0);
}

std::uint64_t vulkanTicksToNanoseconds(std::uint64_t ticks, std::uint64_t scale) {
    // The product is taken in 128 bits so that a large tick count times the scale cannot wrap
    // before the shift.
    const unsigned __int128 product = static_cast<unsigned __int128>(ticks) * scale;
    return static_cast<std::uint64_t>(product >> 16);
}

VulkanQueryPool::VulkanQueryPool(VulkanDevice* device, std::uint32_t queryCount) : device(device) {
    if (queryCount == 0) {
        printRenderUnableToCreate("a query pool", "the query count", "is 0");
        return;
    }
    VkQueryPoolCreateInfo createInfo = vulkanRecord<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
    createInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
    createInfo.queryCount = queryCount;
    const VkResult result = vkCreateQueryPool(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateQueryPool", result);
        return;
    }
    results.assign(queryCount, 0);
}

VulkanQueryPool::~VulkanQueryPool() {
    if (vk != VK_NULL_HANDLE) vkDestroyQueryPool(device->vk, vk, nullptr);
}

void VulkanQueryPool::queryResults() {
    if (results.empty()) return;
    const auto count = static_cast<std::uint32_t>(results.size());
    const VkResult result = vkGetQueryPoolResults(device->vk, vk, 0, count, results.size() * sizeof(std::uint64_t),
                                                  results.data(), sizeof(std::uint64_t), VK_QUERY_RESULT_64_BIT);
    // No VK_QUERY_RESULT_WAIT_BIT is passed, so queries that are not yet available make this
    // VK_NOT_READY; the conversion is then skipped.
    if (result != VK_SUCCESS) {
        printVulkanError("vkGetQueryPoolResults", result);
        return;
    }
    const std::uint64_t scale = vulkanTimestampScale(device->physicalDeviceProperties.limits.timestampPeriod);
    for (std::uint64_t& value : results)
        value = vulkanTicksToNanoseconds(value, scale);
}

const std::uint64_t* VulkanQueryPool::getResults() const { return results.data(); }

std::uint32_t VulkanQueryPool::getCount() const { return static_cast<std::uint32_t>(results.size()); }

} // namespace Tarvis
