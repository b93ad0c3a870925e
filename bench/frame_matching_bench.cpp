// What the workload thread pays per frame with high frame rate on: the
// current match state rebuilt and matched against the previous frame's, for
// two hand-built frames of 5,000 triangles in 200 draw calls (one camera,
// one world transform and one tile per draw call, four draw calls of each
// content). Next to it, the plain cost of XXH3 over every draw-call record
// of both frames (the bytes the matching reads the draw calls from). Prints
// both times and their ratio.

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/buffer_uploader.h"
#include "app/match_state.h"
#include "app/world_transform_matching.h"
#include "ratio_reporter.h"

namespace {

constexpr std::uint32_t kDrawCalls = 200;
constexpr std::uint32_t kTrianglesPerDrawCall = 25; // 5,000 in all
constexpr std::uint32_t kSameContent = 4;

using Ring = std::array<Plix::Workload, 4>;

// One frame; `shift` moves every object a little along x.
void recordFrame(Plix::Workload& workload, float shift) {
    workload.reset();
    Plix::DrawData& data = workload.drawData;
    data.viewEstimates.push_back(Plix::translationMatrix({0, 0, -400}));
    data.projectionEstimates.push_back(Plix::Matrix::identity());
    data.viewProjTransforms.push_back(data.viewEstimates.back());
    data.viewProjTransformGroups.push_back(0);
    workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    Plix::FramebufferPair& pair = workload.framebufferPairs[0];
    pair.addProjection(1, Plix::Projection::Perspective);
    for (std::uint32_t d = 0; d < kDrawCalls; d++) {
        const std::uint32_t world = static_cast<std::uint32_t>(data.worldTransforms.size());
        data.worldTransforms.push_back(
            Plix::translationMatrix({float(d % 20) * 10.0f + shift, float(d / 20) * 10.0f, 0.0f}));
        data.worldTransformGroups.push_back(0);
        data.worldFirstVertices.push_back(static_cast<std::uint32_t>(data.vertexWorldIndices.size()));
        for (std::uint32_t v = 0; v < kTrianglesPerDrawCall * 3; v++) {
            data.positions.insert(data.positions.end(), {float(v % 7), float(v % 5), float(v % 3)});
            data.texcoords.insert(data.texcoords.end(), {float(v), float(v)});
            data.faceIndices.push_back(static_cast<std::uint32_t>(data.vertexWorldIndices.size()));
            data.vertexWorldIndices.push_back(static_cast<std::uint16_t>(world));
        }
        Plix::DrawCallTileParams tile;
        tile.masks = 32;
        tile.uls = float(d) + shift;
        data.tileParams.push_back(tile);
        data.tiles.push_back({});

        Plix::DrawCall drawCall;
        drawCall.combine = {0xFC121824, 0xFF000000 | (d / kSameContent)};
        drawCall.otherMode = {0x00552048, 0xEF000C00};
        drawCall.triangleCount = kTrianglesPerDrawCall;
        drawCall.minTransformIndex = static_cast<std::uint16_t>(world);
        drawCall.maxTransformIndex = static_cast<std::uint16_t>(world);
        drawCall.tileStart = d;
        drawCall.tileCount = 1;
        drawCall.faceIndexStart = static_cast<std::uint32_t>(data.faceIndices.size()) - kTrianglesPerDrawCall * 3;
        pair.addDrawCall(drawCall);
    }
    data.positionVelocities.assign(data.positions.size(), 0.0f);
    data.texcoordVelocities.assign(data.texcoords.size(), 0.0f);
}

struct Frames {
    Frames() {
        recordFrame(ring[0], 0.0f);
        recordFrame(ring[1], 0.5f);
        recordFrame(ring[2], -0.5f);
        // The previous state as a frame of steady matching leaves it:
        // matched against the frame before it.
        older.buildProjectionGroups(ring, {2});
        Plix::buildTransformIdMap(ring[2]);
        previous.buildProjectionGroups(ring, {0});
        previous.matchFrame(nullptr, ring, older, uploader);
    }

    Ring ring;
    Plix::MatchState older;
    Plix::MatchState previous;
    Plix::MatchState current;
    // No group asks for velocities: nothing is submitted.
    Plix::BufferUploader uploader{nullptr};
};

Frames& frames() {
    static Frames kept;
    return kept;
}

void matchFrame(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        f.current.buildProjectionGroups(f.ring, {1});
        benchmark::DoNotOptimize(f.current.matchFrame(nullptr, f.ring, f.previous, f.uploader));
    }
    const std::vector<Plix::TransformInterpolation>& worlds = f.current.workloadInterpolations[1].worldInterpolations;
    std::uint32_t matched = 0;
    for (const Plix::TransformInterpolation& world : worlds)
        matched += world.matched;
    if (matched != kDrawCalls) state.SkipWithError("not every world transform was matched");
    state.SetItemsProcessed(state.iterations() * kDrawCalls);
}
BENCHMARK(matchFrame)->Unit(benchmark::kMicrosecond);

void hashDrawCalls(benchmark::State& state) {
    Frames& f = frames();
    for (auto _ : state) {
        for (std::uint32_t slot : {0u, 1u}) {
            const Plix::Projection& projection = f.ring[slot].framebufferPairs[0].projections[0];
            for (const Plix::DrawCall& drawCall : projection.drawCalls)
                benchmark::DoNotOptimize(XXH3_64bits(&drawCall, sizeof drawCall));
        }
    }
    state.SetItemsProcessed(state.iterations() * kDrawCalls);
}
BENCHMARK(hashDrawCalls)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    bench::initializeRepeated(argc, argv, 5);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double matching = reporter.nanoseconds("matchFrame");
    const double hashing = reporter.nanoseconds("hashDrawCalls");
    if (matching > 0 && hashing > 0) {
        std::printf("two frames of 5,000 triangles in %u draw calls: rebuild and match %.1f us; XXH3 over their "
                    "%u draw-call records (%zu bytes each) %.1f us; matching / hashing = %.1f\n",
                    kDrawCalls, matching / 1000.0, 2 * kDrawCalls, sizeof(Plix::DrawCall), hashing / 1000.0,
                    matching / hashing);
    }
    benchmark::Shutdown();
    return 0;
}
