// What a code mod pays for guest heap memory: one allocation and its release
// on a fresh heap, next to the host's malloc and free of the same size, and
// the same under a fragmented heap with many live blocks of mixed sizes. The
// program ends by printing the guest heap's time over malloc's for each size,
// in CPU time: both run on one thread, and a loaded machine's other work
// then stays out of the ratio.

#include "drummet/guest_heap.h"
#include "drummet/guest_memory.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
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
// The sizes of both pairs: one small block, then the large ones whose ratio
// is quoted together as the worst of them.
constexpr int small_size = 16;
constexpr int pair_sizes[] = {small_size, 256, 4096, 64 << 10, 1 << 20};
constexpr int first_large_size = 4096;

void pair_sizes_of(benchmark::internal::Benchmark* benchmark) {
    for (int size : pair_sizes) benchmark->Arg(size);
}
BENCHMARK(alloc_free_pair)->Apply(pair_sizes_of);

// The host's allocator on the same requests.
void malloc_free_pair(benchmark::State& state) {
    const auto amount = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        void* block = std::malloc(amount);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
}
BENCHMARK(malloc_free_pair)->Apply(pair_sizes_of);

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

int main(int argc, char** argv) {
    bench::initializeRepeated(argc, argv, 5);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double worst_large = 0;
    for (int size : pair_sizes) {
        const std::string arg = "/" + std::to_string(size);
        const double guest = reporter.cpuNanoseconds("alloc_free_pair" + arg);
        const double host = reporter.cpuNanoseconds("malloc_free_pair" + arg);
        if (guest <= 0 || host <= 0) continue;
        std::printf("alloc+free of %7d bytes: guest heap %5.1f ns, malloc %5.1f ns, guest / malloc = %.2f\n", size,
                    guest, host, guest / host);
        if (size >= first_large_size) worst_large = std::max(worst_large, guest / host);
    }
    const double small_guest = reporter.cpuNanoseconds("alloc_free_pair/" + std::to_string(small_size));
    const double small_host = reporter.cpuNanoseconds("malloc_free_pair/" + std::to_string(small_size));
    if (small_guest > 0 && small_host > 0) {
        std::printf("guest heap / malloc, %d-byte blocks: %.2f\n", small_size, small_guest / small_host);
    }
    if (worst_large > 0) std::printf("guest heap / malloc, 4 KiB to 1 MiB (worst size): %.2f\n", worst_large);
    benchmark::Shutdown();
    return 0;
}
