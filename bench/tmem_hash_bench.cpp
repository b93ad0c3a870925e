// hashTMEM per call for the latest two hash versions, with and without a
// palette, next to one-shot XXH3_64bits over as many bytes in the same run:
// the cost of feeding TMEM in runs and of marking the palette entries used.

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "textures/tmem_hash.h"

namespace {

std::vector<std::uint8_t> tmemImage() {
    std::vector<std::uint8_t> tmem(Plix::kTmemSize);
    std::uint32_t state = 0x12345678;
    for (auto& byte : tmem) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return tmem;
}

const std::vector<std::uint8_t>& tmem() {
    static const std::vector<std::uint8_t> image = tmemImage();
    return image;
}

// A 32 x 32 8-bit tile with rows of 32 bytes at a stride of 40 (per-row
// runs, odd rows swapped): 1024 texel bytes; colour-indexed with a palette,
// intensity without.
struct Shape {
    Plix::TileDescriptor tile;
    std::uint32_t tlut;
};

Shape shape(bool palette) {
    Shape made;
    made.tile.fmt = palette ? 2 : 4;
    made.tile.siz = 1;
    made.tile.line = 5;
    made.tile.tmem = 0;
    made.tlut = palette ? 0x8000 : 0;
    return made;
}

// The bytes one-shot hashing is compared with: texels plus trailer, plus
// the whole palette half when there is one.
std::size_t comparedBytes(bool palette) { return 32 * 32 + 12 + (palette ? 2048 : 0); }

void hashTmem(benchmark::State& state) {
    const std::uint32_t version = static_cast<std::uint32_t>(state.range(0));
    const Shape s = shape(state.range(1) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(Plix::hashTMEM(tmem().data(), s.tile, 32, 32, s.tlut, version));
}
BENCHMARK(hashTmem)->ArgNames({"version", "palette"})->Args({4, 0})->Args({4, 1})->Args({5, 0})->Args({5, 1});

void xxh3OneShot(benchmark::State& state) {
    const std::size_t bytes = comparedBytes(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(XXH3_64bits(tmem().data(), bytes));
}
BENCHMARK(xxh3OneShot)->ArgNames({"palette"})->Arg(0)->Arg(1);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int palette = 0; palette < 2; palette++) {
        const double oneShot = reporter.nanoseconds("xxh3OneShot/palette:" + std::to_string(palette));
        if (oneShot <= 0) continue;
        for (int version = 4; version <= 5; version++) {
            const double ours =
                reporter.nanoseconds("hashTmem/version:" + std::to_string(version) + "/palette:" + std::to_string(palette));
            if (ours <= 0) continue;
            std::printf("version %d, %s palette, %zu bytes: hashTMEM %.1f ns, XXH3_64bits %.1f ns, "
                        "hashTMEM / XXH3_64bits = %.2f\n",
                        version, palette != 0 ? "with" : "without", comparedBytes(palette != 0), ours, oneShot,
                        ours / oneShot);
        }
    }
    benchmark::Shutdown();
    return 0;
}
