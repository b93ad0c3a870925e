// Costs that translated code pays on every memory access and every 64-bit
// division it makes.

#include "drummet/guest_memory.h"
#include "recomp.h"

#include <benchmark/benchmark.h>

namespace {

void word_copy_through_address_rule(benchmark::State& state) {
    drummet::GuestMemory memory = drummet::GuestMemory::reserve();
    std::uint8_t* rdram = memory.rdram();
    // 0x80100000 sign-extended to 64 bits, the form in which guest registers hold such addresses.
    const gpr base = 0xFFFFFFFF80100000;
    for (auto _ : state) {
        // Copies 256 words (1,024 bytes) 0x10000 bytes higher, each read and written through
        // mem_s32; hence 256 items per iteration.
        for (int i = 0; i < 1024; i += 4) mem_s32(rdram, base + 0x10000 + i) = mem_s32(rdram, base + i);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(word_copy_through_address_rule);

void unsigned_64_bit_division(benchmark::State& state) {
    GuestContext ctx;
    init_guest_context(&ctx);
    for (auto _ : state) {
        // The inputs are reset on every iteration, so each call divides the same values.
        ctx.r4 = 0x12345678, ctx.r5 = 0x9ABCDEF0, ctx.r6 = 0, ctx.r7 = 12345;
        ull_div_recomp(nullptr, &ctx);
        benchmark::DoNotOptimize(ctx.r3);
    }
}
BENCHMARK(unsigned_64_bit_division);

} // namespace
