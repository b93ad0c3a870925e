// RSP triangles and projection records on fixtures in the console's byte
// order (rsp_harness.h): culling and winding, the drawn areas, projections
// and the draw calls they close, the one-vertex span draws, and triangles
// on vertices that do not exist or have no finite screen position.

#include <gtest/gtest.h>

#include <limits>

#include "rsp_harness.h"

namespace {

using namespace Plix;
using rsp_harness::Harness;
using rsp_harness::Rows;
using rsp_harness::Vertex;

// Seven vertices: the four corners of a 20-unit square around the origin, its centre and two inner
// points. Loaded at entry 0 of a fresh frame, entry i names workload vertex i, which is why the
// face indices below equal the entry numbers.
const std::vector<Vertex> square{{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0},
                                 {0, 0, 0},     {5, 5, 0},    {-5, 5, 0}};

class rsp_triangle : public ::testing::Test {
protected:
    Harness h;
    void SetUp() override {
        h.identitySetup();
        h.loadVertices(0x2000, square, 0);
    }

    // faceIndices holds three workload vertex indices per recorded triangle, so dividing its size
    // by 3 counts the triangles.
    std::size_t faceCount() { return h.data().faceIndices.size() / 3; }
};

// Culling both faces drops the triangle before it is recorded, so it adds no face indices and
// nothing to the open draw call's count.
TEST_F(rsp_triangle, cull_both_records_and_counts_nothing) {
    h.rsp().setGeometryMode(rsp_harness::cullFront | rsp_harness::cullBack);
    h.rsp().drawTriangle(0, 1, 2);
    EXPECT_EQ(0u, faceCount());
    EXPECT_EQ(0u, h.state->drawCall.triangleCount);
}

TEST_F(rsp_triangle, winding_follows_the_cull_mode) {
    struct Case {
        const char* name;
        std::uint32_t mode;
        std::vector<std::uint32_t> faces;
    };
    // Front culling stores the triangle reversed as 2, 1, 0, while no culling and back culling
    // keep 0, 1, 2. Each case builds its own harness so faces from earlier cases do not pile up in
    // faceIndices.
    for (const Case& c : {Case{"no cull", 0, {0, 1, 2}}, Case{"cull back", rsp_harness::cullBack, {0, 1, 2}},
                          Case{"cull front", rsp_harness::cullFront, {2, 1, 0}}}) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        fresh.identitySetup();
        fresh.loadVertices(0x2000, square, 0);
        fresh.rsp().setGeometryMode(c.mode);
        fresh.rsp().drawTriangle(0, 1, 2);
        EXPECT_EQ(c.faces, fresh.data().faceIndices);
        EXPECT_EQ(1u, fresh.state->drawCall.triangleCount);
        EXPECT_TRUE(fresh.rsp().usedVertices.test(0));
    }
}

// A back face is still recorded: six indices and a count of 2 for the two windings. Only one of
// the windings may grow the colour draw area.
TEST_F(rsp_triangle, back_face_is_recorded_and_counted_but_draws_no_area) {
    // Screen y grows downward: (0, 1, 2) turns one way on screen, (0, 2, 1)
    // the other.
    h.rsp().setGeometryMode(rsp_harness::cullBack);
    h.rsp().drawTriangle(0, 1, 2);
    const FixedRect afterFront = h.pair().colorDrawArea;
    h.rsp().drawTriangle(0, 2, 1);
    const FixedRect afterBoth = h.pair().colorDrawArea;
    EXPECT_EQ(6u, h.data().faceIndices.size());
    EXPECT_EQ(2u, h.state->drawCall.triangleCount);

    // Exactly one of the two windings grew the area.
    Harness other;
    other.identitySetup();
    other.loadVertices(0x2000, square, 0);
    other.rsp().setGeometryMode(rsp_harness::cullBack);
    other.rsp().drawTriangle(0, 2, 1);
    const bool firstDrew = !afterFront.isNull();
    const bool secondDrew = !other.pair().colorDrawArea.isNull();
    EXPECT_NE(firstDrew, secondDrew);
    EXPECT_EQ(firstDrew ? afterFront : other.pair().colorDrawArea, afterBoth);
}

// The screen positions are overwritten after the fixture's load. In quarter pixels, x 10.3 becomes
// 41 and y 20.6 becomes 82 (41.2 and 82.4 rounded down), and x 30.0 becomes 120.
TEST_F(rsp_triangle, bounding_box_in_quarter_pixels) {
    DrawData& data = h.data();
    data.screenPositions[0] = Float4{10.3f, 20.6f, 0, 0};
    data.screenPositions[1] = Float4{30.0f, 20.6f, 0, 0};
    data.screenPositions[2] = Float4{10.3f, 40.2f, 0, 0};
    // The same bit goes to both the RDP and the RSP other mode, and the depth draw area then gets
    // the same box as the colour area.
    h.rdp().setOtherMode(0, 0x20); // depth update
    h.rsp().setOtherMode(0, 0x20);
    h.rsp().drawTriangle(0, 1, 2);
    EXPECT_EQ(FixedRect(41, 82, 120, 164), h.pair().colorDrawArea);
    EXPECT_EQ(FixedRect(41, 82, 120, 164), h.pair().depthDrawArea);
    EXPECT_EQ(FixedRect(0, 0, 8192, 8192), h.pair().scissorUnion);

    // The scissor clips the box.
    h.rdp().setScissor(0, 0, 0, 100, 100);
    h.rsp().drawTriangle(0, 1, 2);
    EXPECT_EQ(FixedRect(41, 82, 120, 164), h.pair().colorDrawArea);
}

// Vertex 0 at z = 0 gets w = 0, and dividing by it leaves its screen x non-finite, which the
// assertion checks before drawing. The triangle is still counted but adds no area.
TEST_F(rsp_triangle, vertex_without_a_finite_screen_position_draws_no_area) {
    // A perspective projection (w = -z) and a vertex at z = 0.
    const Rows projection{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, -1, 0, 0, -1, 0};
    h.loadMatrix(0x1040, projection, rsp_harness::mtxProjection);
    h.loadVertices(0x2000, std::vector<Vertex>{{0, 0, 0}, {10, 0, -10}, {0, 10, -10}}, 0);
    ASSERT_FALSE(std::isfinite(h.data().screenPositions[h.rsp().vertexIndices[0]].x));
    h.rsp().drawTriangle(0, 1, 2);
    EXPECT_EQ(1u, h.state->drawCall.triangleCount);
    EXPECT_TRUE(h.pair().colorDrawArea.isNull());
}

// With no vertex in the frame, every entry names a workload vertex that does not exist, so neither
// drawTriangle nor drawIndexedTriangle records a face or a count.
TEST_F(rsp_triangle, entries_without_a_workload_vertex_are_skipped) {
    Harness fresh;
    fresh.identitySetup();
    // No vertex in the frame yet: entry 0 names workload vertex 0, which
    // does not exist.
    fresh.rsp().drawTriangle(0, 1, 2);
    EXPECT_TRUE(fresh.data().faceIndices.empty());
    EXPECT_EQ(0u, fresh.state->drawCall.triangleCount);
    fresh.rsp().drawIndexedTriangle(0, 0, 7, true);
    EXPECT_TRUE(fresh.data().faceIndices.empty());

    // With vertices present, an entry never loaded in this list reads
    // workload vertex 0.
    h.rsp().drawTriangle(0, 1, 200);
    EXPECT_EQ(std::vector<std::uint32_t>({0, 1, 0}), h.data().faceIndices);
}

// Both triangles are drawn under one viewport, so a single projection holds them and the open draw
// call counts 2.
TEST_F(rsp_triangle, one_projection_until_the_viewport_changes) {
    h.rsp().drawTriangle(0, 1, 2);
    h.rsp().drawTriangle(0, 2, 3);
    ASSERT_EQ(1u, h.pair().projectionCount);
    EXPECT_EQ(2u, h.state->drawCall.triangleCount);
    const std::size_t viewports = h.data().rspViewports.size();

    // After the viewport change the square is loaded again and drawn. This starts projection 1
    // with its own transform index and one more viewport record, and it closes the open
    // two-triangle draw call into projection 0.
    h.setViewport(0x10A0, {320, 240, 511}, {320, 240, 511});
    h.loadVertices(0x2000, square, 0);
    h.rsp().drawTriangle(0, 1, 2);
    ASSERT_EQ(2u, h.pair().projectionCount);
    EXPECT_EQ(viewports + 1, h.data().rspViewports.size());
    // The first projection got the closed draw call of two triangles.
    ASSERT_EQ(1u, h.pair().projections[0].drawCallCount);
    EXPECT_EQ(2u, h.pair().projections[0].drawCalls[0].triangleCount);
    EXPECT_EQ(1u, h.state->drawCall.triangleCount);
    EXPECT_NE(h.pair().projections[0].transformIndex, h.pair().projections[1].transformIndex);
    EXPECT_EQ(std::uint32_t(h.rsp().viewProjIndex), h.pair().projections[1].transformIndex);
}

// The translation sits in the last row, and the matrix is loaded as modelview. The square reloaded
// at entry 4 therefore takes world transform 2, while entries 0 and 1 from SetUp keep transform 1,
// so triangle 0, 1, 4 spans 1 to 2.
TEST_F(rsp_triangle, draw_call_tracks_world_transforms_and_texture) {
    const Rows translate{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1};
    h.loadMatrix(0x1100, translate, 0);
    h.loadVertices(0x2000, square, 4);
    // The draw call takes its texture tile, level count and on flag from the texture state set
    // here.
    h.rsp().setTexture(3, 1, 1, 0xFFFF, 0xFFFF);
    h.rsp().drawTriangle(0, 1, 4);
    const DrawCall& drawCall = h.state->drawCall;
    EXPECT_EQ(1u, drawCall.minTransformIndex);
    EXPECT_EQ(2u, drawCall.maxTransformIndex);
    EXPECT_EQ(1u, drawCall.textureOn);
    EXPECT_EQ(3u, drawCall.textureTile);
    EXPECT_EQ(2u, drawCall.textureLevels);
}

// The triangle drawn between markVertexBegin(5) and markVertexEnd gets its own draw call. It is
// framed by draw calls holding one degenerate triangle of entry 5's workload vertex, of kind 1
// before and kind 2 after, while ordinary triangles have kind 0. flush closes the last draw call,
// so all five are in projection 0.
TEST_F(rsp_triangle, span_draws_one_vertex_each_with_their_kinds) {
    h.rsp().drawTriangle(0, 1, 2);
    h.rsp().markVertexBegin(5);
    h.rsp().drawTriangle(1, 2, 3);
    h.rsp().markVertexEnd();
    h.rsp().drawTriangle(2, 3, 0);
    h.state->flush();

    const std::uint32_t v = h.rsp().vertexIndices[5];
    const std::vector<std::uint32_t> expectedFaces{0, 1, 2, v, v, v, 1, 2, 3, v, v, v, 2, 3, 0};
    EXPECT_EQ(expectedFaces, h.data().faceIndices);
    const Projection& projection = h.pair().projections[0];
    ASSERT_EQ(5u, projection.drawCallCount);
    const std::array<std::uint8_t, 5> kinds{0, 1, 0, 2, 0};
    for (std::size_t i = 0; i < kinds.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kinds[i], projection.drawCalls[i].vertexSpanKind);
        EXPECT_EQ(1u, projection.drawCalls[i].triangleCount);
    }
    EXPECT_EQ(v, projection.drawCalls[1].vertexSpanVertex);
    EXPECT_EQ(v, projection.drawCalls[3].vertexSpanVertex);
}

} // namespace
