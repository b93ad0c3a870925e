// The interpolation passes of one picture over hand-built frames
// (match_frames.h): the widescreen correction of projections, the view and
// projection blend, world transforms without a partner, tile scrolling, and
// the uploads over the recorded lists' GPU copies. Expected matrices are
// worked by hand beside each case.

#include <gtest/gtest.h>

#include "app/buffer_uploader.h"
#include "app/interpolation_passes.h"
#include "app/render_worker.h"
#include "match_frames.h"
#include "recording_render_device.h"

namespace {

using namespace match_frames;
using Plix::InterpolationContext;
using Plix::MatchState;
using Plix::Projection;

constexpr float kWide = 4.0f / 3.0f; // 16:9 over 4:3

Matrix diagonal(float x, float y, float z) {
    Matrix matrix = Matrix::identity();
    matrix.at(0, 0) = x;
    matrix.at(1, 1) = y;
    matrix.at(2, 2) = z;
    return matrix;
}

void expectMatrixNear(const Matrix& expected, const Matrix& actual) {
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(expected.m[i], actual.m[i], 1e-5f) << "element " << i;
}

// A 320 x 240 picture: viewport scale and translation (160, 120) with clip
// ratios (-1, -1, 1, 1) span x 0..1280 and y 0..960 in 10.2 units.
struct Frame {
    Workload& workload;
    std::uint32_t view = 0;

    Frame(Workload& workload, const Matrix& viewMatrix, const Matrix& projection, std::int16_t origin = 0x800,
          Plix::FixedRect scissor = Plix::FixedRect(0, 0, 1280, 960), std::uint8_t aspect = 0)
        : workload(workload) {
        TransformGroup group;
        group.aspect = aspect;
        view = addView(workload, viewMatrix, projection, group);
        Plix::DrawData& data = workload.drawData;
        data.rspViewports.push_back({{160.0f, 120.0f, 1.0f}, {160.0f, 120.0f, 0.0f}});
        data.clipRatios.push_back({-1, -1, 1, 1});
        data.viewportOrigins.push_back(origin);
        addPair(workload);
        DrawCall drawCall = drawCallOver(0, 0);
        drawCall.scissor = scissor;
        addProjection(workload, view, {drawCall});
        pair().scissorUnion = Plix::FixedRect(0, 0, 1280, 960);
    }

    Plix::FramebufferPair& pair() { return workload.framebufferPairs[workload.currentFramebufferPairIndex()]; }
    const Projection& projection() { return pair().projections[0]; }
    const Matrix& list(std::size_t which) { return workload.drawData.interpolatedViewProjections[which][view]; }
};

// Widescreen: a projection that fills the picture is narrowed by the aspect
// scale so the scene keeps its proportions; HUD insets, origin-shifted
// viewports and portrait areas are left alone unless the group says so.
TEST(interpolation, aspect_rule_table) {
    struct Row {
        const char* name;
        std::int16_t origin;
        Plix::FixedRect scissor;
        std::uint8_t aspect;
        float factor;
    };
    const Plix::FixedRect full(0, 0, 1280, 960);
    const Plix::FixedRect square(0, 0, 960, 960);
    const Row rows[] = {
        {"automatic: landscape, full width, origin 2048", 0x800, full, 0, 0.75f},
        {"automatic: origin 1024 is the game's own shift", 0x400, full, 0, 1.0f},
        {"automatic: narrower than the pair's scissors", 0x800, Plix::FixedRect(0, 0, 1000, 960), 0, 1.0f},
        {"automatic: a square area is not widened", 0x800, square, 0, 1.0f},
        {"ASPECT 1 never corrects", 0x800, full, 1, 1.0f},
        {"ASPECT 2 corrects even a square area", 0x800, square, 2, 0.75f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ring ring;
        Frame frame(ring[0], Matrix::identity(), Matrix::identity(), row.origin, row.scissor, row.aspect);
        EXPECT_FLOAT_EQ(row.factor, Plix::projectionAspectFactor(ring[0], frame.pair(), frame.projection(),
                                                                 frame.view, row.aspect, kWide));
    }
}

// Weights (0, 1) and nothing matched: both lists show the recorded frame,
// but the view-projection is rebuilt from the estimates after the aspect
// correction rather than copied.
TEST(interpolation, unmatched_view_rebuilt_from_estimates) {
    Ring ring;
    Frame frame(ring[0], translated(1, 2, 3), diagonal(2, 3, 4));
    ring[0].drawData.viewProjTransforms[frame.view] = Matrix::identity();
    MatchState current, previous;
    current.buildProjectionGroups(ring, {0});
    previous.buildProjectionGroups(ring, {1});
    InterpolationContext context{nullptr, ring, &current, &previous, 1.0f, 0.0f, kWide};
    Plix::interpolateViewProjections(context, nullptr);

    // diag(2, 3, 4, 1) with its x column times 0.75 is diag(1.5, 3, 4, 1); the
    // translation row (1, 2, 3, 1) through it is (1.5, 6, 12, 1).
    Matrix expected = diagonal(1.5f, 3, 4);
    expected.at(3, 0) = 1.5f;
    expected.at(3, 1) = 6.0f;
    expected.at(3, 2) = 12.0f;
    expectMatrixNear(expected, frame.list(2));
    expectMatrixNear(diagonal(1.5f, 3, 4), frame.list(1));
    for (std::size_t i = 0; i < 3; i++)
        EXPECT_EQ(frame.list(i), frame.list(i + 3)) << "list " << i;
    // The identity view nobody draws with keeps its recorded copy.
    EXPECT_EQ(Matrix::identity(), ring[0].drawData.interpolatedViewProjections[2][0]);
}

// A matched camera: the projection follows the view's flags. With both
// clear only the view is blended (and with all its flags clear it stays the
// current one); with the translation flag the projection moves too.
TEST(interpolation, matched_view_projection_follows_the_flags) {
    struct Row {
        const char* name;
        std::uint8_t translationFlag;
        Matrix currentProjection, previousProjection; // at weights 0.5 and 0.25
        Matrix currentView, previousView;
    };
    // Projections diag(4, 4, 4) now and diag(2, 2, 2) before: at 0.5 diag(3),
    // at 0.25 diag(2.5). Views translated by (8, 0, 0) now and 0 before: at 0.5
    // by 4, at 0.25 by 2.
    const Row rows[] = {
        {"both flags clear", 0, diagonal(4, 4, 4), diagonal(4, 4, 4), translated(8, 0, 0), translated(8, 0, 0)},
        {"translation flag", 1, diagonal(3, 3, 3), diagonal(2.5f, 2.5f, 2.5f), translated(4, 0, 0),
         translated(2, 0, 0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ring ring;
        Frame before(ring[1], Matrix::identity(), diagonal(2, 2, 2));
        Frame now(ring[0], translated(8, 0, 0), diagonal(4, 4, 4));
        MatchState current, previous;
        previous.buildProjectionGroups(ring, {1});
        current.buildProjectionGroups(ring, {0});
        Plix::WorkloadInterpolation& records = current.workloadInterpolations[0];
        records.prepare(ring[0], ring[1], 1);
        Plix::TransformInterpolation& view = records.viewInterpolations[now.view];
        view.matched = 1;
        view.previousIndex = before.view;
        view.translationFlag = row.translationFlag;
        view.decomposed = 0; // element by element

        InterpolationContext context{nullptr, ring, &current, &previous, 0.5f, 0.25f, 1.0f};
        Plix::interpolateViewProjections(context, nullptr);
        expectMatrixNear(row.currentView, now.list(0));
        expectMatrixNear(row.currentProjection, now.list(1));
        expectMatrixNear(row.currentView * row.currentProjection, now.list(2));
        expectMatrixNear(row.previousView, now.list(3));
        expectMatrixNear(row.previousProjection, now.list(4));
    }
}

// The free camera replaces the recorded one for its group and is never
// blended with the previous frame.
TEST(interpolation, free_camera_overrides_its_group) {
    Ring ring;
    Frame before(ring[1], Matrix::identity(), diagonal(2, 2, 2));
    Frame now(ring[0], translated(8, 0, 0), diagonal(4, 4, 4));
    ring[0].debuggerCamera.enabled = 1;
    ring[0].debuggerCamera.viewGroup = 0;
    ring[0].debuggerCamera.view = translated(0, 5, 0);
    ring[0].debuggerCamera.projection = diagonal(6, 6, 6);
    MatchState current, previous;
    previous.buildProjectionGroups(ring, {1});
    current.buildProjectionGroups(ring, {0});
    Plix::WorkloadInterpolation& records = current.workloadInterpolations[0];
    records.prepare(ring[0], ring[1], 1);
    records.viewInterpolations[now.view].matched = 1;
    records.viewInterpolations[now.view].previousIndex = before.view;
    records.viewInterpolations[now.view].translationFlag = 1;
    records.viewInterpolations[now.view].decomposed = 0;

    InterpolationContext context{nullptr, ring, &current, &previous, 0.5f, 0.25f, 1.0f};
    Plix::interpolateViewProjections(context, nullptr);
    for (std::size_t i : {0u, 3u})
        expectMatrixNear(translated(0, 5, 0), now.list(i));
    for (std::size_t i : {1u, 4u})
        expectMatrixNear(diagonal(6, 6, 6), now.list(i));
}

// Blending the other records: an unpaired world transform keeps its matrix
// at both weights, a paired one moves; a tile scrolled by 8 is 6 units
// behind at weight 0.25; a lookAt turns back by the unblended share.
TEST(interpolation, worlds_tiles_and_lookats) {
    Ring ring;
    const std::uint32_t lost = addWorld(ring[0], translated(4, 5, 6));
    const std::uint32_t moving = addWorld(ring[0], translated(4, 8, 0));
    const std::uint32_t partner = addWorld(ring[1], translated(0, 0, 0));
    ring[0].drawData.tileParams.resize(1);
    ring[0].drawData.tileParams[0].uls = 100.0f;
    ring[0].drawData.tileParams[0].lrt = 40.0f;
    ring[0].drawData.lookAts.push_back({{0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}});
    MatchState current, previous;
    previous.buildProjectionGroups(ring, {1});
    current.buildProjectionGroups(ring, {0});
    Plix::WorkloadInterpolation& records = current.workloadInterpolations[0];
    records.prepare(ring[0], ring[1], 1);
    Plix::TransformInterpolation& world = records.worldInterpolations[moving];
    world.matched = 1;
    world.previousIndex = partner;
    world.translationFlag = 1;
    world.decomposed = 0;
    records.tileInterpolations[0] = {{8.0f, 0.0f, 0.0f, 0.0f}, {92.0f, 0.0f, 0.0f, 40.0f}, 1};
    records.lookAtInterpolations[0] = {{0.0f, 0.4f, 0.0f, 0.0f}, {0.8f, 0.0f, 0.0f, 0.0f}, 1};

    InterpolationContext context{nullptr, ring, &current, &previous, 0.25f, 0.0f, 1.0f};
    Plix::interpolateWorldTransforms(context, nullptr);
    Plix::interpolateTiles(context, nullptr);
    Plix::interpolateLookAts(context, nullptr);
    const Plix::DrawData& data = ring[0].drawData;

    expectMatrixNear(translated(4, 5, 6), data.currentWorldTransforms[lost]);
    expectMatrixNear(translated(4, 5, 6), data.previousWorldTransforms[lost]);
    // The inverse of a translation by (4, 5, 6), transposed: -4, -5, -6 in
    // the last column.
    Matrix normal = Matrix::identity();
    normal.at(0, 3) = -4.0f;
    normal.at(1, 3) = -5.0f;
    normal.at(2, 3) = -6.0f;
    expectMatrixNear(normal, data.normalTransforms[lost]);
    expectMatrixNear(translated(1, 2, 0), data.currentWorldTransforms[moving]);
    expectMatrixNear(translated(0, 0, 0), data.previousWorldTransforms[moving]);

    EXPECT_FLOAT_EQ(94.0f, data.interpolatedTileParams[0].uls); // 100 - 8 x 0.75
    EXPECT_FLOAT_EQ(40.0f, data.interpolatedTileParams[0].lrt);
    // (0, 1, 0) - 0.75 x (0, 0.4, 0), (1, 0, 0) - 0.75 x (0.8, 0, 0).
    EXPECT_FLOAT_EQ(0.7f, data.interpolatedLookAts[0].x.y);
    EXPECT_FLOAT_EQ(0.4f, data.interpolatedLookAts[0].y.x);
}

// Without matching only the normal transforms are made; the uploads still
// bring the recorded matrices to the GPU, over the copies the shaders read.
TEST(interpolation, uploads_replace_the_recorded_lists) {
    render_double::RecordingRenderDevice device;
    std::unique_ptr<Plix::RenderWorker> worker =
        Plix::createRenderWorker(&device, "Workload Graphics", Tarvis::RenderCommandListType::DIRECT);
    Ring ring;
    addWorld(ring[0], translated(1, 1, 1));
    MatchState current, previous;
    current.buildProjectionGroups(ring, {0});
    InterpolationContext context{worker.get(), ring, &current, &previous, 1.0f, 0.0f, 1.0f};
    Plix::InterpolationRecord views, worlds;
    views.bind(worker.get());
    worlds.bind(worker.get());
    Plix::interpolateViewProjections(context, &views);
    Plix::interpolateWorldTransforms(context, &worlds);
    views.uploader->wait();
    worlds.uploader->wait();

    Plix::DrawBuffers& buffers = ring[0].drawBuffers;
    ASSERT_EQ(1u, views.requests.size());
    EXPECT_EQ(&buffers.viewProjTransforms, views.requests[0].target);
    EXPECT_EQ(64u, views.requests[0].stride);
    EXPECT_EQ(ring[0].drawData.viewProjTransforms.size(), views.requests[0].end);
    ASSERT_EQ(3u, worlds.requests.size());
    EXPECT_EQ(&buffers.worldTransforms, worlds.requests[0].target);
    EXPECT_EQ(ring[0].drawData.worldTransforms.data(), worlds.requests[0].data);
    EXPECT_EQ(&buffers.previousWorldTransforms, worlds.requests[1].target);
    EXPECT_EQ(ring[0].drawData.worldTransforms.data(), worlds.requests[1].data);
    EXPECT_EQ(&buffers.normalTransforms, worlds.requests[2].target);
    EXPECT_EQ(2u, ring[0].drawData.normalTransforms.size());
    EXPECT_TRUE(ring[0].drawData.currentWorldTransforms.empty());
    EXPECT_TRUE(buffers.worldTransforms.hasBuffers());
    EXPECT_TRUE(buffers.normalTransforms.hasBuffers());
}

} // namespace
