// The matching of a frame with the one before it, over hand-built workloads:
// camera groups, their pairing, the id pass, the velocities of vertices that
// moved inside a matched transform, and the history a previous state hands
// on. The velocity upload itself is read back on lavapipe
// (frame_matching_vulkan_test.cpp).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/buffer_uploader.h"
#include "app/match_state.h"
#include "app/world_transform_matching.h"
#include "match_frames.h"

namespace {

using namespace match_frames;
using Plix::BufferUploader;
using Plix::MatchResult;
using Plix::MatchState;
using Plix::UploadFlags;
using Plix::WorkloadInterpolation;

// The frame being matched sits in slot 1 and the frame it is matched against in slot 0. The
// velocity fixture below indexes the ring with these same numbers directly.
constexpr std::uint32_t kCurrent = 1;
constexpr std::uint32_t kPrevious = 0;

// Returns the identity with one element of the flat array m replaced. The tests use it to move a
// camera a known amount away from the identity.
Matrix withElement(int index, float value) {
    Matrix m = Matrix::identity();
    m.m[index] = value;
    return m;
}

// Holds one ring and two match states. Tests fill previous() and current() through the
// match_frames helpers, then either call match() or drive the states' methods themselves.
class frame_matching : public ::testing::Test {
protected:
    Workload& current() { return ring[kCurrent]; }
    Workload& previous() { return ring[kPrevious]; }

    // Both states rebuilt; the current one matched against the previous
    // one, whose id map its own matching built a frame earlier.
    MatchResult match() {
        // The previous state's groups and the previous frame's id map are built before the current
        // frame is matched, because matchFrame reads both.
        previousState.buildProjectionGroups(ring, {kPrevious});
        // This fills the previous workload's transformsById, which the id pass looks ids up in.
        // Without it, ids would have nothing to pair with.
        Plix::buildTransformIdMap(previous());
        currentState.buildProjectionGroups(ring, {kCurrent});
        // A null first argument is passed. The returned MatchResult reports whether any upload was
        // made.
        return currentState.matchFrame(nullptr, ring, previousState, uploader);
    }
    // buildProjectionGroups sizes workloadInterpolations to one record per ring slot. The slot
    // kCurrent holds what matchFrame wrote.
    WorkloadInterpolation& records() { return currentState.workloadInterpolations[kCurrent]; }

    Ring ring;
    MatchState previousState;
    MatchState currentState;
    // Never handed a request here: no group below asks for velocities through
    // matchFrame.
    BufferUploader uploader{nullptr};
};

TEST_F(frame_matching, projections_share_a_camera_group_within_1e_6) {
    // Element 1 of the view is 0 in the identity: the summed difference is
    // exactly the value put there.
    struct Row {
        float difference;
        std::size_t groups;
    };
    // Each row builds two perspective projections and two orthographic ones that differ only by
    // row.difference. At 1e-6 each kind shares a single group; at 2e-6 each kind splits into two
    // groups.
    for (const Row& row : {Row{1e-6f, 1}, Row{2e-6f, 2}}) {
        Workload& w = current();
        // The fixture's ring is reused across rows, so reset empties the workload before each row
        // rebuilds it.
        w.reset();
        addPair(w);
        addProjection(w, addView(w, Matrix::identity(), Matrix::identity()), {drawCallOver(0, 0)});
        addProjection(w, addView(w, withElement(1, row.difference), Matrix::identity()), {drawCallOver(0, 0)});
        addProjection(w, addView(w, Matrix::identity(), withElement(1, row.difference)), {drawCallOver(0, 0)},
                      Plix::Projection::Orthographic);
        addProjection(w, addView(w, Matrix::identity(), Matrix::identity()), {drawCallOver(0, 0)},
                      Plix::Projection::Orthographic);
        currentState.buildProjectionGroups(ring, {kCurrent});
        EXPECT_EQ(currentState.perspectiveGroups.size(), row.groups) << "view apart by " << row.difference;
        EXPECT_EQ(currentState.orthographicGroups.size(), row.groups) << "projection apart by " << row.difference;
        // Building groups alone leaves the state invalid. Only matchFrame sets valid to 1, as the
        // history test below checks.
        EXPECT_EQ(currentState.valid, 0);
        EXPECT_EQ(currentState.workloadInterpolations.size(), ring.size());
    }
}

TEST_F(frame_matching, equal_cameras_in_two_pairs_share_a_group_only_on_one_colour_image) {
    struct Row {
        const char* name;
        Images second;
        bool firstUsesDepth, secondUsesDepth;
        bool shared;
    };
    // first holds the default images. Each row varies the second pair's colour address, colour
    // width or depth address.
    const Images first;
    const Row rows[] = {
        {"same colour image", first, false, false, true},
        {"other depth image, one pair without depth", {first.color, first.width, 0x300000}, true, false, true},
        {"other depth image, both with depth", {first.color, first.width, 0x300000}, true, true, false},
        {"same depth image, both with depth", first, true, true, true},
        {"other colour image", {0x180000, first.width, first.depth}, false, false, false},
        {"other colour width", {first.color, 640, first.depth}, false, false, false},
    };
    // A different depth image splits the group only when both pairs use depth, the first writing
    // it and the second reading it. A different colour image or width always splits the group.
    for (const Row& row : rows) {
        Workload& w = current();
        w.reset();
        addPair(w, first);
        addProjection(w, 0, {drawCallOver(0, 0)});
        w.framebufferPairs[0].depthWrite = row.firstUsesDepth;
        addPair(w, row.second);
        addProjection(w, 0, {drawCallOver(0, 0)});
        w.framebufferPairs[1].depthRead = row.secondUsesDepth;
        ASSERT_EQ(w.framebufferPairCount, 2u) << row.name;
        currentState.buildProjectionGroups(ring, {kCurrent});
        ASSERT_EQ(currentState.perspectiveGroups.size(), row.shared ? 1u : 2u) << row.name;
        if (row.shared) {
            // A shared group lists both projections in pair order, each named by slot, pair index
            // and projection index.
            EXPECT_EQ(currentState.perspectiveGroups[0], (Plix::ProjectionGroup{{kCurrent, 0, 0}, {kCurrent, 1, 0}}))
                << row.name;
        }
    }
}

// Only the perspective projection receives the frame's two lights. The orthographic one, drawn
// from its own view at x = 1, keeps a light count of 0.
TEST_F(frame_matching, a_rebuild_hands_the_frames_lights_to_its_perspective_projections) {
    Workload& w = current();
    Plix::PresetLight light;
    light.attenuationRadius = 7.0f;
    w.lights = {light, light};
    addPair(w);
    addProjection(w, 0, {drawCallOver(0, 0)});
    addProjection(w, addView(w, translated(1, 0, 0), Matrix::identity()), {drawCallOver(0, 0)},
                  Plix::Projection::Orthographic);
    currentState.buildProjectionGroups(ring, {kCurrent});
    const Plix::FramebufferPair& pair = w.framebufferPairs[0];
    EXPECT_EQ(pair.projections[0].lightCount, 2u);
    // The size is asserted before lights[1] is indexed, so a short list ends the test instead of
    // being read past.
    ASSERT_GE(pair.projections[0].lights.size(), 2u);
    EXPECT_EQ(pair.projections[0].lights[1].attenuationRadius, 7.0f);
    EXPECT_EQ(pair.projections[1].lightCount, 0u);

    // A replayed workload is rebuilt again and again: its lights stay the
    // frame's two.
    currentState.buildProjectionGroups(ring, {kCurrent});
    currentState.buildProjectionGroups(ring, {kCurrent});
    EXPECT_EQ(pair.projections[0].lightCount, 2u);
}

TEST_F(frame_matching, a_camera_group_pairs_with_the_nearest_previous_group_the_lower_on_ties) {
    // Against the current camera (identity view and projection) the three
    // previous cameras are 5, 1 and 1 away: a view at x = 5, a view at
    // x = 1, a projection with element 1 at 1. The tie goes to the second
    // group, whose view transform is index 2.
    addPair(current());
    // t is the current frame's view transform index. The view record at t is what the test reads
    // back after matching.
    const std::uint32_t t = addView(current(), Matrix::identity(), Matrix::identity());
    addProjection(current(), t, {});
    addPair(previous());
    const Matrix cameras[3][2] = {{translated(5, 0, 0), Matrix::identity()},
                                  {translated(1, 0, 0), Matrix::identity()},
                                  {Matrix::identity(), withElement(1, 1.0f)}};
    // Each previous camera gets its own view and projection, which gives the three previous groups
    // asserted below.
    for (const auto& camera : cameras)
        addProjection(previous(), addView(previous(), camera[0], camera[1]), {});

    const MatchResult result = match();
    ASSERT_EQ(previousState.perspectiveGroups.size(), 3u);
    EXPECT_FALSE(result.uploadsMade);
    const Plix::TransformInterpolation& view = records().viewInterpolations[t];
    EXPECT_EQ(view.matched, 1);
    EXPECT_EQ(view.previousIndex, 2u);
}

// Three current and two previous world transforms share id 7 at order 0, and the id pass pairs
// them in the order they were added. Id 9 at order 1 is skipped by this pass; with no draw calls
// it stays unmatched and is left out of the current frame's transformsById.
TEST_F(frame_matching, the_id_pass_pairs_equal_ids_in_order_and_leaves_order_1_alone) {
    TransformGroup seven;
    seven.id = 7;
    seven.order = 0;
    TransformGroup byOrder;
    byOrder.id = 9;
    byOrder.order = 1;
    std::vector<std::uint32_t> now, before;
    for (int i = 0; i < 3; i++)
        now.push_back(addWorld(current(), translated(float(i), 0, 0), seven));
    for (int i = 0; i < 2; i++)
        before.push_back(addWorld(previous(), translated(float(i), 0, 0), seven));
    const std::uint32_t nine = addWorld(current(), Matrix::identity(), byOrder);
    addWorld(previous(), Matrix::identity(), byOrder);

    match();
    const std::vector<Plix::TransformInterpolation>& worlds = records().worldInterpolations;
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(worlds[now[i]].matched, 1) << "current " << i;
        EXPECT_EQ(worlds[now[i]].previousIndex, before[i]) << "current " << i;
        // usedPreviousWorlds marks, by previous index, each previous transform that was taken as a
        // partner.
        EXPECT_TRUE(records().usedPreviousWorlds[before[i]]) << "previous " << i;
    }
    EXPECT_EQ(worlds[now[2]].matched, 0) << "the third has no partner left";
    EXPECT_EQ(worlds[nine].matched, 0) << "ORDER 1 waits for the draw calls";
    EXPECT_EQ(current().transformsById.count(9), 0u);
}

// One world transform in each frame under `group`, with these vertices.
struct VelocityCase {
    // Positions are flat, three floats per vertex, and texcoords two floats per vertex, as the
    // expected velocity lists show.
    TransformGroup group;
    std::vector<float> currentPositions, previousPositions;
    std::vector<float> currentTexcoords, previousTexcoords;
};

class frame_matching_velocities : public ::testing::Test {
protected:
    // Adds one world transform with its vertices to the current slot 1 and the previous slot 0. It
    // then prepares the records and pairs the two transforms directly, without matchFrame. The
    // returned flags tell which velocity uploads the pairing asks for.
    UploadFlags run(const VelocityCase& c) {
        const std::uint32_t a = addWorld(ring[1], Matrix::identity(), c.group);
        addVertices(ring[1], c.currentPositions, c.currentTexcoords);
        const std::uint32_t b = addWorld(ring[0], Matrix::identity(), c.group);
        addVertices(ring[0], c.previousPositions, c.previousTexcoords);
        // The records are prepared for this pair of frames before any transform is matched into
        // them.
        records.prepare(ring[1], ring[0], 0);
        UploadFlags flags;
        Plix::matchWorldTransform(ring[1], ring[0], records, nullptr, a, b, flags);
        return flags;
    }
    const std::vector<float>& positionVelocities() { return ring[1].drawData.positionVelocities; }
    const std::vector<float>& texcoordVelocities() { return ring[1].drawData.texcoordVelocities; }

    Ring ring;
    WorkloadInterpolation records;
};

// vertex and texcoord are the group's velocity modes, which the test names call VERT and TC.
TransformGroup withModes(std::uint8_t vertex, std::uint8_t texcoord) {
    TransformGroup group;
    group.vertex = vertex;
    group.texcoord = texcoord;
    return group;
}

// The velocity buffers read back as 99 wherever nothing was written. Under VERT 1, unmoved
// vertices write nothing and flag nothing. One coordinate moving from 6 to 9 writes the whole
// range, including the zeros of the vertices that stayed still.
TEST_F(frame_matching_velocities, vert_1_writes_the_whole_range_only_when_a_vertex_moved) {
    const std::vector<float> still = {1, 2, 3, 4, 5, 6};
    const std::vector<float> uv = {0, 0, 0, 0};
    UploadFlags flags = run({withModes(1, 0), still, still, uv, uv});
    EXPECT_EQ(flags.positions, 0);
    EXPECT_EQ(positionVelocities(), std::vector<float>(6, 99.0f)) << "static geometry writes nothing";

    // Both frames are reset so that the second run adds its transforms to empty workloads rather
    // than after the first run's.
    ring[0].reset();
    ring[1].reset();
    flags = run({withModes(1, 0), {1, 2, 3, 4, 5, 9}, still, uv, uv});
    EXPECT_EQ(flags.positions, 1);
    EXPECT_EQ(flags.texcoords, 0);
    EXPECT_EQ(positionVelocities(), (std::vector<float>{0, 0, 0, 0, 0, 3})) << "the unmoved vertex is written too";
}

TEST_F(frame_matching_velocities, texture_coordinates_move_the_short_way_round_the_period) {
    // The default period 8092: 10 - 8000 = -7990, beyond half the period,
    // so -7990 + 8092 = 102. The t coordinate moved 4 without wrapping.
    const std::vector<float> xyz = {0, 0, 0};
    const UploadFlags flags = run({withModes(0, 1), xyz, xyz, {10, 20}, {8000, 16}});
    EXPECT_EQ(flags.texcoords, 1);
    EXPECT_EQ(flags.positions, 0);
    EXPECT_EQ(texcoordVelocities(), (std::vector<float>{102, 4}));
}

// The positions moved (z went from 0 to 1), so TC 2 flags a texcoord upload, yet the texcoord
// buffer keeps its 99s. Under VERT 0 no position upload is flagged.
TEST_F(frame_matching_velocities, tc_2_with_moved_positions_asks_for_the_upload_without_writing) {
    const UploadFlags flags = run({withModes(0, 2), {0, 0, 1}, {0, 0, 0}, {10, 20}, {0, 0}});
    EXPECT_EQ(flags.texcoords, 1);
    EXPECT_EQ(flags.positions, 0);
    EXPECT_EQ(texcoordVelocities(), (std::vector<float>{99, 99}));
    EXPECT_EQ(positionVelocities(), (std::vector<float>{99, 99, 99})) << "VERT 0 writes no positions";
}

TEST_F(frame_matching_velocities, ranges_of_different_length_get_no_velocities) {
    // The current range holds one vertex and the previous range two. With lengths that differ, no
    // velocity is flagged, though the transform itself is still paired.
    const UploadFlags flags = run({withModes(1, 1), {0, 0, 1}, {0, 0, 0, 0, 0, 0}, {10, 20}, {0, 0, 0, 0}});
    EXPECT_FALSE(flags.any());
    EXPECT_EQ(records.worldInterpolations[1].matched, 1) << "the transform itself is paired";
}

TEST_F(frame_matching, an_invalid_previous_state_hands_on_no_history) {
    // The object moved 10 last frame and 12 now (POS 2): blended when the
    // last move is known (c = 1, 12 / 10 < 10), a jump when it is not.
    TransformGroup group;
    group.id = 7;
    group.order = 0;
    const std::uint32_t a = addWorld(current(), translated(22, 0, 0), group);
    const std::uint32_t b = addWorld(previous(), translated(10, 0, 0), group);
    struct Row {
        std::uint8_t previousValid;
        std::uint8_t blended;
    };
    for (const Row& row : {Row{1, 1}, Row{0, 0}}) {
        previousState.buildProjectionGroups(ring, {kPrevious});
        WorkloadInterpolation& history = previousState.workloadInterpolations[kPrevious];
        // The history is prepared against the previous frame itself, then given a last move of 10
        // and a pushed transform, so that there is something to hand on.
        history.prepare(previous(), previous(), kPrevious);
        history.worldInterpolations[b].lastTranslationDelta = Plix::Float4{10, 0, 0, 0};
        history.worldInterpolations[b].pushTransform(translated(0, 0, 0), 1);
        // Both rows hold the same history records; only valid decides whether matchFrame reads
        // them.
        previousState.valid = row.previousValid;
        Plix::buildTransformIdMap(previous());
        currentState.buildProjectionGroups(ring, {kCurrent});
        currentState.matchFrame(nullptr, ring, previousState, uploader);

        const Plix::TransformInterpolation& record = records().worldInterpolations[a];
        const std::string what = "previous valid " + std::to_string(row.previousValid);
        EXPECT_EQ(record.matched, 1) << what;
        EXPECT_EQ(record.translationFlag, row.blended) << what;
        // The new delta is 22 - 10 = 12 in both rows. Only the blend flag and the handed-on half
        // depend on the previous state's validity.
        EXPECT_EQ(record.lastTranslationDelta, (Plix::Float4{12, 0, 0, 0})) << what;
        // The pushed history is in the other half only when it was handed on.
        EXPECT_EQ(record.halves[1 - record.currentHalf].valid, row.previousValid == 1) << what;
        // matchFrame marks the current state valid whether or not the previous state was valid.
        EXPECT_EQ(currentState.valid, 1);
    }
}

} // namespace
