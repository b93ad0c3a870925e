// The Vulkan back end's memory allocator on lavapipe under the validation
// layer: placement in shared blocks, memory of a resource's own, mapping,
// pool limits, many threads at once, and non-coherent memory. Lavapipe has
// one memory type with every property flag, so these tests are about the
// allocator's bookkeeping rather than the choice of type; its memory is made
// to look non-coherent through the allocator's seam, and its flushes and
// invalidations are read from its calls to the driver.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rhi/render_vulkan.h"
#include "vulkan_device.h"
#include "vulkan_interface.h"
#include "vulkan_queue_family.h"
#include "vulkan_memory_allocator.h"
#include "vulkan_device_fixture.h"

namespace {

using namespace Tarvis;

constexpr VkDeviceSize KiB = 1024;
constexpr VkDeviceSize MiB = 1024 * KiB;

VkBufferCreateInfo bufferInfo(VkDeviceSize size) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage =
        VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    return info;
}

VkImageCreateInfo imageInfo(std::uint32_t width, std::uint32_t height) {
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    return info;
}

VulkanAllocationCreateInfo deviceLocal() {
    VulkanAllocationCreateInfo info;
    info.usage = VulkanMemoryUsage::AUTO;
    info.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    return info;
}

VulkanAllocationCreateInfo readback() {
    VulkanAllocationCreateInfo info;
    info.usage = VulkanMemoryUsage::AUTO;
    info.flags = VULKAN_ALLOCATION_CREATE_HOST_ACCESS_RANDOM;
    return info;
}

VulkanAllocationCreateInfo upload() {
    VulkanAllocationCreateInfo info;
    info.usage = VulkanMemoryUsage::AUTO;
    info.flags = VULKAN_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE;
    return info;
}

// A buffer and its allocation, destroyed through the allocator.
struct TestBuffer {
    VulkanMemoryAllocator* allocator = nullptr;
    VkBuffer buffer = VK_NULL_HANDLE;
    VulkanAllocation* allocation = nullptr;
    VulkanAllocationInfo info;

    TestBuffer() = default;
    TestBuffer(const TestBuffer&) = delete;
    TestBuffer& operator=(const TestBuffer&) = delete;
    ~TestBuffer() { destroy(); }

    void destroy() {
        if (allocator != nullptr) allocator->destroyBuffer(buffer, allocation);
        buffer = VK_NULL_HANDLE;
        allocation = nullptr;
    }

    VkResult create(VulkanMemoryAllocator* owner, VkDeviceSize size, const VulkanAllocationCreateInfo& request,
                    VkDeviceSize minAlignment = 0) {
        allocator = owner;
        return allocator->createBufferWithAlignment(bufferInfo(size), request, minAlignment, &buffer, &allocation,
                                                    &info);
    }
};

class vulkan_alloc_device : public vulkan_test::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        if (HasFatalFailure()) return;
        allocator = vulkanDevice->allocator.get();
        ASSERT_NE(allocator, nullptr);
    }

    // What the device's destruction prints: the allocator reports the
    // allocations still alive there.
    std::string destroyDevice() {
        ::testing::internal::CaptureStderr();
        device.reset();
        return ::testing::internal::GetCapturedStderr();
    }

    VkMemoryRequirements bufferRequirements(VkBuffer buffer) const {
        VkMemoryRequirements requirements{};
        vkGetBufferMemoryRequirements(vulkanDevice->vk, buffer, &requirements);
        return requirements;
    }

    std::uint32_t deviceLocalType() const {
        std::uint32_t type = ~0u;
        VulkanAllocationCreateInfo request;
        request.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        EXPECT_EQ(allocator->findMemoryTypeIndex(~0u, request, &type), VK_SUCCESS);
        return type;
    }

    VulkanMemoryAllocator* allocator = nullptr;
};

TEST_F(vulkan_alloc_device, buffers_share_a_block_at_distinct_aligned_offsets) {
    TestBuffer first, second, third;
    ASSERT_EQ(first.create(allocator, 1000, deviceLocal()), VK_SUCCESS);
    ASSERT_EQ(second.create(allocator, 1000, deviceLocal()), VK_SUCCESS);
    ASSERT_EQ(third.create(allocator, 1000, deviceLocal(), 4096), VK_SUCCESS);

    EXPECT_EQ(second.info.deviceMemory, first.info.deviceMemory);
    EXPECT_EQ(third.info.deviceMemory, first.info.deviceMemory);
    std::vector<std::pair<VkDeviceSize, VkDeviceSize>> ranges;
    for (const TestBuffer* buffer : {&first, &second, &third}) {
        const VkMemoryRequirements requirements = bufferRequirements(buffer->buffer);
        EXPECT_EQ(buffer->info.offset % requirements.alignment, 0u);
        EXPECT_GE(buffer->info.size, requirements.size);
        ranges.emplace_back(buffer->info.offset, buffer->info.offset + requirements.size);
    }
    EXPECT_EQ(third.info.offset % 4096, 0u);
    std::sort(ranges.begin(), ranges.end());
    EXPECT_LE(ranges[0].second, ranges[1].first);
    EXPECT_LE(ranges[1].second, ranges[2].first);
}

TEST_F(vulkan_alloc_device, dedicated_requests_get_memory_of_their_own) {
    TestBuffer shared;
    ASSERT_EQ(shared.create(allocator, 4096, deviceLocal()), VK_SUCCESS);

    VulkanPoolCreateInfo poolInfo;
    poolInfo.memoryTypeIndex = deviceLocalType();
    poolInfo.blockSize = 1 * MiB;
    poolInfo.minBlockCount = 1;
    VulkanMemoryPool* pool = nullptr;
    ASSERT_EQ(allocator->createPool(poolInfo, &pool), VK_SUCCESS);
    VulkanAllocationCreateInfo inPool = deviceLocal();
    inPool.pool = pool;
    TestBuffer pooled;
    ASSERT_EQ(pooled.create(allocator, 4096, inPool), VK_SUCCESS);

    VulkanAllocationCreateInfo asked = deviceLocal();
    asked.flags = VULKAN_ALLOCATION_CREATE_DEDICATED_MEMORY;
    VulkanAllocationCreateInfo askedInPool = asked;
    askedInPool.pool = pool;
    struct Case {
        const char* name;
        VkDeviceSize size;
        VulkanAllocationCreateInfo request;
    };
    // Lavapipe's heap is the machine's memory, above 1 GiB, so its blocks are
    // 64 MiB and 48 MiB is more than half of one.
    const Case cases[] = {
        {"asked for", 4096, asked},
        {"asked for inside a pool", 4096, askedInPool},
        {"larger than half a block", 48 * MiB, deviceLocal()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBuffer own;
        ASSERT_EQ(own.create(allocator, c.size, c.request), VK_SUCCESS);
        EXPECT_EQ(own.info.offset, 0u);
        EXPECT_NE(own.info.deviceMemory, shared.info.deviceMemory);
        EXPECT_NE(own.info.deviceMemory, pooled.info.deviceMemory);
        EXPECT_EQ(own.info.memoryType, pooled.info.memoryType);
    }
    pooled.destroy();
    allocator->destroyPool(pool);
}

TEST_F(vulkan_alloc_device, mapping_is_counted_and_keeps_contents) {
    VulkanAllocationCreateInfo dedicated = readback();
    dedicated.flags |= VULKAN_ALLOCATION_CREATE_DEDICATED_MEMORY;
    struct Case {
        const char* name;
        VulkanAllocationCreateInfo request;
    };
    const Case cases[] = {{"in a block", readback()}, {"memory of its own", dedicated}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A neighbour in the same block, so the block's mapping outlives the
        // buffer's own and offsets are added to one base.
        TestBuffer neighbour, buffer;
        ASSERT_EQ(neighbour.create(allocator, 4096, readback()), VK_SUCCESS);
        ASSERT_EQ(buffer.create(allocator, 4096, c.request), VK_SUCCESS);
        void* neighbourData = nullptr;
        ASSERT_EQ(allocator->mapMemory(neighbour.allocation, &neighbourData), VK_SUCCESS);

        void* first = nullptr;
        void* second = nullptr;
        ASSERT_EQ(allocator->mapMemory(buffer.allocation, &first), VK_SUCCESS);
        ASSERT_EQ(allocator->mapMemory(buffer.allocation, &second), VK_SUCCESS);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first, second);
        if (buffer.info.deviceMemory == neighbour.info.deviceMemory) {
            EXPECT_EQ(static_cast<std::byte*>(first) - static_cast<std::byte*>(neighbourData),
                      static_cast<std::ptrdiff_t>(buffer.info.offset - neighbour.info.offset));
        }
        std::vector<std::uint8_t> pattern(4096);
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            pattern[i] = static_cast<std::uint8_t>(i * 7 + 3);
        }
        std::memcpy(first, pattern.data(), pattern.size());

        VulkanAllocationInfo info;
        allocator->getAllocationInfo(buffer.allocation, &info);
        EXPECT_EQ(info.mappedData, first);
        allocator->unmapMemory(buffer.allocation);
        allocator->getAllocationInfo(buffer.allocation, &info);
        EXPECT_EQ(info.mappedData, first) << "one map is left";
        allocator->unmapMemory(buffer.allocation);
        allocator->getAllocationInfo(buffer.allocation, &info);
        EXPECT_EQ(info.mappedData, nullptr);

        void* again = nullptr;
        ASSERT_EQ(allocator->mapMemory(buffer.allocation, &again), VK_SUCCESS);
        EXPECT_EQ(std::memcmp(again, pattern.data(), pattern.size()), 0);
        allocator->unmapMemory(buffer.allocation);
        allocator->unmapMemory(neighbour.allocation);
    }
}

TEST_F(vulkan_alloc_device, pool_with_one_block_refuses_what_does_not_fit) {
    VulkanPoolCreateInfo poolInfo;
    poolInfo.memoryTypeIndex = deviceLocalType();
    poolInfo.blockSize = 1 * MiB;
    poolInfo.maxBlockCount = 1;
    VulkanMemoryPool* pool = nullptr;
    ASSERT_EQ(allocator->createPool(poolInfo, &pool), VK_SUCCESS);
    VulkanAllocationCreateInfo request = deviceLocal();
    request.pool = pool;

    {
        TestBuffer large;
        ASSERT_EQ(large.create(allocator, 768 * KiB, request), VK_SUCCESS);
        TestBuffer refused;
        EXPECT_EQ(refused.create(allocator, 512 * KiB, request), VK_ERROR_OUT_OF_DEVICE_MEMORY);
        EXPECT_EQ(refused.buffer, VK_NULL_HANDLE);
        EXPECT_EQ(refused.allocation, nullptr);
        TestBuffer fits;
        ASSERT_EQ(fits.create(allocator, 128 * KiB, request), VK_SUCCESS);
        EXPECT_EQ(fits.info.deviceMemory, large.info.deviceMemory);
        TestBuffer tooLarge;
        EXPECT_EQ(tooLarge.create(allocator, 2 * MiB, request), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    }
    // With the first ones gone the space is there again.
    TestBuffer later;
    EXPECT_EQ(later.create(allocator, 512 * KiB, request), VK_SUCCESS);
    later.destroy();
    allocator->destroyPool(pool);

    VulkanPoolCreateInfo noSuchType;
    noSuchType.memoryTypeIndex = allocator->getMemoryProperties().memoryTypeCount;
    EXPECT_EQ(allocator->createPool(noSuchType, &pool), VK_ERROR_FEATURE_NOT_PRESENT);
    EXPECT_EQ(pool, nullptr);
}

TEST_F(vulkan_alloc_device, empty_blocks_are_given_back_but_one) {
    struct Case {
        std::uint32_t minBlockCount;
        std::uint32_t blocksAfterCreation;
        std::uint32_t blocksWhenEmptyAgain;
    };
    // Three allocations of 768 KiB need three blocks of 1 MiB.
    const Case cases[] = {{0, 0, 1}, {2, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minBlockCount);
        const std::uint32_t before = allocator->getStatistics().deviceMemoryCount;
        const auto blocks = [&] { return allocator->getStatistics().deviceMemoryCount - before; };
        VulkanPoolCreateInfo poolInfo;
        poolInfo.memoryTypeIndex = deviceLocalType();
        poolInfo.blockSize = 1 * MiB;
        poolInfo.minBlockCount = c.minBlockCount;
        VulkanMemoryPool* pool = nullptr;
        ASSERT_EQ(allocator->createPool(poolInfo, &pool), VK_SUCCESS);
        EXPECT_EQ(blocks(), c.blocksAfterCreation);
        VulkanAllocationCreateInfo request = deviceLocal();
        request.pool = pool;
        {
            TestBuffer buffers[3];
            for (TestBuffer& buffer : buffers) {
                ASSERT_EQ(buffer.create(allocator, 768 * KiB, request), VK_SUCCESS);
            }
            EXPECT_EQ(blocks(), 3u);
        }
        EXPECT_EQ(blocks(), c.blocksWhenEmptyAgain);
        allocator->destroyPool(pool);
        EXPECT_EQ(blocks(), 0u);
    }
}

TEST_F(vulkan_alloc_device, leaked_allocations_are_reported_once) {
    VulkanPoolCreateInfo poolInfo;
    poolInfo.memoryTypeIndex = deviceLocalType();
    poolInfo.blockSize = 1 * MiB;
    VulkanMemoryPool* pool = nullptr;
    ASSERT_EQ(allocator->createPool(poolInfo, &pool), VK_SUCCESS);
    VulkanAllocationCreateInfo inPool = deviceLocal();
    inPool.pool = pool;
    // The buffers go, their allocations are forgotten.
    for (const VulkanAllocationCreateInfo& request : {inPool, inPool, deviceLocal()}) {
        VkBuffer buffer = VK_NULL_HANDLE;
        VulkanAllocation* allocation = nullptr;
        ASSERT_EQ(allocator->createBuffer(bufferInfo(4096), request, &buffer, &allocation, nullptr), VK_SUCCESS);
        vkDestroyBuffer(vulkanDevice->vk, buffer, nullptr);
    }
    ::testing::internal::CaptureStderr();
    allocator->destroyPool(pool);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Vulkan memory pool destroyed with 2 allocations still alive.\n");
    EXPECT_EQ(destroyDevice(), "Vulkan memory allocator destroyed with 1 allocations still alive.\n");
}

// Upload and pipeline threads create resources at the same time: eight
// threads each keep a few buffers and images alive, map some, and destroy
// them out of order. Validation stays clean and nothing is left behind.
TEST_F(vulkan_alloc_device, many_threads_create_and_destroy_at_once) {
    constexpr int kThreads = 8;
    constexpr int kIterations = 200;
    const VulkanMemoryStatistics before = allocator->getStatistics();
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &failures] {
            struct Live {
                VkBuffer buffer = VK_NULL_HANDLE;
                VkImage image = VK_NULL_HANDLE;
                VulkanAllocation* allocation = nullptr;
            };
            std::deque<Live> live;
            for (int i = 0; i < kIterations; ++i) {
                const std::uint32_t step = static_cast<std::uint32_t>(t * 7919 + i * 104729);
                Live made;
                VkResult result;
                if (i % 2 == 0) {
                    const VkDeviceSize size = 256 + (step % 97) * 1024;
                    const VulkanAllocationCreateInfo request = i % 4 == 0 ? readback() : deviceLocal();
                    result =
                        allocator->createBuffer(bufferInfo(size), request, &made.buffer, &made.allocation, nullptr);
                    void* data = nullptr;
                    if (result == VK_SUCCESS && i % 4 == 0 &&
                        allocator->mapMemory(made.allocation, &data) == VK_SUCCESS) {
                        std::memset(data, t, size);
                        allocator->unmapMemory(made.allocation);
                    }
                } else {
                    const std::uint32_t width = 16 + step % 241;
                    const std::uint32_t height = 16 + (step / 241) % 113;
                    result = allocator->createImage(imageInfo(width, height), deviceLocal(), &made.image,
                                                    &made.allocation, nullptr);
                }
                if (result != VK_SUCCESS) {
                    ++failures[t];
                    continue;
                }
                live.push_back(made);
                if (live.size() > 6) {
                    // Not always the oldest, so blocks get holes.
                    const std::size_t victim = step % live.size();
                    const Live gone = live[victim];
                    live.erase(live.begin() + static_cast<std::ptrdiff_t>(victim));
                    if (gone.buffer != VK_NULL_HANDLE) {
                        allocator->destroyBuffer(gone.buffer, gone.allocation);
                    } else {
                        allocator->destroyImage(gone.image, gone.allocation);
                    }
                }
            }
            for (const Live& gone : live) {
                if (gone.buffer != VK_NULL_HANDLE) {
                    allocator->destroyBuffer(gone.buffer, gone.allocation);
                } else {
                    allocator->destroyImage(gone.image, gone.allocation);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    }
    const VulkanMemoryStatistics after = allocator->getStatistics();
    EXPECT_EQ(after.allocationCount, before.allocationCount);
    // At most the one empty block each memory type may keep.
    EXPECT_LE(after.deviceMemoryCount, before.deviceMemoryCount + allocator->getMemoryProperties().memoryTypeCount);
    EXPECT_EQ(destroyDevice(), "");
}

// Threads that allocate at the same time get lists (and so blocks) of their
// own, also after other threads have come and gone: a list is handed on when
// its thread ends. Each thread here makes its buffer only after the one
// before it did, so the choice does not depend on how they are scheduled.
TEST_F(vulkan_alloc_device, threads_alive_together_allocate_from_blocks_of_their_own) {
    VkBuffer mainBuffer = VK_NULL_HANDLE;
    VulkanAllocation* mainAllocation = nullptr;
    VulkanAllocationInfo mainInfo{};
    ASSERT_EQ(allocator->createBuffer(bufferInfo(4 * KiB), deviceLocal(), &mainBuffer, &mainAllocation, &mainInfo),
              VK_SUCCESS);
    const auto makeAndKeep = [this](VkBuffer* buffer, VulkanAllocation** allocation, VkDeviceMemory* memory) {
        VulkanAllocationInfo info{};
        if (allocator->createBuffer(bufferInfo(4 * KiB), deviceLocal(), buffer, allocation, &info) == VK_SUCCESS) {
            *memory = info.deviceMemory;
        }
    };
    // Threads that allocated once and ended.
    for (int t = 0; t < 7; ++t) {
        std::thread([&] {
            VkBuffer buffer = VK_NULL_HANDLE;
            VulkanAllocation* allocation = nullptr;
            VkDeviceMemory memory = VK_NULL_HANDLE;
            makeAndKeep(&buffer, &allocation, &memory);
            allocator->destroyBuffer(buffer, allocation);
        }).join();
    }
    // Seven threads alive at once with this one.
    constexpr int kThreads = 7;
    std::vector<VkBuffer> buffers(kThreads, VK_NULL_HANDLE);
    std::vector<VulkanAllocation*> allocations(kThreads, nullptr);
    std::vector<VkDeviceMemory> memories(kThreads, VK_NULL_HANDLE);
    std::mutex mutex;
    std::condition_variable changed;
    int made = 0;
    bool release = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return made == t; });
            makeAndKeep(&buffers[t], &allocations[t], &memories[t]);
            ++made;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
    }
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return made == kThreads; });
        release = true;
        changed.notify_all();
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<VkDeviceMemory> all = memories;
    all.push_back(mainInfo.deviceMemory);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "two threads shared a block";
    EXPECT_EQ(std::count(all.begin(), all.end(), VK_NULL_HANDLE), 0);
    for (int t = 0; t < kThreads; ++t) {
        allocator->destroyBuffer(buffers[t], allocations[t]);
    }
    allocator->destroyBuffer(mainBuffer, mainAllocation);
    EXPECT_EQ(destroyDevice(), "");
}

// ---- Memory that is not host-coherent ---------------------------------------------

enum class RangeCall { FLUSH, INVALIDATE };

struct RecordedRange {
    RangeCall call;
    VkDeviceMemory memory;
    VkDeviceSize offset;
    VkDeviceSize size;
};

// Stands between every caller and the driver for vkFlushMappedMemoryRanges
// and vkInvalidateMappedMemoryRanges while it lives: volk's process-wide
// entry points, through which the allocator calls, are swapped for ones that
// note each range and pass the call on unchanged, so what is recorded is
// what the driver and the validation layer get.
class MappedRangeCalls {
public:
    MappedRangeCalls() : flush(vkFlushMappedMemoryRanges), invalidate(vkInvalidateMappedMemoryRanges) {
        active = this;
        vkFlushMappedMemoryRanges = recordFlush;
        vkInvalidateMappedMemoryRanges = recordInvalidate;
    }
    ~MappedRangeCalls() {
        vkFlushMappedMemoryRanges = flush;
        vkInvalidateMappedMemoryRanges = invalidate;
        active = nullptr;
    }
    MappedRangeCalls(const MappedRangeCalls&) = delete;
    MappedRangeCalls& operator=(const MappedRangeCalls&) = delete;

    std::vector<RecordedRange> ranges;

private:
    void note(RangeCall call, std::uint32_t count, const VkMappedMemoryRange* given) {
        for (std::uint32_t i = 0; i < count; ++i) {
            ranges.push_back({call, given[i].memory, given[i].offset, given[i].size});
        }
    }
    static VKAPI_ATTR VkResult VKAPI_CALL recordFlush(VkDevice device, std::uint32_t count,
                                                      const VkMappedMemoryRange* given) {
        active->note(RangeCall::FLUSH, count, given);
        return active->flush(device, count, given);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL recordInvalidate(VkDevice device, std::uint32_t count,
                                                           const VkMappedMemoryRange* given) {
        active->note(RangeCall::INVALIDATE, count, given);
        return active->invalidate(device, count, given);
    }

    static inline MappedRangeCalls* active = nullptr;
    PFN_vkFlushMappedMemoryRanges flush;
    PFN_vkInvalidateMappedMemoryRanges invalidate;
};

// A second allocator on the test's device whose memory types are handled as
// a real GPU's non-coherent ones, with atoms of 256 bytes (a multiple of
// lavapipe's 64, as on several desktop GPUs); the ranges it flushes and
// invalidates are taken from its calls to the driver.
class vulkan_alloc_coherence : public vulkan_alloc_device {
protected:
    static constexpr VkDeviceSize kAtom = 256;

    std::unique_ptr<VulkanMemoryAllocator> makeAllocator(bool nonCoherent) {
        VulkanMemoryAllocatorCreateInfo info;
        info.instance = static_cast<VulkanInterface*>(renderInterface.get())->instance;
        info.physicalDevice = vulkanDevice->physicalDevice;
        info.device = vulkanDevice->vk;
        info.coherenceSeam.nonCoherentTypes = nonCoherent ? ~0u : 0u;
        info.coherenceSeam.nonCoherentAtomSize = kAtom;
        return std::make_unique<VulkanMemoryAllocator>(info);
    }

    // Copies `bytes` from one buffer to the other on the device and waits;
    // the copy is made visible to the host's reads.
    void copyOnDevice(VkBuffer from, VkBuffer to, VkDeviceSize bytes) {
        const VkDevice vk = vulkanDevice->vk;
        const std::uint32_t family = vulkanDevice->queueFamilyIndices[0];
        VkCommandPoolCreateInfo poolInfo{};
        poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        poolInfo.queueFamilyIndex = family;
        VkCommandPool pool = VK_NULL_HANDLE;
        ASSERT_EQ(vkCreateCommandPool(vk, &poolInfo, nullptr, &pool), VK_SUCCESS);
        VkCommandBufferAllocateInfo allocateInfo{};
        allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        allocateInfo.commandPool = pool;
        allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocateInfo.commandBufferCount = 1;
        VkCommandBuffer commands = VK_NULL_HANDLE;
        ASSERT_EQ(vkAllocateCommandBuffers(vk, &allocateInfo, &commands), VK_SUCCESS);
        VkCommandBufferBeginInfo beginInfo{};
        beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(commands, &beginInfo);
        const VkBufferCopy region{0, 0, bytes};
        vkCmdCopyBuffer(commands, from, to, 1, &region);
        VkMemoryBarrier toHost{};
        toHost.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost, 0,
                             nullptr, 0, nullptr);
        vkEndCommandBuffer(commands);
        VkFenceCreateInfo fenceInfo{};
        fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        VkFence fence = VK_NULL_HANDLE;
        ASSERT_EQ(vkCreateFence(vk, &fenceInfo, nullptr, &fence), VK_SUCCESS);
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commands;
        EXPECT_EQ(vkQueueSubmit(vulkanDevice->queueFamilies[family].queues[0].vk, 1, &submit, fence), VK_SUCCESS);
        EXPECT_EQ(vkWaitForFences(vk, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
        vkDestroyFence(vk, fence, nullptr);
        vkDestroyCommandPool(vk, pool, nullptr);
    }
};

// The host writes an upload buffer through a mapping, the device copies it
// into a read-back buffer, the host reads that back: with the memory marked
// non-coherent each map invalidates and each unmap flushes the allocation's
// own atoms; with it coherent nothing is flushed or invalidated. Either way
// the bytes arrive and the validation layer has nothing to say.
TEST_F(vulkan_alloc_coherence, mapped_writes_are_flushed_and_reads_invalidated) {
    constexpr VkDeviceSize kBytes = 1000; // not a whole number of atoms
    VulkanAllocationCreateInfo ownUpload = upload();
    ownUpload.flags |= VULKAN_ALLOCATION_CREATE_DEDICATED_MEMORY;
    VulkanAllocationCreateInfo ownReadback = readback();
    ownReadback.flags |= VULKAN_ALLOCATION_CREATE_DEDICATED_MEMORY;
    struct Case {
        const char* name;
        bool nonCoherent;
        VulkanAllocationCreateInfo source;
        VulkanAllocationCreateInfo destination;
    };
    const Case cases[] = {
        {"non-coherent, in blocks", true, upload(), readback()},
        {"non-coherent, memory of their own", true, ownUpload, ownReadback},
        {"coherent", false, upload(), readback()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MappedRangeCalls calls;
        const std::vector<RecordedRange>& ranges = calls.ranges;
        std::unique_ptr<VulkanMemoryAllocator> own = makeAllocator(c.nonCoherent);
        // A small neighbour first, so a buffer in a block does not start at
        // the block's start and its range is not the whole memory.
        TestBuffer neighbour, source, destination;
        ASSERT_EQ(neighbour.create(own.get(), 100, upload()), VK_SUCCESS);
        ASSERT_EQ(source.create(own.get(), kBytes, c.source), VK_SUCCESS);
        ASSERT_EQ(destination.create(own.get(), kBytes, c.destination), VK_SUCCESS);

        std::vector<std::uint8_t> pattern(kBytes);
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            pattern[i] = static_cast<std::uint8_t>(i * 13 + 5);
        }
        void* written = nullptr;
        ASSERT_EQ(own->mapMemory(source.allocation, &written), VK_SUCCESS);
        std::memcpy(written, pattern.data(), pattern.size());
        own->unmapMemory(source.allocation);
        copyOnDevice(source.buffer, destination.buffer, kBytes);
        // Mapped twice: the second map keeps what the first mapping wrote
        // by flushing before it invalidates.
        void* read = nullptr;
        void* again = nullptr;
        ASSERT_EQ(own->mapMemory(destination.allocation, &read), VK_SUCCESS);
        ASSERT_EQ(own->mapMemory(destination.allocation, &again), VK_SUCCESS);
        EXPECT_EQ(std::memcmp(read, pattern.data(), pattern.size()), 0);
        own->unmapMemory(destination.allocation);
        own->unmapMemory(destination.allocation);

        using Op = RangeCall;
        struct Expected {
            Op call;
            const TestBuffer* buffer;
        };
        std::vector<Expected> expected;
        if (c.nonCoherent) {
            expected = {{Op::INVALIDATE, &source},    {Op::FLUSH, &source},      {Op::INVALIDATE, &destination},
                        {Op::FLUSH, &destination},    {Op::INVALIDATE, &destination}, {Op::FLUSH, &destination},
                        {Op::FLUSH, &destination}};
        }
        ASSERT_EQ(ranges.size(), expected.size());
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            SCOPED_TRACE(i);
            const RecordedRange& range = ranges[i];
            const VulkanAllocationInfo& info = expected[i].buffer->info;
            EXPECT_EQ(range.call, expected[i].call);
            EXPECT_EQ(range.memory, info.deviceMemory);
            if (info.offset == 0) {
                // Memory of its own: all of it, whatever its size.
                EXPECT_EQ(range.offset, 0u);
                EXPECT_EQ(range.size, info.size);
            } else {
                // A block shared with the neighbour: the buffer starts on an
                // atom, and 1000 bytes end inside the fourth.
                EXPECT_EQ(info.offset % kAtom, 0u);
                EXPECT_EQ(range.offset, info.offset);
                EXPECT_EQ(range.size, 4 * kAtom);
            }
        }
        neighbour.destroy();
        source.destroy();
        destination.destroy();
    }
}

} // namespace
