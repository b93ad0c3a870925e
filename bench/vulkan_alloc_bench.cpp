// What placing a resource in device memory costs the Vulkan back end.
// Without the driver: one allocation and its release in an empty 64 MiB
// block, and the same in a block fragmented by thousands of live resources.
// With the driver: memory for 64 KiB buffers allocated and freed through the
// allocator by one and by eight threads, next to the same memory taken from
// vkAllocateMemory one allocation at a time. The program ends by printing the
// two ratios the allocator is held to: eight threads against one, and one
// thread against plain vkAllocateMemory.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ratio_reporter.h"
#include "rhi/render_vulkan.h"
#include "vulkan_device.h"
#include "vulkan_memory_allocator.h"
#include "vulkan_memory_block.h"

namespace {

using Tarvis::VulkanMemoryBlockAlgorithm;
using Tarvis::VulkanMemoryBlockMetadata;
using Tarvis::VulkanResourceTiling;

constexpr std::uint64_t kBlockSize = 64ull << 20;

struct Request {
    std::uint64_t size;
    std::uint64_t alignment;
    VulkanResourceTiling tiling;
};

// Buffers and textures from 256 bytes to 256 KiB, aligned as drivers ask.
Request mixedRequest(std::mt19937& random) {
    const std::uint64_t size = 256 + random() % (256u << (random() % 11));
    const std::uint64_t alignment = 1ull << (4 + random() % 9);
    return {size, alignment, random() % 2 == 0 ? VulkanResourceTiling::LINEAR : VulkanResourceTiling::OPTIMAL};
}

void allocateFreePair(benchmark::State& state) {
    const auto algorithm = static_cast<VulkanMemoryBlockAlgorithm>(state.range(0));
    VulkanMemoryBlockMetadata block(kBlockSize, 1, algorithm);
    for (auto _ : state) {
        const std::optional<std::uint64_t> offset = block.allocate(4096, 256, VulkanResourceTiling::LINEAR);
        benchmark::DoNotOptimize(offset);
        block.free(*offset);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(allocateFreePair)
    ->Arg(static_cast<int>(VulkanMemoryBlockAlgorithm::GENERAL))
    ->Arg(static_cast<int>(VulkanMemoryBlockAlgorithm::LINEAR));

void allocateFreeFragmented(benchmark::State& state) {
    const auto granularity = static_cast<std::uint64_t>(state.range(0));
    VulkanMemoryBlockMetadata block(kBlockSize, granularity, VulkanMemoryBlockAlgorithm::GENERAL);
    std::mt19937 random(42);
    std::vector<std::optional<std::uint64_t>> live(4000);
    for (std::optional<std::uint64_t>& offset : live) {
        const Request request = mixedRequest(random);
        offset = block.allocate(request.size, request.alignment, request.tiling);
    }
    // Every other one freed leaves holes of every size between live ones.
    for (std::size_t i = 0; i < live.size(); i += 2) {
        if (live[i]) block.free(*live[i]);
        live[i].reset();
    }
    std::vector<std::pair<std::size_t, Request>> script(4096);
    for (auto& [slot, request] : script) {
        slot = random() % live.size();
        request = mixedRequest(random);
    }
    std::size_t step = 0;
    for (auto _ : state) {
        const auto& [slot, request] = script[step++ % script.size()];
        if (live[slot]) block.free(*live[slot]);
        live[slot] = block.allocate(request.size, request.alignment, request.tiling);
        benchmark::DoNotOptimize(live[slot]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(allocateFreeFragmented)->Arg(1)->Arg(1024);

// ---- On the device ----------------------------------------------------------

// Each thread keeps this many allocations alive and replaces the oldest, so
// the blocks hold live neighbours as a renderer's do.
constexpr std::size_t kLiveAllocations = 16;

// The first device the loader offers, made once for every benchmark that
// needs it, with what a 64 KiB buffer asks of its memory there.
struct BenchDevice {
    std::unique_ptr<Tarvis::RenderInterface> renderInterface;
    std::unique_ptr<Tarvis::RenderDevice> device;
    Tarvis::VulkanDevice* vulkan = nullptr;
    VkMemoryRequirements bufferRequirements{};
    std::uint32_t memoryType = 0;
    Tarvis::VulkanAllocationCreateInfo request;
};

const BenchDevice* benchDevice() {
    static const BenchDevice made = [] {
        BenchDevice made;
        made.renderInterface = Tarvis::CreateVulkanInterface();
        if (made.renderInterface == nullptr) return made;
        made.device = made.renderInterface->createDevice("");
        made.vulkan = static_cast<Tarvis::VulkanDevice*>(made.device.get());
        if (made.vulkan == nullptr) return made;
        VkBufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.size = 64 << 10;
        info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                     VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        VkBuffer probe = VK_NULL_HANDLE;
        vkCreateBuffer(made.vulkan->vk, &info, nullptr, &probe);
        vkGetBufferMemoryRequirements(made.vulkan->vk, probe, &made.bufferRequirements);
        vkDestroyBuffer(made.vulkan->vk, probe, nullptr);
        made.request.usage = Tarvis::VulkanMemoryUsage::AUTO;
        made.request.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        made.vulkan->allocator->findMemoryTypeIndex(made.bufferRequirements.memoryTypeBits, made.request,
                                                    &made.memoryType);
        return made;
    }();
    return made.vulkan != nullptr ? &made : nullptr;
}

// Memory for 64 KiB buffers through the allocator. The buffers themselves
// are left out: the driver's own work on buffer objects is the same with or
// without the allocator (and lavapipe's vkDestroyBuffer takes a lock of the
// whole device, which would hide the allocator's scaling).
void allocatorMemory(benchmark::State& state) {
    const BenchDevice* device = benchDevice();
    if (device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    Tarvis::VulkanMemoryAllocator& allocator = *device->vulkan->allocator;
    std::vector<Tarvis::VulkanAllocation*> live(kLiveAllocations, nullptr);
    std::size_t next = 0;
    for (auto _ : state) {
        Tarvis::VulkanAllocation*& slot = live[next++ % live.size()];
        allocator.freeMemory(slot);
        if (allocator.allocateMemory(device->bufferRequirements, VulkanResourceTiling::LINEAR, device->request, &slot,
                                     nullptr) != VK_SUCCESS) {
            state.SkipWithError("allocateMemory failed");
            break;
        }
    }
    for (Tarvis::VulkanAllocation* allocation : live) {
        allocator.freeMemory(allocation);
    }
    state.SetItemsProcessed(state.iterations());
}
// Each thread count runs several times with threads of its own: the ratios
// below take the median, as one run of eight threads depends on how the
// host happens to place them.
constexpr int kRepetitions = 5;

BENCHMARK(allocatorMemory)->Threads(1)->Threads(8)->UseRealTime()->Repetitions(kRepetitions);

// The outside reference: the same memory, each allocation a VkDeviceMemory
// of its own.
void plainMemory(benchmark::State& state) {
    const BenchDevice* device = benchDevice();
    if (device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const VkDevice vk = device->vulkan->vk;
    VkMemoryAllocateInfo allocateInfo{};
    allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocateInfo.allocationSize = device->bufferRequirements.size;
    allocateInfo.memoryTypeIndex = device->memoryType;
    std::vector<VkDeviceMemory> live(kLiveAllocations, VK_NULL_HANDLE);
    std::size_t next = 0;
    for (auto _ : state) {
        VkDeviceMemory& slot = live[next++ % live.size()];
        vkFreeMemory(vk, slot, nullptr);
        if (vkAllocateMemory(vk, &allocateInfo, nullptr, &slot) != VK_SUCCESS) {
            slot = VK_NULL_HANDLE;
            state.SkipWithError("vkAllocateMemory failed");
            break;
        }
    }
    for (VkDeviceMemory memory : live) {
        vkFreeMemory(vk, memory, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(plainMemory)->UseRealTime()->Repetitions(kRepetitions);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double one = reporter.itemsPerSecond("allocatorMemory", 1);
    const double eight = reporter.itemsPerSecond("allocatorMemory", 8);
    const double plain = reporter.itemsPerSecond("plainMemory", 1);
    if (one > 0 && eight > 0) {
        std::printf("memory for 64 KiB buffers: eight threads / one thread = %.2f (medians; target >= 4)\n", eight / one);
    }
    if (one > 0 && plain > 0) {
        std::printf("memory for 64 KiB buffers: allocator / plain vkAllocateMemory, one thread = %.2f (medians; target >= 3)\n",
                    one / plain);
    }
    benchmark::Shutdown();
    return 0;
}
