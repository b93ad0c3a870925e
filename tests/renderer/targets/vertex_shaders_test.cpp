// The vertex compute programs on lavapipe, through their rows of the fixed
// program table: the RSP process pass (transforms, fog, lights, texture
// generation), the modifications of screen positions, the world-space pass
// and the vertex depth test, single-sampled and at 4 samples.
//
// Inputs are laid out as the frame's draw data uploads them: positions and
// texture coordinates as 32-bit floats, colours (or normals) as bytes read
// through an unsigned and a signed view, per-vertex indices as 16-bit words
// (light counts as bytes). Expected values are the programs' worked examples or
// are worked out from their formulas beside each row.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fixed_program_harness.h"
#include "interpret/rsp_records.h"
#include "rhi/render_descriptor_set.h"
#include "targets/framebuffer_descriptor_sets.h"
#include "targets/rsp_descriptor_sets.h"
#include "targets/vertex_pass_constants.h"

namespace {

using Tarvis::RenderBarrierStages;
using Tarvis::RenderBuffer;
using Tarvis::RenderBufferAccess;
using Tarvis::RenderBufferBarrier;
using Tarvis::RenderBufferFlags;
using Tarvis::RenderFormat;
using Tarvis::RenderHeapType;

using Float2 = std::array<float, 2>;
using Float3 = std::array<float, 3>;
using Float4 = std::array<float, 4>;
using Matrix = std::array<float, 16>; // element (r, c) at 4r + c; points are row vectors

constexpr Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

Matrix translation(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

// Rows (0, 1, 0), (0, 0, 1), (1, 0, 0). A point (p × M) goes x to y, y to z,
// z to x; a direction (M × d) x to z, y to x, z to y: a program that mixes
// the two conventions up lands on another axis.
constexpr Matrix kRotateAxes = {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1};

Plix::Float3 f3(float x, float y, float z) { return {x, y, z}; }

// ---- The process pass's inputs --------------------------------------------------

struct Vertex {
    Float3 pos{};
    Float3 vel{};
    Float2 tc{};
    Float2 tcVel{};
    std::array<std::uint8_t, 4> col{}; // r, g, b, a, or a lit vertex's normal x, y, z and alpha
    std::uint16_t viewProj = 0;
    std::uint16_t world = 0;
    std::uint16_t fog = 0;        // 0 none, else fogs index + 1
    std::uint16_t lightIndex = 0; // first light
    std::uint8_t lightCount = 0;  // 0 unlit, else the lights and the ambient one last
    std::uint16_t lookAt = 0;     // lookAts index × 4 + 1, + 2 more with linear generation
};

// A normal's byte as the console stores it: signed, 127 for 1.
constexpr std::uint8_t normalByte(int value) { return static_cast<std::uint8_t>(static_cast<std::int8_t>(value)); }

struct ProcessScene {
    std::vector<Vertex> vertices;
    std::vector<Plix::RSPViewport> viewports{{f3(1, 1, 1), f3(0, 0, 0)}};
    std::vector<Plix::RSPFog> fogs{{0.0f, 0.0f}};
    std::vector<Plix::RSPLight> lights{{}};
    std::vector<Plix::RSPLookAt> lookAts{{}};
    std::vector<Matrix> viewProj{kIdentity};
    std::vector<Matrix> world{kIdentity};
    Plix::RSPProcessCB constants{};
};

struct ProcessOutput {
    std::vector<Float4> pos;
    std::vector<Float2> tc;
    std::vector<Float4> col;
};

constexpr float kUnwritten = -12345.0f;

// ---- The fixture ----------------------------------------------------------------

class VertexShadersTest : public vulkan_test::FixedProgramTest {
protected:
    void TearDown() override {
        views.clear();
        outputs.clear();
        FixedProgramTest::TearDown();
    }

    template <typename T> RenderBuffer* structuredInput(const std::vector<T>& values) {
        return upload(values.data(), values.size() * sizeof(T), RenderBufferFlags::STORAGE);
    }

    // A buffer read through formatted views; `values` must not be empty.
    template <typename T> RenderBuffer* formattedInput(const std::vector<T>& values) {
        return upload(values.data(), values.size() * sizeof(T), RenderBufferFlags::FORMATTED);
    }

    const Tarvis::RenderBufferFormattedView* view(RenderBuffer* buffer, RenderFormat format) {
        views.push_back(buffer->createBufferFormattedView(format));
        return views.back().get();
    }

    void setFormatted(Plix::DescriptorSetRecord& record, std::uint32_t index, RenderBuffer* buffer,
                      RenderFormat format) {
        record.descriptorSet->setBuffer(index, buffer, 0, nullptr, view(buffer, format));
    }

    void setStructured(Plix::DescriptorSetRecord& record, std::uint32_t index, RenderBuffer* buffer,
                       std::uint32_t stride) {
        const Tarvis::RenderBufferStructuredView structured{stride, 0};
        record.descriptorSet->setBuffer(index, buffer, 0, &structured, nullptr);
    }

    // A storage buffer the program writes, starting as `initial`; read back
    // after the dispatch by readOutputs.
    template <typename T> RenderBuffer* output(const std::vector<T>& initial) {
        const std::uint64_t bytes = initial.size() * sizeof(T);
        outputs.push_back({device->createBuffer(vulkan_test::bufferOf(bytes, RenderHeapType::UPLOAD,
                                                                      RenderBufferFlags::STORAGE)),
                           device->createBuffer(vulkan_test::bufferOf(bytes, RenderHeapType::READBACK,
                                                                      RenderBufferFlags::NONE)),
                           bytes});
        std::memcpy(outputs.back().storage->map(0, nullptr), initial.data(), bytes);
        outputs.back().storage->unmap(0, nullptr);
        return outputs.back().storage.get();
    }

    // Opens the list and readies every output for the program's writes.
    void beginDispatch() {
        list->begin();
        std::vector<RenderBufferBarrier> barriers;
        for (const Output& out : outputs) barriers.emplace_back(out.storage.get(), RenderBufferAccess::WRITE);
        list->barriers(RenderBarrierStages::COMPUTE, barriers.data(), static_cast<std::uint32_t>(barriers.size()),
                       nullptr, 0);
    }

    // Copies every output into its read-back buffer, runs the list and waits.
    void finishDispatch() {
        std::vector<RenderBufferBarrier> barriers;
        for (const Output& out : outputs) {
            barriers.emplace_back(out.storage.get(), RenderBufferAccess::READ);
            barriers.emplace_back(out.readback.get(), RenderBufferAccess::WRITE);
        }
        list->barriers(RenderBarrierStages::COPY, barriers.data(), static_cast<std::uint32_t>(barriers.size()),
                       nullptr, 0);
        for (const Output& out : outputs) list->copyBufferRegion(out.readback.get(), out.storage.get(), out.bytes);
        std::vector<RenderBufferBarrier> done;
        for (const Output& out : outputs) done.emplace_back(out.readback.get(), RenderBufferAccess::READ);
        list->barriers(RenderBarrierStages::COPY, done.data(), static_cast<std::uint32_t>(done.size()), nullptr, 0);
        list->end();
        submitAndWait();
    }

    // The read-back contents of output `index` (in the order they were made).
    template <typename T> std::vector<T> outputValues(std::size_t index) {
        const Output& out = outputs.at(index);
        return readBuffer<T>(out.readback.get(), out.bytes / sizeof(T));
    }

    ProcessOutput runProcess(vulkan_test::FixedProgramRun& run, const ProcessScene& scene) {
        outputs.clear();
        std::vector<float> pos, vel, tc, tcVel;
        std::vector<std::uint8_t> col, lightCounts;
        std::vector<std::uint16_t> viewProj, world, fog, lightIndices, lookAt;
        for (const Vertex& v : scene.vertices) {
            pos.insert(pos.end(), v.pos.begin(), v.pos.end());
            vel.insert(vel.end(), v.vel.begin(), v.vel.end());
            tc.insert(tc.end(), v.tc.begin(), v.tc.end());
            tcVel.insert(tcVel.end(), v.tcVel.begin(), v.tcVel.end());
            col.insert(col.end(), v.col.begin(), v.col.end());
            viewProj.push_back(v.viewProj);
            world.push_back(v.world);
            fog.push_back(v.fog);
            lightIndices.push_back(v.lightIndex);
            lightCounts.push_back(v.lightCount);
            lookAt.push_back(v.lookAt);
        }
        auto& set = run.set<Plix::RSPProcessDescriptorSet>(0);
        setFormatted(set, set.srcPos, formattedInput(pos), RenderFormat::R32_FLOAT);
        setFormatted(set, set.srcVel, formattedInput(vel), RenderFormat::R32_FLOAT);
        setFormatted(set, set.srcTc, formattedInput(tc), RenderFormat::R32_FLOAT);
        setFormatted(set, set.srcTcVel, formattedInput(tcVel), RenderFormat::R32_FLOAT);
        RenderBuffer* colors = formattedInput(col);
        setFormatted(set, set.srcCol, colors, RenderFormat::R8_UINT);
        setFormatted(set, set.srcNorm, colors, RenderFormat::R8_SINT);
        setFormatted(set, set.srcViewProjIndices, formattedInput(viewProj), RenderFormat::R16_UINT);
        setFormatted(set, set.srcWorldIndices, formattedInput(world), RenderFormat::R16_UINT);
        setFormatted(set, set.srcFogIndices, formattedInput(fog), RenderFormat::R16_UINT);
        setFormatted(set, set.srcLightIndices, formattedInput(lightIndices), RenderFormat::R16_UINT);
        setFormatted(set, set.srcLightCounts, formattedInput(lightCounts), RenderFormat::R8_UINT);
        setFormatted(set, set.srcLookAtIndices, formattedInput(lookAt), RenderFormat::R16_UINT);
        setStructured(set, set.rspViewportVector, structuredInput(scene.viewports), sizeof(Plix::RSPViewport));
        setStructured(set, set.rspFogVector, structuredInput(scene.fogs), sizeof(Plix::RSPFog));
        setStructured(set, set.rspLightVector, structuredInput(scene.lights), sizeof(Plix::RSPLight));
        setStructured(set, set.rspLookAtVector, structuredInput(scene.lookAts), sizeof(Plix::RSPLookAt));
        setStructured(set, set.viewProjTransforms, structuredInput(scene.viewProj), sizeof(Matrix));
        setStructured(set, set.worldTransforms, structuredInput(scene.world), sizeof(Matrix));
        const std::size_t count = scene.vertices.size();
        setStructured(set, set.dstPos, output(std::vector<Float4>(count, Float4{kUnwritten, 0, 0, 0})), 16);
        setStructured(set, set.dstTc, output(std::vector<Float2>(count, Float2{kUnwritten, 0})), 8);
        setStructured(set, set.dstCol, output(std::vector<Float4>(count, Float4{kUnwritten, 0, 0, 0})), 16);

        beginDispatch();
        recordDispatchOver(run, &scene.constants, scene.constants.vertexCount);
        finishDispatch();
        return {outputValues<Float4>(0), outputValues<Float2>(1), outputValues<Float4>(2)};
    }

    struct Output {
        std::unique_ptr<RenderBuffer> storage;
        std::unique_ptr<RenderBuffer> readback;
        std::uint64_t bytes = 0;
    };
    std::vector<Output> outputs;
    std::vector<std::unique_ptr<Tarvis::RenderBufferFormattedView>> views;
};

// Compares component by component within `tolerance` of the expected value's
// size (at least 1).
template <std::size_t N>
::testing::AssertionResult near(const std::array<float, N>& actual, const std::array<float, N>& expected,
                                float tolerance) {
    for (std::size_t i = 0; i < N; i++) {
        const float allowed = tolerance * std::max(1.0f, std::fabs(expected[i]));
        if (!(std::fabs(actual[i] - expected[i]) <= allowed)) {
            ::testing::AssertionResult failure = ::testing::AssertionFailure();
            failure << "component " << i << ": (";
            for (std::size_t j = 0; j < N; j++) failure << (j ? ", " : "") << actual[j];
            failure << ") expected (";
            for (std::size_t j = 0; j < N; j++) failure << (j ? ", " : "") << expected[j];
            return failure << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// ---- Process: positions -----------------------------------------------------------

struct PositionCase {
    const char* name;
    Vertex vertex;
    Matrix world;
    Matrix viewProj;
    Plix::RSPViewport viewport;
    float curFrameWeight;
    Float4 expected; // dstPos: screen x, y, z and w
};

// Screen = (clip.x / w, clip.y / -w, clip.z / w) × scale + translate, clip =
// (pos - vel × (1 - weight), 1) × world × viewProj.
const PositionCase kPositionCases[] = {
    // (1, 2, 3) + (10, 0, 0) = (11, 2, 3); the projection doubles x and y and
    // takes w from z: clip (22, 4, 3, 3); NDC (22/3, -4/3, 1); × (160, 120, 0.5)
    // + (160, 120, 0.5).
    {"world_then_view_projection_then_viewport",
     {.pos = {1, 2, 3}},
     translation(10, 0, 0),
     {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0},
     {f3(160, 120, 0.5f), f3(160, 120, 0.5f)},
     1.0f,
     {22.0f / 3.0f * 160 + 160, -4.0f / 3.0f * 120 + 120, 1.0f, 3.0f}},
    // Weight 1: the velocity has no effect.
    {"current_weight_one_ignores_velocity",
     {.pos = {1, 2, 3}, .vel = {2, 4, 6}},
     kIdentity,
     kIdentity,
     {f3(1, 1, 1), f3(0, 0, 0)},
     1.0f,
     {1, -2, 3, 1}},
    // Weight 0: back by one full velocity, (1, 2, 3) - (2, 4, 6).
    {"current_weight_zero_moves_back_one_velocity",
     {.pos = {1, 2, 3}, .vel = {2, 4, 6}},
     kIdentity,
     kIdentity,
     {f3(1, 1, 1), f3(0, 0, 0)},
     0.0f,
     {-1, 2, -3, 1}},
    // The projection's w column is all 0, so clip w is 0 and becomes
    // 0.000001: (2e-6, -3e-6, 5e-7) / 1e-6 with y negated.
    {"clip_w_zero_becomes_one_millionth",
     {.pos = {2e-6f, -3e-6f, 5e-7f}},
     kIdentity,
     {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
     {f3(1, 1, 1), f3(0, 0, 0)},
     1.0f,
     {2.0f, 3.0f, 0.5f, 0.000001f}},
};

TEST_F(VertexShadersTest, vertex_shaders_process_positions) {
    vulkan_test::FixedProgramRun& run = makeProgram(Plix::FixedProgramId::RSPProcess);
    for (const PositionCase& row : kPositionCases) {
        SCOPED_TRACE(row.name);
        ProcessScene scene;
        // The vertex's transforms and viewport sit at index 1, behind
        // entries that would give other values.
        Vertex vertex = row.vertex;
        vertex.viewProj = 1;
        vertex.world = 1;
        scene.vertices = {vertex};
        scene.viewProj = {translation(100, 100, 100), row.viewProj};
        scene.world = {translation(-50, -50, -50), row.world};
        scene.viewports = {{f3(7, 7, 7), f3(9, 9, 9)}, row.viewport};
        scene.constants = {0, 1, 0.5f, row.curFrameWeight};
        const ProcessOutput out = runProcess(run, scene);
        EXPECT_TRUE(near(out.pos[0], row.expected, 1e-5f));
    }
}

// Only vertices [vertexStart, vertexStart + vertexCount) are written, each at
// its own index; the dispatch's spare threads write nothing.
TEST_F(VertexShadersTest, vertex_shaders_process_covers_only_its_range) {
    vulkan_test::FixedProgramRun& run = makeProgram(Plix::FixedProgramId::RSPProcess);
    ProcessScene scene;
    for (int i = 0; i < 4; i++) scene.vertices.push_back({.pos = {float(i), 0, 0}, .col = {0, 0, 0, 255}});
    scene.constants = {1, 2, 1.0f, 1.0f};
    const ProcessOutput out = runProcess(run, scene);
    EXPECT_EQ(out.pos[0][0], kUnwritten);
    EXPECT_TRUE(near(out.pos[1], {1, 0, 0, 1}, 1e-6f));
    EXPECT_TRUE(near(out.pos[2], {2, 0, 0, 1}, 1e-6f));
    EXPECT_EQ(out.pos[3][0], kUnwritten);
    EXPECT_EQ(out.tc[3][0], kUnwritten);
    EXPECT_EQ(out.col[3][0], kUnwritten);
}

// ---- Process: colour and alpha ---------------------------------------------------

struct ColorCase {
    const char* name;
    Vertex vertex;
    std::vector<Plix::RSPLight> lights;
    Matrix world;
    Float4 expected; // dstCol
    float tolerance;
};

Plix::RSPLight directional(Plix::Float3 dir, Plix::Float3 col) { return {dir, col, col, 0, 0, 0}; }
Plix::RSPLight ambient(Plix::Float3 col) { return {f3(0, 0, 0), col, col, 0, 0, 0}; }
Plix::RSPLight point(Plix::Float3 pos, Plix::Float3 col, std::uint32_t kc, std::uint32_t kl, std::uint32_t kq) {
    return {pos, col, col, kc, kl, kq};
}

// The fog table every case has: fog index 1 is entry 0, {mul 100, offset 50}.
const ColorCase kColorCases[] = {
    // Fog index 0 keeps the vertex's own alpha, though a fog entry exists.
    {"fog_index_zero_keeps_the_vertex_alpha",
     {.pos = {0, 0, 0.5f}, .col = {10, 20, 30, 200}},
     {},
     kIdentity,
     {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 200 / 255.0f},
     1e-6f},
    // clip (0, 0, 0.5, 1): (0.5 / 1 × 100 + 50) / 255.
    {"fog_alpha_follows_depth_over_w",
     {.pos = {0, 0, 0.5f}, .col = {10, 20, 30, 200}, .fog = 1},
     {},
     kIdentity,
     {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 100 / 255.0f},
     1e-6f},
    // A negative depth counts as 0: 50 / 255.
    {"fog_takes_negative_depth_as_zero",
     {.pos = {0, 0, -0.5f}, .col = {0, 0, 0, 200}, .fog = 1},
     {},
     kIdentity,
     {0, 0, 0, 50 / 255.0f},
     1e-6f},
    // (6 × 100 + 50) / 255 is above 1.
    {"fog_alpha_clamps_to_one",
     {.pos = {0, 0, 6.0f}, .col = {0, 0, 0, 0}, .fog = 1},
     {},
     kIdentity,
     {0, 0, 0, 1},
     1e-6f},
    // One light is the ambient one: its colour exactly, clamped to 1,
    // whatever the normal.
    {"one_light_gives_exactly_the_ambient_colour",
     {.col = {normalByte(0), normalByte(-127), normalByte(0), 255}, .lightIndex = 1, .lightCount = 1},
     {directional(f3(0, -1, 0), f3(1, 1, 1)), ambient(f3(0.25f, 0.5f, 1.5f))},
     kIdentity,
     {0.25f, 0.5f, 1.0f, 1.0f},
     0.0f},
    // The light's direction (1, 0, 0) goes through the world matrix as
    // M × d: (0, 0, 1), which the normal (0, 0, 1) faces fully. The ambient
    // (0.1, 0.2, 0.3) plus (0.5, 0.25, 0.125).
    {"directional_light_direction_through_the_world_matrix",
     {.col = {normalByte(0), normalByte(0), normalByte(127), 128}, .lightCount = 2},
     {directional(f3(2, 0, 0), f3(0.5f, 0.25f, 0.125f)), ambient(f3(0.1f, 0.2f, 0.3f))},
     kRotateAxes,
     {0.6f, 0.45f, 0.425f, 128 / 255.0f},
     1e-6f},
    // A light behind the surface adds nothing.
    {"directional_light_from_behind_adds_nothing",
     {.col = {normalByte(0), normalByte(0), normalByte(127), 255}, .lightCount = 2},
     {directional(f3(0, 0, -1), f3(1, 1, 1)), ambient(f3(0.1f, 0.2f, 0.3f))},
     kIdentity,
     {0.1f, 0.2f, 0.3f, 1},
     1e-6f},
    // delta (0, 0, 8): dist = sqrt(2 × 64) with the depth counted twice,
    // direction (0, 0, 0.707), intensity min(0.707 × 4, 1) = 1; denominator
    // 0.5 + 8/16 + 0 + 4096/524288 × 128 = 2, attenuation 0.5. Counted once,
    // dist² would be 64 and the attenuation 2/3.
    {"point_light_counts_the_depth_difference_twice",
     {.col = {normalByte(0), normalByte(0), normalByte(127), 255}, .lightCount = 2},
     {point(f3(0, 0, 8), f3(0.5f, 1.0f, 0.25f), 8, 0, 4096), ambient(f3(0, 0, 0))},
     kIdentity,
     {0.25f, 0.5f, 0.125f, 1},
     1e-6f},
    // The Part's wrap: dist 4096/3, denominator 0.5 + 2/16 + 1/32768 × 4096/3
    // = 2/3, 1 / denominator = 1.5, and 1.5 mod 1.0000009536743164 =
    // 0.49999904632568359, before the colour 1 multiplies it.
    {"point_light_attenuation_wraps_above_one",
     {.col = {normalByte(127), normalByte(0), normalByte(0), 255}, .lightCount = 2},
     {point(f3(4096.0f / 3.0f, 0, 0), f3(1, 1, 1), 2, 1, 0), ambient(f3(0, 0, 0))},
     kIdentity,
     {0.49999904632568359f, 0.49999904632568359f, 0.49999904632568359f, 1},
     2e-6f},
    // Denominator 0.5 + 2/16 = 0.625 at dist 1: 1.6 wraps to
    // 1.6 - 1.0000009536743164 = 0.5999990463.
    {"point_light_attenuation_wraps_at_one_point_six",
     {.col = {normalByte(127), normalByte(0), normalByte(0), 255}, .lightCount = 2},
     {point(f3(1, 0, 0), f3(1, 0.5f, 0.25f), 2, 0, 0), ambient(f3(0, 0, 0))},
     kIdentity,
     {0.5999990463f, 0.29999952f, 0.14999976f, 1},
     2e-6f},
};

TEST_F(VertexShadersTest, vertex_shaders_process_colours_and_alpha) {
    vulkan_test::FixedProgramRun& run = makeProgram(Plix::FixedProgramId::RSPProcess);
    for (const ColorCase& row : kColorCases) {
        SCOPED_TRACE(row.name);
        ProcessScene scene;
        scene.vertices = {row.vertex};
        scene.fogs = {{100.0f, 50.0f}};
        if (!row.lights.empty()) scene.lights = row.lights;
        scene.world = {row.world};
        scene.constants = {0, 1, 1.0f, 1.0f};
        const ProcessOutput out = runProcess(run, scene);
        EXPECT_TRUE(near(out.col[0], row.expected, row.tolerance));
    }
}

// ---- Process: texture coordinates ---------------------------------------------------

struct TexcoordCase {
    const char* name;
    Vertex vertex;
    float curFrameWeight;
    Float2 expected; // dstTc
    float tolerance;
};

// The look-at table every case has: entry 1 is x (3, 0, 0) and y (0, 2, 0),
// normalised by the program; entry 0 points elsewhere.
const TexcoordCase kTexcoordCases[] = {
    // (10, 20) - (4, 8) × (1 - 0.25).
    {"velocity_scaled_by_the_current_weight",
     {.tc = {10, 20}, .tcVel = {4, 8}, .col = {0, 0, 0, 255}},
     0.25f,
     {7, 14},
     1e-6f},
    // Normal (1, 0, 0): g = (1, 0); spherical (g + 1) × 512 = (1024, 512);
    // × scale (65536, 32768) / 65536. The velocity plays no part.
    {"spherical_generation",
     {.tc = {65536, 32768}, .tcVel = {100, 100}, .col = {normalByte(127), 0, 0, 255}, .lookAt = 1 * 4 + 1},
     0.25f,
     {1024, 256},
     1e-6f},
    // Linear: acos(-1) × 1024/π = 1024 and acos(0) × 1024/π = 512.
    {"linear_generation",
     {.tc = {65536, 65536}, .col = {normalByte(127), 0, 0, 255}, .lookAt = 1 * 4 + 3},
     1.0f,
     {1024, 512},
     1e-4f},
};

TEST_F(VertexShadersTest, vertex_shaders_process_texture_coordinates) {
    vulkan_test::FixedProgramRun& run = makeProgram(Plix::FixedProgramId::RSPProcess);
    for (const TexcoordCase& row : kTexcoordCases) {
        SCOPED_TRACE(row.name);
        ProcessScene scene;
        scene.vertices = {row.vertex};
        scene.lookAts = {{f3(0, 1, 0), f3(1, 0, 0)}, {f3(3, 0, 0), f3(0, 2, 0)}};
        scene.constants = {0, 1, 1.0f, row.curFrameWeight};
        const ProcessOutput out = runProcess(run, scene);
        EXPECT_TRUE(near(out.tc[0], row.expected, row.tolerance));
    }
}

// ---- Modify -------------------------------------------------------------------------

struct ModifyCase {
    const char* name;
    std::vector<std::uint32_t> words; // pairs (vertex << 1 | depth, value)
    std::uint32_t modifyCount;
    std::vector<std::pair<std::uint32_t, Float4>> changed; // vertex, its new screen position
};

constexpr std::uint32_t kModifyVertices = 5;

Float4 initialScreen(std::uint32_t vertex) {
    const float base = 10.0f * static_cast<float>(vertex);
    return {base, base + 1, base + 2, base + 3};
}

const ModifyCase kModifyCases[] = {
    // The Part's example: w0 = 7 is vertex 3's depth, 0x18000 / 65536 = 1.5.
    {"w0_seven_sets_the_depth_of_vertex_three", {7, 0x00018000}, 1, {{3, {30, 31, 1.5f, 33}}}},
    // Even w0: x from the high half, y from the low half, signed 13.2:
    // 0xFFF8 = -8 → -2, 0x0029 = 41 → 10.25.
    {"even_w0_sets_x_and_y_in_fixed_point", {6, 0xFFF80029}, 1, {{3, {-2.0f, 10.25f, 32, 33}}}},
    // Only modifyCount pairs are applied.
    {"pairs_past_the_count_are_not_applied", {2, 0x00040008, 9, 0x00020000}, 1, {{1, {1, 2, 12, 13}}}},
    // A vertex past the outputs changes nothing.
    {"vertex_past_the_outputs_changes_nothing", {(kModifyVertices + 2) << 1, 0x00040008}, 1, {}},
};

TEST_F(VertexShadersTest, vertex_shaders_modify_screen_positions) {
    vulkan_test::FixedProgramRun& run = makeProgram(Plix::FixedProgramId::RSPModify);
    for (const ModifyCase& row : kModifyCases) {
        SCOPED_TRACE(row.name);
        outputs.clear();
        std::vector<Float4> screen;
        for (std::uint32_t v = 0; v < kModifyVertices; v++) screen.push_back(initialScreen(v));
        auto& set = run.set<Plix::RSPModifyDescriptorSet>(0);
        setFormatted(set, set.srcModifyPos, formattedInput(row.words), RenderFormat::R32_UINT);
        setStructured(set, set.screenPos, output(screen), 16);
        const Plix::RSPModifyCB constants{row.modifyCount};
        beginDispatch();
        recordDispatchOver(run, &constants, row.modifyCount);
        finishDispatch();
        for (const auto& [vertex, position] : row.changed) screen[vertex] = position;
        const std::vector<Float4> result = outputValues<Float4>(0);
        for (std::uint32_t v = 0; v < kModifyVertices; v++) {
            EXPECT_EQ(result[v], screen[v]) << "vertex " << v;
        }
    }
}

// ---- World ----------------------------------------------------------------------------

// Vertex 1 uses matrix set 1: world translation (10, 20, 30), previous world
// a scale of 2, inverse-transpose the axis rotation. pos (1, 2, 3), vel
// (1, 1, 1), weights 0.25 (previous) and 0.5 (current):
//   cur  = (0.5, 1.5, 2.5) + (10, 20, 30)        = (10.5, 21.5, 32.5, 1)
//   prev = (0.25, 1.25, 2.25) × 2                = (0.5, 2.5, 4.5, 1)
//   normal (0, 0, 5) × rotation = (5, 0, 0) → (1, 0, 0, 1)
// Vertex 2 has a zero normal: (0, 0, 0, 1). Vertex 0 is before vertexStart.
TEST_F(VertexShadersTest, vertex_shaders_world_positions_normals_and_velocities) {
    vulkan_test::FixedProgramRun& run = makeProgram(Plix::FixedProgramId::RSPWorld);
    const std::vector<float> pos = {0, 0, 0, 1, 2, 3, 1, 2, 3};
    const std::vector<float> vel = {0, 0, 0, 1, 1, 1, 0, 0, 0};
    const std::vector<std::uint8_t> norm = {0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0};
    const std::vector<std::uint16_t> indices = {0, 1, 0};
    const Matrix scale2 = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    auto& set = run.set<Plix::RSPWorldDescriptorSet>(0);
    setFormatted(set, set.srcPos, formattedInput(pos), RenderFormat::R32_FLOAT);
    setFormatted(set, set.srcVel, formattedInput(vel), RenderFormat::R32_FLOAT);
    setFormatted(set, set.srcNorm, formattedInput(norm), RenderFormat::R8_SINT);
    setFormatted(set, set.srcIndices, formattedInput(indices), RenderFormat::R16_UINT);
    setStructured(set, set.worldMats, structuredInput(std::vector<Matrix>{kIdentity, translation(10, 20, 30)}), 64);
    setStructured(set, set.invTWorldMats, structuredInput(std::vector<Matrix>{kIdentity, kRotateAxes}), 64);
    setStructured(set, set.prevWorldMats, structuredInput(std::vector<Matrix>{kIdentity, scale2}), 64);
    const std::vector<Float4> unwritten(3, Float4{kUnwritten, 0, 0, 0});
    setStructured(set, set.dstPos, output(unwritten), 16);
    setStructured(set, set.dstNorm, output(unwritten), 16);
    setStructured(set, set.dstVel, output(unwritten), 16);
    const Plix::RSPWorldCB constants{1, 2, 0.25f, 0.5f};
    beginDispatch();
    recordDispatchOver(run, &constants, constants.vertexCount);
    finishDispatch();

    const std::vector<Float4> dstPos = outputValues<Float4>(0);
    const std::vector<Float4> dstNorm = outputValues<Float4>(1);
    const std::vector<Float4> dstVel = outputValues<Float4>(2);
    EXPECT_EQ(dstPos[0][0], kUnwritten);
    EXPECT_EQ(dstNorm[0][0], kUnwritten);
    EXPECT_EQ(dstVel[0][0], kUnwritten);
    EXPECT_TRUE(near(dstPos[1], {10.5f, 21.5f, 32.5f, 1}, 1e-6f));
    EXPECT_TRUE(near(dstNorm[1], {1, 0, 0, 1}, 1e-6f));
    EXPECT_TRUE(near(dstVel[1], {10, 19, 28, 0}, 1e-6f));
    // Vertex 2: pos (1, 2, 3), no velocity, identity matrices.
    EXPECT_TRUE(near(dstPos[2], {1, 2, 3, 1}, 1e-6f));
    EXPECT_TRUE(near(dstNorm[2], {0, 0, 0, 1}, 0.0f));
    EXPECT_TRUE(near(dstVel[2], {0, 0, 0, 0}, 0.0f));
}

// ---- Vertex depth test -------------------------------------------------------------------

struct TestZCase {
    const char* name;
    Float4 screen;         // the vertex's screen position
    float resolutionScale; // both axes
    float depthAtTexel;    // the background depth at (3, 1); every other texel is 0
    bool collapsed;
};

// Faces 100 to 109, the copy takes three from index 2 to output index 1.
const TestZCase kTestZCases[] = {
    // The Part's example: bg equal to the vertex depth hides it.
    {"background_equal_to_the_vertex_depth_collapses", {3.5f, 1.5f, 0.5f, 1}, 1.0f, 0.5f, true},
    {"background_in_front_collapses", {3.5f, 1.5f, 0.5f, 1}, 1.0f, 0.25f, true},
    {"background_behind_copies_the_faces", {3.5f, 1.5f, 0.5f, 1}, 1.0f, 0.75f, false},
    // (1.75, 0.75) × 2 = (3.5, 1.5): the integer parts name texel (3, 1);
    // texel (4, 2) of a rounding program holds 0 and would collapse.
    {"texel_is_the_integer_part_of_the_scaled_position", {1.75f, 0.75f, 0.5f, 1}, 2.0f, 0.75f, false},
};

class VertexTestZTest : public VertexShadersTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(VertexTestZTest, vertex_shaders_depth_test) {
    const std::uint32_t samples = GetParam();
    vulkan_test::FixedProgramRun& run =
        makeProgram(samples > 1 ? Plix::FixedProgramId::VertexTestZMultisampled : Plix::FixedProgramId::VertexTestZ);
    constexpr std::uint32_t kWidth = 8;
    constexpr std::uint32_t kHeight = 4;
    Tarvis::RenderTextureDescription description = vulkan_test::texture2D(
        RenderFormat::D32_FLOAT, kWidth, kHeight, Tarvis::RenderTextureFlags::DEPTH_TARGET);
    description.multisampling.sampleCount = samples;
    std::vector<std::uint32_t> faces;
    for (std::uint32_t i = 0; i < 10; i++) faces.push_back(100 + i);
    constexpr std::uint32_t kVertex = 2;

    for (const TestZCase& row : kTestZCases) {
        SCOPED_TRACE(row.name);
        outputs.clear();
        auto depth = device->createTexture(description);
        Tarvis::RenderFramebufferDescription framebufferDescription;
        framebufferDescription.depthAttachment = depth.get();
        auto framebuffer = device->createFramebuffer(framebufferDescription);

        std::vector<Float4> screen(4, Float4{0, 0, 0, 1});
        screen[kVertex] = row.screen;
        auto& set = run.set<Plix::VertexTestZDescriptorSet>(0);
        setStructured(set, set.screenPos, structuredInput(screen), 16);
        setStructured(set, set.srcFaceIndices, structuredInput(faces), 4);
        setStructured(set, set.dstFaceIndices, output(std::vector<std::uint32_t>(6, 0xDEAD)), 4);
        auto& params = run.set<Plix::FramebufferParamsDescriptorSet>(1);
        params.descriptorSet->setTexture(params.gBackgroundDepth, depth.get(), Tarvis::RenderTextureLayout::DEPTH_READ,
                                         nullptr);

        const Plix::RSPVertexTestZCB constants{{row.resolutionScale, row.resolutionScale}, kVertex, 2, 1, 3};
        beginDispatch();
        const Tarvis::RenderTextureBarrier toDepth(depth.get(), Tarvis::RenderTextureLayout::DEPTH_WRITE);
        list->barriers(RenderBarrierStages::GRAPHICS, nullptr, 0, &toDepth, 1);
        list->setFramebuffer(framebuffer.get());
        list->clearDepth(true, false, 0.0f, 0, nullptr, 0);
        const Tarvis::RenderRect texel{3, 1, 4, 2};
        list->clearDepth(true, false, row.depthAtTexel, 0, &texel, 1);
        const Tarvis::RenderTextureBarrier toRead(depth.get(), Tarvis::RenderTextureLayout::DEPTH_READ);
        list->barriers(RenderBarrierStages::COMPUTE, nullptr, 0, &toRead, 1);
        recordDispatch(run, &constants, 1, 1);
        finishDispatch();

        const std::vector<std::uint32_t> expected =
            row.collapsed ? std::vector<std::uint32_t>{0xDEAD, kVertex, kVertex, kVertex, 0xDEAD, 0xDEAD}
                          : std::vector<std::uint32_t>{0xDEAD, 102, 103, 104, 0xDEAD, 0xDEAD};
        EXPECT_EQ(outputValues<std::uint32_t>(0), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, VertexTestZTest, ::testing::Values(1u, 4u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                             return "samples_" + std::to_string(info.param);
                         });

} // namespace
