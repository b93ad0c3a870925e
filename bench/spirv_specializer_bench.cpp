// Specializing the raster programs' specializable pixel module (with the
// flat colour, single-sample) for one shader description: ours, and
// spirv-opt's library doing the same job on the same module (set and freeze
// the constants, fold, propagate, drop dead branches and dead code). Ours
// runs on the compile threads while the first frames are drawn, so the
// program ends by printing how many times faster it is.

#include "ratio_reporter.h"
#include "targets/raster_programs.h"
#include "targets/spirv_specializer.h"

#include <benchmark/benchmark.h>
#include <spirv-tools/optimizer.hpp>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace {

using Plix::SpirvSpecializer;

// omL, omH, ccL, ccH and flags of a typical textured, blended draw.
constexpr std::uint32_t kDescription[5] = {0x0C192048u, 0x00802CF0u, 0xFC121824u, 0xFF33FFFFu, 0x5u};

const std::vector<std::uint32_t>& module() {
    static const std::vector<std::uint32_t> words = [] {
        const std::span<const std::uint32_t> spirv = Plix::rasterProgram(Plix::RasterProgramId::SpecializedPixel).spirv;
        return std::vector<std::uint32_t>(spirv.begin(), spirv.end());
    }();
    return words;
}

void specializerParse(benchmark::State& state) {
    const auto& words = module();
    for (auto _ : state) {
        SpirvSpecializer parsed;
        benchmark::DoNotOptimize(parsed.parse(words.data(), words.size() * 4));
    }
}
BENCHMARK(specializerParse)->Unit(benchmark::kMicrosecond);

void specializerSpecialize(benchmark::State& state) {
    const auto& words = module();
    SpirvSpecializer parsed;
    if (!parsed.parse(words.data(), words.size() * 4)) {
        state.SkipWithError("the module does not parse");
        return;
    }
    std::vector<SpirvSpecializer::SpecConstant> constants;
    for (std::uint32_t id = 0; id < 5; ++id)
        constants.push_back({id, {kDescription[id]}});
    std::vector<std::uint32_t> output;
    for (auto _ : state) {
        if (!parsed.specialize(constants, output, true)) {
            state.SkipWithError("specialization failed");
            return;
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["words_out"] = static_cast<double>(output.size());
}
BENCHMARK(specializerSpecialize)->Unit(benchmark::kMicrosecond);

void spirvOptSpecialize(benchmark::State& state) {
    const auto& words = module();
    std::string defaults;
    for (std::uint32_t id = 0; id < 5; ++id) {
        defaults += (id ? " " : "") + std::to_string(id) + ":" + std::to_string(kDescription[id]);
    }
    const std::vector<std::string> flags = {"--set-spec-const-default-value=" + defaults,
                                            "--freeze-spec-const",
                                            "--fold-spec-const-op-composite",
                                            "--ccp",
                                            "--simplify-instructions",
                                            "--eliminate-dead-branches",
                                            "--eliminate-dead-code-aggressive"};
    std::vector<std::uint32_t> output;
    for (auto _ : state) {
        // Its passes keep state from one run to the next (a second run folds
        // nothing), so every job gets an optimizer of its own, as a spirv-opt
        // process would.
        spvtools::Optimizer optimizer(SPV_ENV_VULKAN_1_1);
        optimizer.SetMessageConsumer([](spv_message_level_t, const char*, const spv_position_t&, const char*) {});
        if (!optimizer.RegisterPassesFromFlags(flags) || !optimizer.Run(words.data(), words.size(), &output)) {
            state.SkipWithError("spirv-opt failed");
            return;
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["words_out"] = static_cast<double>(output.size());
}
BENCHMARK(spirvOptSpecialize)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.nanoseconds("specializerSpecialize");
    const double theirs = reporter.nanoseconds("spirvOptSpecialize");
    if (ours > 0 && theirs > 0) {
        std::printf("module of %zu words: specializer %.1f us, spirv-opt %.1f us, spirv-opt / specializer = %.1f\n",
                    module().size(), ours / 1e3, theirs / 1e3, theirs / ours);
    }
    benchmark::Shutdown();
    return 0;
}
