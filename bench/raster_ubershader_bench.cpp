// What the first frame waits for: the ubershader from its construction to
// the end of `waitForPipelineCreation`, its eight variants built on the
// pipeline threads the renderer gives it (h − 2 for h hardware threads from
// 4 on, else 1), next to the same eight pipeline descriptions made by the
// device one after another on one thread. The program ends by printing the
// ratio of the two medians: how much the threads save.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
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
#include "targets/raster_ubershader.h"
#include "targets/shader_library.h"

namespace {

using Clock = std::chrono::steady_clock;

std::uint32_t pipelineThreadCount() {
    const std::uint32_t hardware = std::max(1u, std::thread::hardware_concurrency());
    return hardware >= 4 ? hardware - 2 : 1;
}

std::unique_ptr<Tarvis::RenderShader> createProgram(Tarvis::RenderDevice& device, Plix::RasterProgramId id) {
    const Plix::RasterProgram& program = Plix::rasterProgram(id);
    return device.createShader(program.spirv.data(), program.spirv.size_bytes(), program.entryPoint,
                               Tarvis::RenderShaderFormat::SPIRV);
}

void ubershaderToWait(benchmark::State& state) {
    const ::bench::RasterBenchDevice* bench = ::bench::rasterBenchDevice();
    if (bench == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const std::uint32_t threads = pipelineThreadCount();
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        Plix::RasterUbershader ubershader(*bench->device, Tarvis::RenderShaderFormat::SPIRV, {}, *bench->library,
                                          threads);
        ubershader.waitForPipelineCreation();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["threads"] = threads;
}

void eightPipelinesInTurn(benchmark::State& state) {
    const ::bench::RasterBenchDevice* bench = ::bench::rasterBenchDevice();
    if (bench == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    Tarvis::RenderDevice& device = *bench->device;
    const std::unique_ptr<Tarvis::RenderShader> vertex = createProgram(device, Plix::RasterProgramId::UbershaderVertex);
    const std::unique_ptr<Tarvis::RenderShader> pixel = createProgram(device, Plix::RasterProgramId::UbershaderPixel);
    const std::unique_ptr<Tarvis::RenderPipelineLayout> layout =
        Plix::RasterShader::createPipelineLayout(device, *bench->library);
    // The ubershader's eight records.
    std::vector<Plix::RasterPipelineCreation> creations(Plix::RasterUbershader::kVariantCount);
    for (std::uint32_t i = 0; i < creations.size(); i++) {
        Plix::RasterPipelineCreation& creation = creations[i];
        creation.device = &device;
        creation.pipelineLayout = layout.get();
        creation.vertexShader = vertex.get();
        creation.pixelShader = pixel.get();
        creation.dualSourceBlending = true;
        creation.depthClamp = true;
        creation.depthTest = (i & 1) != 0;
        creation.depthWrite = (i & 2) != 0;
        creation.alphaAccumulate = (i & 4) != 0;
    }
    for (auto _ : state) {
        std::vector<std::unique_ptr<Tarvis::RenderPipeline>> pipelines;
        const Clock::time_point start = Clock::now();
        for (const Plix::RasterPipelineCreation& creation : creations)
            pipelines.push_back(Plix::RasterShader::createPipeline(creation));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

// Several repetitions, as one run of many threads depends on how the host
// happens to place them; the ratio below takes the medians.
constexpr int kRepetitions = 5;

BENCHMARK(ubershaderToWait)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(kRepetitions);
BENCHMARK(eightPipelinesInTurn)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(kRepetitions);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ubershader = reporter.nanoseconds("ubershaderToWait") / 1e9;
    const double inTurn = reporter.nanoseconds("eightPipelinesInTurn") / 1e9;
    if (ubershader > 0 && inTurn > 0) {
        std::printf("ubershader pipelines: eight in turn on one thread / construction to wait on %u threads = %.2f "
                    "(medians, %.1f ms / %.1f ms)\n",
                    pipelineThreadCount(), inTurn / ubershader, inTurn * 1e3, ubershader * 1e3);
    }
    benchmark::Shutdown();
    return 0;
}
