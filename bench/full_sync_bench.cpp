// A synthetic frame of 5,000 triangles (15,000 vertices, 500 loads of 30)
// recorded through the RSP and closed by the full sync into its published
// workload, on the recording device: the draw data is described, uploaded
// and handed over, but no GPU exists. Next to it, GLM transforms the same
// 15,000 vertices by the same model and projection matrices. Prints both
// times, their ratio and the spread of each over the repetitions.

#include <benchmark/benchmark.h>
#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/buffer_uploader.h"
#include "app/render_worker.h"
#include "interpret/interpreter.h"
#include "ratio_reporter.h"
#include "recording_render_device.h"
#include "rsp_harness.h"

namespace {

// Each load of 30 vertices feeds 10 triangles (slots 0-2, 3-5, … 27-29). So 15,000 vertices make
// 500 loads and 5,000 triangles. verticesPerLoad must stay a multiple of 3 that divides
// vertexCount; otherwise a triangle would span two loads, or the last load would run past the
// vertex data.
constexpr std::uint32_t triangleCount = 5000;
constexpr std::uint32_t verticesPerLoad = 30;
constexpr std::uint32_t vertexCount = triangleCount * 3;
// The matrices sit 0x40 bytes apart. The vertices take 15,000 × 16 bytes from 0x10000 up to
// 0x4A980, below the color image that record sets at 0x100000.
constexpr std::uint32_t projectionAddress = 0x1000;
constexpr std::uint32_t modelAddress = 0x1040;
constexpr std::uint32_t viewportAddress = 0x1080;
constexpr std::uint32_t verticesAddress = 0x10000;

// A perspective projection and a model transform, both exact in s15.16.
constexpr rsp_harness::Rows projection = {1.5f, 0, 0, 0, 0, 2.0f, 0, 0, 0, 0, -1.0f, -1.0f, 0, 0, -2.0f, 0};
// Identity except for its last row, which moves every vertex by 10, -20 and -400.
constexpr rsp_harness::Rows model = {1.0f, 0, 0, 0, 0, 1.0f, 0, 0, 0, 0, 1.0f, 0, 10.0f, -20.0f, -400.0f, 1.0f};

// Both benchmarks use the same vertices: x in -100..99, y in -80..79, z in -49..0, one color. The
// modulo is unsigned, so the subtraction wraps and the int16 cast restores the sign; for i = 1, 37
// - 100 wraps and becomes -63.
std::vector<rsp_harness::Vertex> vertices() {
    std::vector<rsp_harness::Vertex> out;
    out.reserve(vertexCount);
    for (std::uint32_t i = 0; i < vertexCount; i++) {
        const auto x = static_cast<std::int16_t>((i * 37) % 200 - 100);
        const auto y = static_cast<std::int16_t>((i * 53) % 160 - 80);
        const auto z = static_cast<std::int16_t>(-static_cast<std::int32_t>((i * 11) % 50));
        out.push_back({x, y, z, 0, 0, {255, 128, 64, 255}});
    }
    return out;
}

// Built once, outside the timed loop, this links the recording device, a framebuffer worker, two
// uploaders, the harness state and an interpreter. record then reuses all of them on every
// iteration.
struct Frame {
    Frame() {
        worker = Plix::createRenderWorker(&device, "Framebuffer Graphics", Tarvis::RenderCommandListType::DIRECT);
        for (auto& uploader : uploaders) uploader = std::make_unique<Plix::BufferUploader>(&device);
        Plix::State& state = *h.state;
        state.links.device = &device;
        state.links.framebufferWorker = worker.get();
        state.links.bufferUploaders = {uploaders[0].get(), uploaders[1].get(), nullptr};
        state.interpreter = &interpreter;
        interpreter.state = &state;
        // The state's nextWorkload points at the workload Frame owns. The loop and the final check
        // read the published draw data through that pointer.
        state.nextWorkload = second.get();
        // Matrices and vertices are placed in guest memory once; record only reads them.
        h.placeMatrix(projectionAddress, projection);
        h.placeMatrix(modelAddress, model);
        h.placeVertices(verticesAddress, vertices());
    }

    // One frame: the matrices, the viewport, every vertex load and triangle,
    // and the full sync.
    void record() {
        Plix::RSP& rsp = h.rsp();
        // The scissor takes coordinates shifted left by 2, so 320 × 240 is given as 1280 × 960.
        h.rdp().setColorImage(0, 2, 320, 0x100000);
        h.rdp().setScissor(0, 0, 0, 320 << 2, 240 << 2);
        rsp.matrix(projectionAddress, rsp_harness::mtxProjection | rsp_harness::mtxLoad);
        rsp.matrix(modelAddress, rsp_harness::mtxLoad);
        h.setViewport(viewportAddress, {640, 480, 511}, {640, 480, 511});
        for (std::uint32_t first = 0; first < vertexCount; first += verticesPerLoad) {
            // Each vertex takes 16 bytes, so loads start at offsets 0, 480, … 239,520 and always
            // fill slots 0 to 29.
            rsp.loadVertices(verticesAddress + first * 16, verticesPerLoad, 0);
            for (std::uint32_t v = 0; v < verticesPerLoad; v += 3) rsp.drawTriangle(v, v + 1, v + 2);
        }
        h.state->fullSync();
    }

    render_double::RecordingRenderDevice device;
    std::unique_ptr<Plix::RenderWorker> worker;
    std::array<std::unique_ptr<Plix::BufferUploader>, 2> uploaders;
    rsp_harness::Harness h;
    std::unique_ptr<Plix::Workload> second = std::make_unique<Plix::Workload>();
    Plix::Interpreter interpreter;
};

void fullSyncFrame(benchmark::State& state) {
    Frame frame;
    for (auto _ : state) {
        frame.record();
        benchmark::DoNotOptimize(frame.h.state->nextWorkload->drawData.shaderDescriptions.data());
    }
    const Plix::Workload& published = *frame.h.state->nextWorkload;
    // This is checked once, on the last iteration's workload: 5,000 triangles give 15,000 face
    // indices, three per triangle.
    if (published.drawData.faceIndices.size() != vertexCount) {
        state.SkipWithError("the frame did not record every triangle");
    }
    // Items are vertices, as in glmTransform, so the two rates compare directly.
    state.SetItemsProcessed(state.iterations() * vertexCount);
}
BENCHMARK(fullSyncFrame)->Unit(benchmark::kMicrosecond);

// projection × model is multiplied once outside the loop; each vertex then costs one mat4 × vec4
// with w = 1.
void glmTransform(benchmark::State& state) {
    const std::vector<rsp_harness::Vertex> input = vertices();
    const glm::mat4 combined = rsp_harness::toGlm(projection) * rsp_harness::toGlm(model);
    std::vector<glm::vec4> output(vertexCount);
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < vertexCount; i++) {
            const rsp_harness::Vertex& v = input[i];
            output[i] = combined * glm::vec4(float(v.x), float(v.y), float(v.z), 1.0f);
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * vertexCount);
}
BENCHMARK(glmTransform)->Unit(benchmark::kMicrosecond);

// Keeps every repetition's time as well, for the spread.
class SpreadReporter : public bench::RatioReporter {
public:
    // Every run goes to RatioReporter first, so its lookups keep working. Then each repetition's
    // time is kept, skipping aggregate rows, errored runs and runs with no iterations. Times come
    // in the run's unit; × 1e9 / multiplier gives nanoseconds, e.g. 250 µs × 1e9 / 1e6 = 250,000
    // ns.
    void ReportRuns(const std::vector<Run>& runs) override {
        RatioReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            samples[run.run_name.function_name].push_back(run.GetAdjustedRealTime() * 1e9 /
                                                          benchmark::GetTimeUnitMultiplier(run.time_unit));
        }
    }
    // (largest - smallest) / median of the repetitions, in percent.
    double spread(const std::string& name) const {
        const auto found = samples.find(name);
        if (found == samples.end() || found->second.empty()) return 0.0;
        const auto [low, high] = std::minmax_element(found->second.begin(), found->second.end());
        const double middle = nanoseconds(name);
        return middle > 0 ? 100.0 * (*high - *low) / middle : 0.0;
    }

private:
    // Nanoseconds per repetition, keyed by the function name without arguments, which is the key
    // main passes to spread.
    std::map<std::string, std::vector<double>> samples;
};

} // namespace

int main(int argc, char** argv) {
    bench::initializeRepeated(argc, argv, 7);
    SpreadReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double frame = reporter.nanoseconds("fullSyncFrame");
    const double glm = reporter.nanoseconds("glmTransform");
    // The line is printed only when both times are positive, so frame / glm never divides by zero.
    if (frame > 0 && glm > 0) {
        std::printf("5,000 triangles through the full sync: %.1f us (spread %.1f %%); GLM transforming their %u "
                    "vertices: %.1f us (spread %.1f %%); full sync / GLM = %.1f\n",
                    frame / 1000.0, reporter.spread("fullSyncFrame"), vertexCount, glm / 1000.0,
                    reporter.spread("glmTransform"), frame / glm);
    }
    benchmark::Shutdown();
    return 0;
}
