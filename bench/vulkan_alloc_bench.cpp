// What placing a resource in a block of device memory costs the Vulkan back
// end, without the driver: one allocation and its release in an empty 64 MiB
// block, and the same in a block fragmented by thousands of live resources.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "vulkan_memory_block.h"

namespace {

using Tarvis::VulkanMemoryBlockAlgorithm;
using Tarvis::VulkanMemoryBlockMetadata;

constexpr std::uint64_t kBlockSize = 64ull << 20;

// Buffer and texture sizes from 256 bytes to 256 KiB, aligned as drivers ask.
std::pair<std::uint64_t, std::uint64_t> mixedRequest(std::mt19937& random) {
    const std::uint64_t size = 256 + random() % (256u << (random() % 11));
    const std::uint64_t alignment = 1ull << (4 + random() % 9);
    return {size, alignment};
}

void allocateFreePair(benchmark::State& state) {
    const auto algorithm = static_cast<VulkanMemoryBlockAlgorithm>(state.range(0));
    VulkanMemoryBlockMetadata block(kBlockSize, 1, algorithm);
    for (auto _ : state) {
        const std::optional<std::uint64_t> offset = block.allocate(4096, 256);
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
        const auto [size, alignment] = mixedRequest(random);
        offset = block.allocate(size, alignment);
    }
    // Every other one freed leaves holes of every size between live ones.
    for (std::size_t i = 0; i < live.size(); i += 2) {
        if (live[i]) block.free(*live[i]);
        live[i].reset();
    }
    std::vector<std::pair<std::size_t, std::pair<std::uint64_t, std::uint64_t>>> script(4096);
    for (auto& [slot, request] : script) {
        slot = random() % live.size();
        request = mixedRequest(random);
    }
    std::size_t step = 0;
    for (auto _ : state) {
        const auto& [slot, request] = script[step++ % script.size()];
        if (live[slot]) block.free(*live[slot]);
        live[slot] = block.allocate(request.first, request.second);
        benchmark::DoNotOptimize(live[slot]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(allocateFreeFragmented)->Arg(1)->Arg(1024);

} // namespace
