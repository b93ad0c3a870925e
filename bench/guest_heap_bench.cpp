// What a code mod pays for guest heap memory: one allocation and its release
// on a fresh heap, and the same under a fragmented heap with many live blocks
// of mixed sizes.

#include "drummet/guest_heap.h"
#include "drummet/guest_memory.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr gpr heap_start = 0xFFFFFFFF81000000;

// The heap prints its start line; keep it out of the benchmark table.
void init_quietly(std::uint8_t* rdram) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    drummet::init_guest_heap(rdram, heap_start);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(null);
    close(saved);
}

void alloc_free_pair(benchmark::State& state) {
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    std::uint8_t* rdram = memory.rdram();
    init_quietly(rdram);
    const auto amount = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        std::uint8_t* block = drummet::guest_heap_alloc(rdram, amount);
        benchmark::DoNotOptimize(block);
        drummet::guest_heap_free(rdram, block);
    }
}
BENCHMARK(alloc_free_pair)->Arg(16)->Arg(256)->Arg(4096)->Arg(1 << 20);

// Sizes spread over 16 bytes to 16 KB, as mods allocate strings, records and
// buffers.
std::size_t mixed_amount(std::mt19937& rng) { return 1 + rng() % (16u << (rng() % 11)); }

void alloc_free_fragmented(benchmark::State& state) {
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    std::uint8_t* rdram = memory.rdram();
    init_quietly(rdram);
    std::mt19937 rng(42);
    std::vector<std::uint8_t*> live(20000);
    for (std::uint8_t*& block : live)
        block = drummet::guest_heap_alloc(rdram, mixed_amount(rng));
    // Every other block freed leaves holes of every size between live ones.
    for (std::size_t i = 0; i < live.size(); i += 2) {
        drummet::guest_heap_free(rdram, live[i]);
        live[i] = nullptr;
    }
    std::vector<std::pair<std::size_t, std::size_t>> script(4096);
    for (auto& [slot, amount] : script)
        slot = rng() % live.size(), amount = mixed_amount(rng);

    std::size_t step = 0;
    for (auto _ : state) {
        const auto& [slot, amount] = script[step++ % script.size()];
        drummet::guest_heap_free(rdram, live[slot]);
        live[slot] = drummet::guest_heap_alloc(rdram, amount);
        benchmark::DoNotOptimize(live[slot]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(alloc_free_fragmented);

} // namespace
