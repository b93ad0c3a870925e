// What a draw waits for before it leaves the ubershader: the median time
// from `submit` of a description to its specialized pipeline being usable
// (the cache's compile thread specializes both modules and the driver
// builds the pipeline), over a table of descriptions, next to the driver
// specializing the same unspecialized modules itself (the description's
// words as the pipeline's specialization constants) in the same run. The
// program ends by printing the ratio of the two medians.
//
// Mesa's on-disk shader cache is turned off so that every run compiles.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "raster_bench_device.h"
#include "ratio_reporter.h"
#include "rhi/render_interface.h"
#include "rhi/render_vulkan.h"
#include "targets/raster_programs.h"
#include "targets/raster_shader.h"
#include "targets/raster_shader_cache.h"
#include "targets/shader_library.h"

namespace {

using Clock = std::chrono::steady_clock;

// ccL, ccH, omL, omH, flags: textured and blended, two-cycle with force
// blend, copy, fill, without the flat colour.
constexpr Plix::ShaderDescription kDescriptions[] = {
    {0xFC121824u, 0xFF33FFFFu, 0x0C192048u, 0x00802CF0u, 0x5u},
    {0x00FFFE04u, 0xFFFFF3F9u, 0xC8104A50u, 0x00102CF0u, 0x2u},
    {0x00000000u, 0x00000000u, 0x00000000u, 0x00200000u, 0x0u},
    {0xFFFFFFFFu, 0xFFFFFFFFu, 0x0F0F0F0Fu, 0x00300000u, 0x4u},
    {0x0030B3FFu, 0xFFFFFDF8u, 0x00552078u, 0x00000000u, 0xCu},
};
constexpr std::size_t kDescriptionCount = std::size(kDescriptions);

std::uint32_t hardwareThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

// One description per iteration, in turn; the cache is reset first so each
// one compiles again.
void submitToUsablePipeline(benchmark::State& state) {
    const ::bench::RasterBenchDevice* bench = ::bench::rasterBenchDevice();
    if (bench == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const std::uint32_t hardware = hardwareThreads();
    Plix::RasterShaderCache cache(Plix::RasterShaderCache::compileThreadCount(hardware),
                                  Plix::RasterShaderCache::ubershaderThreadCount(hardware));
    cache.setup(*bench->device, Tarvis::RenderShaderFormat::SPIRV, *bench->library, {});
    cache.getUbershader()->waitForPipelineCreation();
    std::size_t next = 0;
    for (auto _ : state) {
        const Plix::ShaderDescription& description = kDescriptions[next++ % kDescriptionCount];
        cache.reset();
        const Clock::time_point start = Clock::now();
        cache.submit(description);
        cache.waitUntilIdle();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (cache.getShader(description) == nullptr) {
            state.SkipWithError("no specialized pipeline");
            return;
        }
    }
}

std::unique_ptr<Tarvis::RenderShader> createProgram(Tarvis::RenderDevice& device, Plix::RasterProgramId id) {
    const Plix::RasterProgram& program = Plix::rasterProgram(id);
    return device.createShader(program.spirv.data(), program.spirv.size_bytes(), program.entryPoint,
                               Tarvis::RenderShaderFormat::SPIRV);
}

// The same descriptions, the driver specializing the modules: shader
// objects from the unspecialized words, the pipeline with the words as
// specialization constants and the description's own fixed-function state.
void driverSpecialization(benchmark::State& state) {
    const ::bench::RasterBenchDevice* bench = ::bench::rasterBenchDevice();
    if (bench == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    Tarvis::RenderDevice& device = *bench->device;
    const std::unique_ptr<Tarvis::RenderPipelineLayout> layout =
        Plix::RasterShader::createPipelineLayout(device, *bench->library);
    std::size_t next = 0;
    for (auto _ : state) {
        const Plix::ShaderDescription& description = kDescriptions[next++ % kDescriptionCount];
        const bool flat = (description.flags & (1u << 3)) == 0;
        const Clock::time_point start = Clock::now();
        const auto vertex = createProgram(device, flat ? Plix::RasterProgramId::SpecializedVertex
                                                       : Plix::RasterProgramId::SpecializedVertexNoFlat);
        const auto pixel = createProgram(device, flat ? Plix::RasterProgramId::SpecializedPixel
                                                      : Plix::RasterProgramId::SpecializedPixelNoFlat);
        Plix::RasterPipelineCreation creation = Plix::RasterShader::pipelineCreation(description);
        creation.device = &device;
        creation.pipelineLayout = layout.get();
        creation.vertexShader = vertex.get();
        creation.pixelShader = pixel.get();
        creation.specConstants = {{0, description.omL},
                                  {1, description.omH},
                                  {2, description.ccL},
                                  {3, description.ccH},
                                  {4, description.flags}};
        const auto pipeline = Plix::RasterShader::createPipeline(creation);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (pipeline == nullptr || !pipeline->isValid()) {
            state.SkipWithError("the driver made no pipeline");
            return;
        }
    }
}

// Each repetition runs every description twice; the medians below are over
// the repetitions.
constexpr int kRepetitions = 5;
constexpr int kIterations = 2 * static_cast<int>(kDescriptionCount);

BENCHMARK(submitToUsablePipeline)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations)
    ->Repetitions(kRepetitions);
BENCHMARK(driverSpecialization)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations)
    ->Repetitions(kRepetitions);

} // namespace

int main(int argc, char** argv) {
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double cache = reporter.nanoseconds("submitToUsablePipeline") / 1e9;
    const double driver = reporter.nanoseconds("driverSpecialization") / 1e9;
    if (cache > 0 && driver > 0) {
        std::printf("specialized pipeline: submit to usable %.1f ms, driver specializing %.1f ms, "
                    "submit / driver = %.2f (medians over %zu descriptions)\n",
                    cache * 1e3, driver * 1e3, cache / driver, kDescriptionCount);
    }
    benchmark::Shutdown();
    return 0;
}
