// The RSP's vertex path and lights on fixtures in the console's byte order
// (rsp_harness.h): load bounds, world transforms, fog, modify-vertex, texture
// coordinates, overrides, depth branches, and the light records. Clip and
// screen positions and rotated light directions are computed with GLM from
// the fixture's matrices.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>

#include "interpret/gbi.h"
#include "interpret/interpreter.h"
#include "rsp_harness.h"

namespace {

using namespace Plix;
using rsp_harness::Harness;
using rsp_harness::Rows;
using rsp_harness::Vertex;

// Geometry-mode bits as these tests pass them to setGeometryMode and clearGeometryMode.
constexpr std::uint32_t fogBit = 0x10000;
constexpr std::uint32_t lightingBit = 0x20000;
constexpr std::uint32_t textureGenBit = 0x40000;
constexpr std::uint32_t pointLightingBit = 0x400000;

// Vertex i sits at (i, 2i, -i) with zero texture coordinates. Two of them give the positions 0, 0,
// 0, 1, 2, -1, so each load can be told apart by its values.
std::vector<Vertex> someVertices(std::size_t count) {
    std::vector<Vertex> vertices;
    for (std::size_t i = 0; i < count; i++) {
        const auto k = static_cast<std::int16_t>(i);
        vertices.push_back(Vertex{k, static_cast<std::int16_t>(2 * k), static_cast<std::int16_t>(-k), 0, 0, {}});
    }
    return vertices;
}

class rsp_vertex : public ::testing::Test {
protected:
    Harness h;
    void SetUp() override { h.identitySetup(); }
};

// The buffer holds entries 0 to 255. A load of 32 at 224 ends exactly at 255 and is kept, while 33
// at 224 would need entry 256 and is dropped whole rather than cut. A start at 256 is refused even
// with count 0. 0xFFFFFFFF plus 1 wraps to 0 in 32 bits, so that case needs the start itself to be
// bounded.
TEST_F(rsp_vertex, loads_fit_the_buffer_or_are_dropped_whole) {
    struct Case {
        std::uint32_t count, index;
        bool accepted;
    };
    for (const Case c : {Case{32, 224, true}, Case{33, 224, false}, Case{1, 256, false}, Case{0, 256, false},
                         Case{1, 0xFFFFFFFF, false}}) {
        SCOPED_TRACE(testing::Message() << c.count << " at " << c.index);
        // vertexCount counts workload vertices, so a dropped load leaves it unchanged.
        const std::size_t before = h.vertexCount();
        h.loadVertices(0x2000, someVertices(c.count), c.index);
        EXPECT_EQ(c.accepted ? before + c.count : before, h.vertexCount());
    }
    // The accepted load reached the last entry.
    EXPECT_EQ(31u, h.rsp().vertexIndices[255]);
}

// A vertex takes 16 bytes, so two vertices read from 16 bytes before the end of memory would need
// 32 bytes, and the load adds no vertex.
TEST_F(rsp_vertex, load_leaving_guest_memory_is_dropped) {
    h.rsp().loadVertices(Harness::memorySize - 16, 2, 0);
    EXPECT_EQ(0u, h.vertexCount());
}

// Loads with no matrix change between them share one world transform: both batches of three get
// index 1, after the frame's identity at 0.
TEST_F(rsp_vertex, world_transform_per_modelview_change_carried_by_later_batches) {
    const auto vertices = someVertices(3);
    h.loadVertices(0x2000, vertices, 0);
    h.loadVertices(0x2000, vertices, 3);
    // The frame starts with one identity world transform at index 0.
    ASSERT_EQ(2u, h.data().worldTransforms.size());

    const Rows translate{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, -3, 2, 1};
    // The translation (5, -3, 2) sits in the last row. Loaded as modelview, it adds world
    // transform 2, which the third batch at entry 6 carries; the transform is recorded with its
    // guest address and registered in the workload's address map.
    h.loadMatrix(0x1100, translate, 0);
    h.loadVertices(0x2000, vertices, 6);

    const DrawData& data = h.data();
    ASSERT_EQ(3u, data.worldTransforms.size());
    EXPECT_EQ(std::vector<std::uint16_t>({1, 1, 1, 1, 1, 1, 2, 2, 2}), data.vertexWorldIndices);
    // There is one first-vertex entry per transform: 0 for the identity, 0 for the first two
    // batches and 6 for the third.
    EXPECT_EQ(std::vector<std::uint32_t>({0, 0, 6}), data.worldFirstVertices);
    EXPECT_EQ(0x1100u, data.worldPhysicalAddresses[2]);
    EXPECT_EQ(1u, h.workload->transformsByAddress.count(0x1100));
}

// Traced for vertex (0, 0, 0): the modelview gives (1.5, -2, -10) and the projection gives clip
// (2.25, -4, 10, 10). Screen x is then 0.225 × 160 + 160 = 196, y is 0.4 × 120 + 120 = 168 (y
// flips), and z is 2 × 511/1024 ≈ 0.998.
TEST_F(rsp_vertex, clip_and_screen_positions_follow_modelview_projection_and_viewport) {
    const Rows modelView{2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1.5f, -2, -10, 1};
    // A perspective projection: w = -z.
    const Rows projection{1.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1.25f, -1, 0, 0, -2.5f, 0};
    h.loadMatrix(0x1000, modelView, 0);
    h.loadMatrix(0x1040, projection, rsp_harness::mtxProjection);
    const std::vector<Vertex> vertices{{3, 4, 5}, {-7, 2, -1}, {0, 0, 0}};
    // Although loaded at entry 10, the vertices fill workload vertices 0 to 2, which is what the
    // loop indexes.
    h.loadVertices(0x2000, vertices, 10);

    const glm::mat4 combined = rsp_harness::toGlm(projection) * rsp_harness::toGlm(modelView);
    const DrawData& data = h.data();
    ASSERT_EQ(3u, data.clipPositions.size());
    // Viewport: scale and translate (160, 120, 0.499).
    const float scaleZ = 511 / 1024.0f;
    for (std::size_t i = 0; i < vertices.size(); i++) {
        SCOPED_TRACE(i);
        const glm::vec4 clip = combined * glm::vec4(vertices[i].x, vertices[i].y, vertices[i].z, 1.0f);
        EXPECT_NEAR(clip.x, data.clipPositions[i].x, 1e-4);
        EXPECT_NEAR(clip.y, data.clipPositions[i].y, 1e-4);
        EXPECT_NEAR(clip.z, data.clipPositions[i].z, 1e-4);
        EXPECT_NEAR(clip.w, data.clipPositions[i].w, 1e-4);
        EXPECT_NEAR(clip.x / clip.w * 160 + 160, data.screenPositions[i].x, 1e-3);
        EXPECT_NEAR(-clip.y / clip.w * 120 + 120, data.screenPositions[i].y, 1e-3);
        EXPECT_NEAR(clip.z / clip.w * scaleZ + scaleZ, data.screenPositions[i].z, 1e-5);
    }
    // A perspective projection was recorded for the batch.
    ASSERT_EQ(1u, h.pair().projectionCount);
    EXPECT_EQ(std::uint32_t(Projection::Perspective), h.pair().projections[0].type);
}

// The fog is set between reset and identitySetup, the point where the first family's task-start
// hook would set it, while the second family keeps the reset values. Two batches under one fog
// share a single record, so all four vertices carry the same fog index.
TEST_F(rsp_vertex, fog_record_after_the_list_reset_and_after_the_task_start_fog) {
    struct Case {
        const char* family;
        bool taskStartFog;
        RSPFog expected;
    };
    for (const Case c : {Case{"second family", false, {0.0f, 0.0f}}, Case{"first family", true, {256.0f, 0.0f}}}) {
        SCOPED_TRACE(c.family);
        Harness fresh;
        fresh.rsp().reset();
        // The first family's task-start hook sets this fog; the second
        // family's sets none.
        if (c.taskStartFog) fresh.rsp().setFog(256, 0);
        fresh.identitySetup();
        fresh.rsp().setGeometryMode(fogBit);
        fresh.loadVertices(0x2000, someVertices(2), 0);
        fresh.loadVertices(0x2000, someVertices(2), 2);
        const DrawData& data = fresh.data();
        ASSERT_EQ(1u, data.rspFogs.size());
        EXPECT_EQ(c.expected.mul, data.rspFogs[0].mul);
        EXPECT_EQ(c.expected.offset, data.rspFogs[0].offset);
        EXPECT_EQ(std::vector<std::uint16_t>({1, 1, 1, 1}), data.vertexFogIndices);
    }
}

// Face 0 already names workload vertex 0, so changing its colour appends a copy as workload vertex
// 3 and points entry 0 at it, while the face keeps the old colour. Colours take 4 bytes and
// positions 3 floats per vertex, so the copy's colour starts at byte 12 and its position at float
// 9.
TEST_F(rsp_vertex, modify_vertex_copies_a_drawn_vertex_before_changing_it) {
    std::vector<Vertex> vertices = someVertices(3);
    vertices[0].color = {1, 2, 3, 4};
    h.loadVertices(0x2000, vertices, 0);
    h.rsp().drawTriangle(0, 1, 2);
    ASSERT_EQ(3u, h.data().faceIndices.size());

    h.rsp().modifyVertex(0, 0x10, 0x11223344);
    const DrawData& data = h.data();
    ASSERT_EQ(4u, h.vertexCount());
    EXPECT_EQ(3u, h.rsp().vertexIndices[0]);
    EXPECT_EQ(std::vector<std::uint8_t>({1, 2, 3, 4}),
              std::vector<std::uint8_t>(data.colors.begin(), data.colors.begin() + 4));
    EXPECT_EQ(std::vector<std::uint8_t>({0x11, 0x22, 0x33, 0x44}),
              std::vector<std::uint8_t>(data.colors.begin() + 12, data.colors.end()));
    EXPECT_EQ(0u, data.faceIndices[0]);
    // Every stream grew with it, the copy keeps the rest of the vertex.
    EXPECT_EQ(12u, data.positions.size());
    EXPECT_EQ(4u, data.screenPositions.size());
    EXPECT_EQ(data.positions[0], data.positions[9]);

    // Not drawn since: changed in place.
    h.rsp().modifyVertex(0, 0x10, 0x55667788);
    EXPECT_EQ(4u, h.vertexCount());
    EXPECT_EQ(0x55, data.colors[12]);
}

// Offset 0x18 holds screen x and y as signed 16-bit quarter units: 0xFFFC = -4 gives -1.0 and
// 0x0008 = 8 gives 2.0. Offset 0x1C holds z in 16.16, so 0x00018000 / 65536 = 1.5. Offset 0x14
// holds s and t in 10.5, so 0x0040 = 64 gives 2.0 and 0xFFF0 = -16 gives -0.5.
TEST_F(rsp_vertex, modify_vertex_offsets) {
    h.loadVertices(0x2000, someVertices(1), 0);
    RSP& rsp = h.rsp();
    rsp.modifyVertex(0, 0x18, 0xFFFC0008);
    const DrawData& data = h.data();
    EXPECT_EQ(-1.0f, data.screenPositions[0].x);
    EXPECT_EQ(2.0f, data.screenPositions[0].y);
    rsp.modifyVertex(0, 0x1C, 0x00018000);
    EXPECT_EQ(1.5f, data.screenPositions[0].z);
    // Each screen change appends two words: 0 before the xy word and 1 before the z word. The
    // texture change at 0x14 appends none, as the size check after it shows.
    EXPECT_EQ(std::vector<std::uint32_t>({0, 0xFFFC0008, 1, 0x00018000}), data.screenModifications);
    rsp.modifyVertex(0, 0x14, 0x0040FFF0);
    EXPECT_EQ(2.0f, data.texcoords[0]);
    EXPECT_EQ(-0.5f, data.texcoords[1]);
    // Entries beyond the buffer change nothing.
    rsp.modifyVertex(256, 0x18, 0);
    EXPECT_EQ(4u, data.screenModifications.size());
}

TEST_F(rsp_vertex, texture_coordinates_scaled_or_generated) {
    struct Case {
        const char* name;
        std::uint32_t mode;
        float s, t;
    };
    // s = 32 and t = -64 (1.0 and -2.0 in 10.5) at scales 0x8000 and 0xFFFF.
    for (const Case c : {Case{"scaled", 0, 0.5f, -64.0f * 65535.0f / 2097152.0f},
                         Case{"generated", lightingBit | textureGenBit, 32768.0f, 65535.0f}}) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        fresh.identitySetup();
        // Scaled coordinates are value / 32 × scale / 65536, so s = 1.0 × 0x8000 / 65536 = 0.5.
        // With lighting and texture generation, both coordinates of every vertex come out as the
        // scales themselves, 32768 and 65535.
        fresh.rsp().setTexture(0, 0, 1, 0x8000, 0xFFFF);
        fresh.rsp().setGeometryMode(c.mode);
        const std::vector<Vertex> vertices(2, Vertex{1, 2, 3, 32, -64, {}});
        fresh.loadVertices(0x2000, vertices, 0);
        EXPECT_EQ(std::vector<float>({c.s, c.t, c.s, c.t}), fresh.data().texcoords);
    }
}

// The override reads three floats per vertex from 0x8000, counted in vertices from the base
// 0x2000. Vertex i therefore gets floats 3i to 3i + 2 in place of its own position, and those
// floats feed the clip positions too.
TEST_F(rsp_vertex, position_override_reads_floats_by_the_load_offset) {
    constexpr std::uint32_t buffer = 0x8000;
    rsp_harness::ConsoleBytes floats;
    for (int i = 0; i < 12; i++)
        floats.word(std::bit_cast<std::uint32_t>(float(i)));
    h.place(buffer, floats);
    h.rsp().setVertexOverride(true, 0, buffer, 0x2000);
    h.loadVertices(0x2000, someVertices(3), 0);
    EXPECT_EQ(std::vector<float>({0, 1, 2, 3, 4, 5, 6, 7, 8}), h.data().positions);
    // The clip positions use the overridden positions.
    EXPECT_EQ(3.0f, h.data().clipPositions[1].x);

    // A load one vertex further takes the floats one vertex further on.
    h.loadVertices(0x2010, someVertices(1), 3);
    EXPECT_EQ(3.0f, h.data().positions[9]);
}

// In one case the load address lies below the override base; in the other the float buffer at the
// end of memory has room for only two floats. Both loads keep the vertices' own positions.
TEST_F(rsp_vertex, override_keeps_positions_below_its_base_or_outside_memory) {
    constexpr std::uint32_t buffer = 0x8000;
    struct Case {
        const char* name;
        std::uint32_t buffer, base;
    };
    for (const Case c : {Case{"load below the base", buffer, 0x3000},
                         Case{"floats beyond guest memory", Harness::memorySize - 8, 0x2000}}) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        fresh.identitySetup();
        fresh.rsp().setVertexOverride(true, 0, c.buffer, c.base);
        fresh.loadVertices(0x2000, someVertices(2), 0);
        EXPECT_EQ(std::vector<float>({0, 0, 0, 1, 2, -1}), fresh.data().positions);
    }
}

// The 16-byte vertex is followed by the halves 4, 25 and -30. The position velocity is the
// position minus that triple: 10 - 4 = 6, 20 - 25 = -5 and 30 + 30 = 60.
TEST_F(rsp_vertex, velocity_vertices_carry_their_motion) {
    rsp_harness::ConsoleBytes bytes;
    bytes.half(10).half(20).half(30).half(0).half(0).half(0).word(0);
    bytes.half(4).half(25).half(-30).half(0);
    h.place(0x2000, bytes);
    h.rsp().loadVelocityVertices(0x2000, 1, 0);
    EXPECT_EQ(std::vector<float>({6, -5, 60}), h.data().positionVelocities);
    EXPECT_EQ(std::vector<float>({0, 0}), h.data().texcoordVelocities);
    EXPECT_EQ(std::vector<float>({10, 20, 30}), h.data().positions);
}

// Each vertex's byte at offset 7 picks a word in the colour table: 4 gives the second word
// 0x50607080 and 0 gives the first. Since the load starts at entry 7, entry 8 is workload vertex
// 1.
TEST_F(rsp_vertex, color_indexed_vertices_take_their_colour_from_the_table) {
    rsp_harness::ConsoleBytes table;
    table.word(0x10203040).word(0x50607080);
    h.place(0x7000, table);
    h.rsp().setVertexColorBase(0x7000);
    // Two 12-byte vertices at a 4-byte aligned address: x, y, z, an unused
    // byte, the colour's byte offset, s, t.
    rsp_harness::ConsoleBytes vertices;
    vertices.half(1).half(2).half(3).byte(0).byte(4).half(0).half(0);
    vertices.half(-4).half(5).half(-6).byte(0).byte(0).half(0).half(0);
    h.place(0x2004, vertices);
    h.rsp().loadColorIndexedVertices(0x2004, 2, 7);
    const DrawData& data = h.data();
    EXPECT_EQ(std::vector<float>({1, 2, 3, -4, 5, -6}), data.positions);
    EXPECT_EQ(std::vector<std::uint8_t>({0x50, 0x60, 0x70, 0x80, 0x10, 0x20, 0x30, 0x40}), data.colors);
    EXPECT_EQ(1u, h.rsp().vertexIndices[8]);
}

// The nearer vertex 0 branches, vertex 1 does not, and entry 256 beyond the buffer does not unless
// branching is forced. A taken branch leaves command one DisplayList before the target at 0x4000.
// Both forceBranch and setAlwaysBranch make every entry branch.
TEST_F(rsp_vertex, branch_z_compares_with_the_scaled_screen_depth) {
    h.loadVertices(0x2000, someVertices(2), 0);
    DrawData& data = h.data();
    data.screenPositions[0].z = 0.0005f; // 0.512 after scaling
    data.screenPositions[1].z = 0.001f;  // 1.024
    DisplayList* start = reinterpret_cast<DisplayList*>(h.state->fromRDRAM(0x3000));
    const auto branched = [&](std::uint32_t entry) {
        DisplayList* command = start;
        h.rsp().branchZ(0x4000, entry, 0x10000, command);
        return command != start;
    };
    EXPECT_TRUE(branched(0));
    EXPECT_FALSE(branched(1));
    EXPECT_FALSE(branched(256));

    DisplayList* command = start;
    h.rsp().branchZ(0x4000, 0, 0x10000, command);
    EXPECT_EQ(reinterpret_cast<DisplayList*>(h.state->fromRDRAM(0x4000)) - 1, command);

    h.enhancement.forceBranch = true;
    EXPECT_TRUE(branched(1));
    EXPECT_TRUE(branched(256));
    h.enhancement.forceBranch = false;
    h.rsp().setAlwaysBranch(true);
    EXPECT_TRUE(branched(1));
}

// With a clip w of 100.5, there is no branch against 100, which is below w, but there is a branch
// against 101, which is above it.
TEST_F(rsp_vertex, branch_w_compares_with_clip_w) {
    h.loadVertices(0x2000, someVertices(1), 0);
    h.data().clipPositions[0].w = 100.5f;
    DisplayList* start = reinterpret_cast<DisplayList*>(h.state->fromRDRAM(0x3000));
    DisplayList* command = start;
    h.rsp().branchW(0x4000, 0, 100, command);
    EXPECT_EQ(start, command);
    h.rsp().branchW(0x4000, 0, 101, command);
    EXPECT_NE(start, command);
}

// The interpreter and its GBI are hooked into the state so that GBI flags such as pointLighting
// reach the light code.
class rsp_light : public ::testing::Test {
protected:
    Harness h;
    Interpreter interpreter;
    GBI gbi;
    void SetUp() override {
        h.identitySetup();
        interpreter.currentGBI = &gbi;
        h.state->interpreter = &interpreter;
    }

    // kc at byte 3, kl at 7, a direction or position from byte 8, kq at 14.
    void placeLight(std::uint32_t address, std::array<std::uint8_t, 3> color, std::uint8_t kc, std::uint8_t kl,
                    std::array<std::int16_t, 3> position, std::uint8_t kq) {
        // Each light takes 16 bytes, and its colour is written twice, once into each colour word.
        rsp_harness::ConsoleBytes bytes;
        bytes.byte(color[0]).byte(color[1]).byte(color[2]).byte(kc);
        bytes.byte(color[0]).byte(color[1]).byte(color[2]).byte(kl);
        bytes.half(position[0]).half(position[1]).half(position[2]).byte(kq).byte(0);
        h.place(address, bytes);
    }

    void placeDirectionalLight(std::uint32_t address, std::array<std::uint8_t, 3> color,
                               std::array<std::int8_t, 3> direction) {
        // This uses the same 16-byte shape, with the direction as three signed bytes at byte 8 and
        // the rest zero.
        rsp_harness::ConsoleBytes bytes;
        bytes.byte(color[0]).byte(color[1]).byte(color[2]).byte(0);
        bytes.byte(color[0]).byte(color[1]).byte(color[2]).byte(0);
        bytes.byte(std::uint8_t(direction[0])).byte(std::uint8_t(direction[1])).byte(std::uint8_t(direction[2]));
        bytes.byte(0).word(0);
        h.place(address, bytes);
    }

    // Lights are recorded when vertices load, so each batch of two shows the lights in force at
    // that moment.
    void drawLitBatch() { h.loadVertices(0x2000, someVertices(2), 0); }
};

// With the GBI's pointLighting flag and both geometry bits set, light 0 is read as a position. A
// count of 1 records two lights, the point light and the slot after it, and every vertex counts
// both.
TEST_F(rsp_light, positional_light_recorded_with_its_position) {
    gbi.pointLighting = 1;
    placeLight(0x5000, {10, 20, 30}, 8, 3, {-100, 200, 300}, 5);
    h.rsp().setLight(0, 0x5000);
    h.rsp().setLightCount(1);
    h.rsp().setGeometryMode(lightingBit | pointLightingBit);
    drawLitBatch();

    const DrawData& data = h.data();
    ASSERT_EQ(2u, data.rspLights.size());
    const RSPLight& light = data.rspLights[0];
    EXPECT_EQ(-100.0f, light.posDir.x);
    EXPECT_EQ(200.0f, light.posDir.y);
    EXPECT_EQ(300.0f, light.posDir.z);
    EXPECT_EQ(8u, light.kc);
    EXPECT_EQ(3u, light.kl);
    EXPECT_EQ(5u, light.kq);
    EXPECT_FLOAT_EQ(20 / 255.0f, light.col.y);
    EXPECT_EQ(std::vector<std::uint8_t>({2, 2}), data.vertexLightCounts);

    // Without the geometry-mode bit the same slot is a direction.
    h.rsp().clearGeometryMode(pointLightingBit);
    h.rsp().setLightCount(1);
    drawLitBatch();
    EXPECT_EQ(0u, data.rspLights[2].kc);
}

// One word sets both colour words of slot 0: 0xFF804000 gives 255, 128 and 64, each divided by
// 255.
TEST_F(rsp_light, light_color_sets_both_colour_words) {
    h.rsp().setLightColor(0, 0xFF804000);
    h.rsp().setLightColor(8, 0x12345678); // ignored
    h.rsp().setLightCount(0);
    h.rsp().setGeometryMode(lightingBit);
    drawLitBatch();
    const RSPLight& light = h.data().rspLights[0];
    EXPECT_FLOAT_EQ(1.0f, light.col.x);
    EXPECT_FLOAT_EQ(128 / 255.0f, light.col.y);
    EXPECT_FLOAT_EQ(64 / 255.0f, light.col.z);
    EXPECT_FLOAT_EQ(1.0f, light.colc.x);
    EXPECT_FLOAT_EQ(128 / 255.0f, light.colc.y);
    EXPECT_FLOAT_EQ(64 / 255.0f, light.colc.z);
    EXPECT_EQ(0u, light.kc);
    EXPECT_EQ(0u, light.kl);
}

// Directions are turned by the view correction at 0x6000 and are not normalised, so (100, -20, 3)
// becomes (3, -20, -100). With a count of 2, the third slot (colour 9) is recorded after the two
// directions. takeMarks beforehand clears older marks, so the Light mark comes from this batch.
TEST_F(rsp_light, count_of_two_records_two_directions_and_the_ambient_slot) {
    // A view correction turning x into -z (a quarter turn about y).
    const Rows correction{0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    rsp_harness::ConsoleBytes floats;
    for (float value : correction)
        floats.word(std::bit_cast<std::uint32_t>(value));
    h.place(0x6000, floats);
    h.rsp().setViewCorrection(0x6000);

    placeDirectionalLight(0x5000, {255, 0, 0}, {100, -20, 3});
    placeDirectionalLight(0x5010, {0, 255, 0}, {-1, 2, 127});
    placeDirectionalLight(0x5020, {9, 9, 9}, {0, 0, 0});
    h.rsp().setLight(0, 0x5000);
    h.rsp().setLight(1, 0x5010);
    h.rsp().setLight(2, 0x5020);
    h.rsp().setLightCount(2);
    h.rsp().setGeometryMode(lightingBit);
    h.takeMarks();
    drawLitBatch();

    const DrawData& data = h.data();
    ASSERT_EQ(3u, data.rspLights.size());
    EXPECT_NE(0u, h.takeMarks() & rdp_harness::bit(DrawAttribute::Light));
    const glm::mat4 rotation = rsp_harness::toGlm(correction);
    const std::array<glm::vec3, 2> directions{glm::vec3(100, -20, 3), glm::vec3(-1, 2, 127)};
    for (std::size_t i = 0; i < directions.size(); i++) {
        SCOPED_TRACE(i);
        const glm::vec4 expected = rotation * glm::vec4(directions[i], 0.0f);
        EXPECT_NEAR(expected.x, data.rspLights[i].posDir.x, 1e-5);
        EXPECT_NEAR(expected.y, data.rspLights[i].posDir.y, 1e-5);
        EXPECT_NEAR(expected.z, data.rspLights[i].posDir.z, 1e-5);
    }
    EXPECT_FLOAT_EQ(9 / 255.0f, data.rspLights[2].col.x);
    EXPECT_EQ(std::vector<std::uint16_t>({0, 0}), data.vertexLightIndices);
    EXPECT_EQ(std::vector<std::uint8_t>({3, 3}), data.vertexLightCounts);

    // Unchanged lights are not recorded again; without lighting vertices
    // carry none.
    drawLitBatch();
    EXPECT_EQ(3u, data.rspLights.size());
    h.rsp().clearGeometryMode(lightingBit);
    drawLitBatch();
    EXPECT_EQ(0u, data.vertexLightCounts.back());
}

} // namespace
