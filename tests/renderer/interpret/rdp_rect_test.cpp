// Fill and texture rectangles and raw RDP triangles. Raw triangle commands
// come from fixtures/raw_triangle/gen.py, which encodes chosen vertices with
// the command's field table, and from words written here in the console's
// order; both are swapped into RDRAM by rdram_image::place and walked as a
// raw command stream.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <span>

#include "interpret/interpreter.h"
#include "rdp_harness.h"
#include "rdram_image.h"
#include "raw_triangle/triangle.inc"

namespace {

using namespace Plix;
using rdp_harness::Harness;

constexpr std::uint32_t cycle1 = 0;
constexpr std::uint32_t cycleCopy = 2u << 20;
constexpr std::uint32_t cycleFill = 3u << 20;
constexpr std::uint32_t perspective = 1u << 19;

class rdp_rect : public ::testing::Test {
protected:
    Harness h;

    const DrawCall& drawCall() { return h.state->drawCall; }
    // Texture coordinates of the six vertices.
    std::vector<std::array<float, 2>> texcoords() {
        // rawTexcoords holds s then t for each vertex, so the six vertices of a rectangle give
        // twelve floats and six pairs; the i + 1 bound drops a trailing odd float.
        const std::vector<float>& tc = h.workload->drawData.rawTexcoords;
        std::vector<std::array<float, 2>> out;
        for (std::size_t i = 0; i + 1 < tc.size(); i += 2)
            out.push_back({tc[i], tc[i + 1]});
        return out;
    }
};

TEST_F(rdp_rect, fill_rectangle_includes_the_lower_right_pixel_in_fill_cycle) {
    struct Case {
        const char* name;
        std::uint32_t cycle;
        FixedRect expected;
    };
    // Coordinates are 10.2 fixed point, so 1276 is pixel 319. In fill cycle the lower-right pixel
    // is kept by adding 3 quarter pixels to both lower-right coordinates (1276 -> 1279, 956 ->
    // 959); one cycle leaves them as given.
    for (const Case& c :
         {Case{"one cycle", cycle1, FixedRect(0, 0, 1276, 956)}, Case{"fill", cycleFill, FixedRect(0, 0, 1279, 959)}}) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        fresh.rdp().setOtherMode(c.cycle, 0);
        fresh.rdp().fillRect(0, 0, 1276, 956);
        EXPECT_EQ(c.expected, fresh.state->drawCall.rect);
        EXPECT_EQ(2u, fresh.state->drawCall.triangleCount);
        EXPECT_EQ(0u, fresh.state->drawCall.textureOn);
        const FramebufferPair& pair = fresh.workload->framebufferPairs[0];
        ASSERT_EQ(1u, pair.projectionCount);
        EXPECT_EQ(std::uint32_t(Projection::Rectangle), pair.projections[0].type);
        EXPECT_EQ(c.expected, pair.colorDrawArea);
        // Two triangles of three vertices each, four position floats a vertex, hence 6 * 4.
        EXPECT_EQ(6u * 4, fresh.workload->drawData.rawPositions.size());
    }
    // Inverted rectangles draw nothing.
    h.rdp().fillRect(10, 0, 9, 4);
    // lrx 9 lies left of ulx 10, so nothing is added to h's draw call.
    EXPECT_EQ(0u, drawCall().triangleCount);
}

TEST_F(rdp_rect, copy_mode_steps_four_texels_a_pixel) {
    h.rdp().setOtherMode(cycleCopy, 0);
    // The texRect arguments are ulx, uly, lrx, lry, tile, s, t, DsDx, DtDy, flip. In copy mode
    // DsDx 4096 is stored as a quarter, 1024, and the lower right gets the same +3 as in fill
    // cycle (16 -> 19).
    h.rdp().texRect(0, 0, 16, 16, 0, 0, 0, 4096, 1024, false);
    EXPECT_EQ(1024, drawCall().dsdx);
    EXPECT_EQ(1024, drawCall().dtdy);
    EXPECT_EQ(FixedRect(0, 0, 19, 19), drawCall().rect);
}

TEST_F(rdp_rect, every_rectangle_is_its_own_draw_call) {
    h.rdp().texRect(0, 0, 16, 16, 2, 0, 0, 1024, 1024, false);
    h.rdp().texRect(32, 0, 48, 16, 2, 0, 0, 1024, 1024, false);
    // The second rectangle's draw call is read from the projection only after flush.
    h.state->flush();
    const Projection& projection = h.workload->framebufferPairs[0].projections[0];
    ASSERT_EQ(2u, projection.drawCallCount);
    EXPECT_EQ(FixedRect(0, 0, 16, 16), projection.drawCalls[0].rect);
    EXPECT_EQ(FixedRect(32, 0, 48, 16), projection.drawCalls[1].rect);
    EXPECT_EQ(2u, projection.drawCalls[1].triangleCount);
    EXPECT_EQ(1u, projection.drawCalls[1].textureOn);
    // The tile is the fifth texRect argument.
    EXPECT_EQ(2u, projection.drawCalls[1].textureTile);
    EXPECT_EQ(1u, projection.drawCalls[1].textureLevels);
    EXPECT_EQ(1u, h.workload->framebufferPairs[0].projectionCount);
}

TEST_F(rdp_rect, rectangle_starting_inside_a_pixel_samples_half_a_step_lower) {
    struct Case {
        std::int32_t uly;
        float t0;
    };
    // T = 64 (2.0); DtDy 1024 gives a correction of (1024 >> 5) / 32 = 1.
    for (const Case& c : {Case{0, 2.0f}, Case{1, 3.0f}, Case{2, 3.0f}, Case{4, 2.0f}}) {
        SCOPED_TRACE(c.uly);
        Harness fresh;
        // uly 1 and 2 start inside pixel row 0, not on a multiple of 4, so t0 gains the correction
        // of 1 and reads 3.0. uly 0 and 4 start on a pixel edge and keep 2.0. Index 1 is vertex
        // 0's t.
        fresh.rdp().texRect(0, c.uly, 40, 40, 0, 0, 64, 1024, 1024, false);
        EXPECT_EQ(c.t0, fresh.workload->drawData.rawTexcoords[1]);
    }
}

TEST_F(rdp_rect, lower_right_snaps_to_a_scissor_within_five_quarter_pixels) {
    struct Case {
        std::int32_t lrx;
        bool fix;
        std::int32_t expected;
    };
    // The scissor lrx is 1280 in 10.2. With the fix, 1278 is 2 quarters below and 1284 is 4 above,
    // both within 5, so both become 1280. 1274 is 6 below and stays. lry 956 is 4 below 960 and
    // snaps only with the fix.
    for (const Case& c :
         {Case{1278, true, 1280}, Case{1274, true, 1274}, Case{1278, false, 1278}, Case{1284, true, 1280}}) {
        SCOPED_TRACE(testing::Message() << c.lrx << (c.fix ? " fixed" : ""));
        Harness fresh;
        fresh.enhancement.rectLowerRightFix = c.fix;
        fresh.rdp().setScissor(0, 0, 0, 1280, 960);
        fresh.rdp().fillRect(0, 0, c.lrx, 956);
        EXPECT_EQ(c.expected, fresh.state->drawCall.rect.lrx);
        EXPECT_EQ(c.fix ? 960 : 956, fresh.state->drawCall.rect.lry);
    }
}

TEST_F(rdp_rect, flipped_rectangle_swaps_the_texture_axes) {
    // 40 x 3 pixels, one texel a pixel from (0, 0).
    const std::vector<std::array<float, 2>> plain{{0, 0}, {40, 0}, {0, 3}, {40, 3}, {40, 0}, {0, 3}};
    // The vertex order is upper left, upper right, lower left, lower right, then upper right and
    // lower left again for the second triangle. 160 x 12 quarter pixels is 40 x 3 pixels, and
    // flipping swaps s and t at every vertex.
    const std::vector<std::array<float, 2>> flipped{{0, 0}, {0, 40}, {3, 0}, {3, 40}, {0, 40}, {3, 0}};
    h.rdp().texRect(0, 0, 160, 12, 0, 0, 0, 1024, 1024, false);
    EXPECT_EQ(plain, texcoords());
    Harness other;
    other.rdp().texRect(0, 0, 160, 12, 0, 0, 0, 1024, 1024, true);
    const std::vector<float>& tc = other.workload->drawData.rawTexcoords;
    std::vector<std::array<float, 2>> got;
    for (std::size_t i = 0; i + 1 < tc.size(); i += 2)
        got.push_back({tc[i], tc[i + 1]});
    EXPECT_EQ(flipped, got);
}

TEST_F(rdp_rect, wide_rectangle_texture_end_does_not_overflow) {
    // 2^20 pixels wide through an extended offset, one texel a pixel: the
    // product 2^20 x 1024 x 4 passes 2^31.
    RectAdjustment wide;
    // lrxOffset is in quarter pixels, so 1 << 22 gives 2^20 pixels. Vertex 3, the lower right,
    // must carry s = 2^20 exactly rather than a wrapped value.
    wide.lrxOffset = 1 << 22;
    h.rdp().texRectAdjusted(0, 0, 0, 16, 0, 0, 0, 1024, 1024, false, wide);
    EXPECT_EQ(float(1 << 20), texcoords()[3][0]);
}

// One tile of the draw call under construction with empty bounds, the
// texture fields already what a texture rectangle on tile 0 sets.
void giveDrawCallATile(Harness& h) {
    // Marks are cleared at the end so that only what the tested call marks is seen. The bounds
    // start empty, so the first extension decides them.
    DrawCall& drawCall = h.state->drawCall;
    drawCall.textureOn = 1;
    drawCall.textureTile = 0;
    drawCall.textureLevels = 1;
    drawCall.tileStart = 0;
    drawCall.tileCount = 1;
    h.workload->drawData.tiles.assign(1, DrawCallTile{});
    h.workload->drawData.tiles[0].texcoordBounds = TexcoordBounds::empty();
    h.state->changedAttributes = 0;
}

TEST_F(rdp_rect, tile_bounds_take_truncated_minima_and_rounded_up_maxima) {
    giveDrawCallATile(h);
    h.rdp().extendTileBounds(1.5f, -2.25f);
    h.rdp().extendTileBounds(std::nanf(""), 100.0f); // no finite position: ignored
    h.rdp().extendTileBounds(-0.5f, 3.0f);
    // Minima truncate toward zero and maxima round up. s gives min(1, 0) = 0 and max(2, 0) = 2; t
    // gives trunc(-2.25) = -2 and ceil(3.0) = 3. Without skipping the NaN point, max t would have
    // become 100.
    const TexcoordBounds expected{0, -2, 2, 3};
    EXPECT_EQ(expected, h.workload->drawData.tiles[0].texcoordBounds);
}

TEST_F(rdp_rect, rectangle_grows_tile_bounds_by_its_visible_part) {
    struct Case {
        const char* name;
        FixedRect scissor;
        bool flip;
        TexcoordBounds expected;
    };
    // 40 x 10 pixels at one texel a pixel; the clipping scissor leaves 10 x 5.
    for (const Case& c : {Case{"whole", FixedRect(0, 0, 8192, 8192), false, {0, 0, 40, 10}},
                          Case{"clipped", FixedRect(0, 0, 40, 20), false, {0, 0, 10, 5}},
                          Case{"clipped and flipped", FixedRect(0, 0, 40, 20), true, {0, 0, 5, 10}}}) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        fresh.rdp().setScissor(0, c.scissor.ulx, c.scissor.uly, c.scissor.lrx, c.scissor.lry);
        // The tile is given after setScissor and before texRect, so the bounds hold only the
        // rectangle's visible part. With flip the 10 x 5 extent swaps to 5 x 10.
        giveDrawCallATile(fresh);
        fresh.rdp().texRect(0, 0, 160, 40, 0, 0, 0, 1024, 1024, c.flip);
        EXPECT_EQ(c.expected, fresh.workload->drawData.tiles[0].texcoordBounds);
    }
}

class rdp_raw_triangle : public ::testing::Test {
protected:
    Harness h;
    Interpreter interpreter;

    // The interpreter and the state point at each other before any walk.
    void SetUp() override {
        interpreter.state = h.state.get();
        h.state->interpreter = &interpreter;
        h.rdp().setGBI();
    }

    void walk(std::span<const std::uint32_t> words) {
        // Each word is written most significant byte first, as the console stores it, and place
        // lays that into RDRAM at 0x4000. The end pointer is first plus half the word count, so
        // there is one DisplayList per two words.
        constexpr std::uint32_t address = 0x4000;
        std::vector<std::uint8_t> console;
        for (std::uint32_t word : words)
            for (int shift = 24; shift >= 0; shift -= 8)
                console.push_back(static_cast<std::uint8_t>(word >> shift));
        rdram_image::place(h.memory, address, console);
        auto* first = reinterpret_cast<DisplayList*>(h.state->fromRDRAM(address));
        interpreter.processRDPLists(address, first, first + words.size() / 2);
    }

    const DrawData& data() { return h.workload->drawData; }
};

// Top of the major edge (20, 8), its bottom 16 lines lower at slope 0.25,
// the middle vertex at (40, 16).
constexpr std::array<std::uint32_t, 8> edgeWords(std::uint32_t id) {
    // The top byte holds the command id, bit 19 level 1 and bit 16 tile 4, and the low half YL 24
    // * 4. The next word holds YM 16 and YH 8 in 10.2. 40 << 16 and 20 << 16 are the middle and
    // top x in 16.16, and 0x4000 is the major slope 0.25. The bottom vertex is at 20 + 16 * 0.25 =
    // 24.
    return {(id << 24) | (1u << 19) | (4u << 16) | (24u * 4),
            (16u * 4) << 16 | (8u * 4),
            40u << 16,
            0,
            20u << 16,
            0x4000,
            0,
            0};
}

TEST_F(rdp_raw_triangle, without_shade_or_texture_blocks) {
    walk(edgeWords(0x08));
    ASSERT_EQ(12u, data().rawPositions.size());
    // Vertices are top (20, 8), the major edge's bottom (24, 24) and the middle (40, 16), each
    // with z 0 and w 1.
    const std::vector<float> positions{20, 8, 0, 1, 24, 24, 0, 1, 40, 16, 0, 1};
    EXPECT_EQ(positions, data().rawPositions);
    // No shade or texture block follows, so colours and texcoords are zero-filled.
    EXPECT_EQ(std::vector<float>(12, 0.0f), data().rawColors);
    EXPECT_EQ(std::vector<float>(6, 0.0f), data().rawTexcoords);
    // Always textured: tile 4, level 1 gives two levels.
    EXPECT_EQ(1u, h.state->drawCall.textureOn);
    EXPECT_EQ(4u, h.state->drawCall.textureTile);
    EXPECT_EQ(2u, h.state->drawCall.textureLevels);
    EXPECT_EQ(1u, h.state->drawCall.triangleCount);
    // Drawn area: (20, 8) to (40, 24) in 10.2.
    EXPECT_EQ(FixedRect(80, 32, 160, 96), h.workload->framebufferPairs[0].colorDrawArea);
}

TEST_F(rdp_raw_triangle, consecutive_triangles_share_a_draw_call_and_projection) {
    std::vector<std::uint32_t> words;
    // Three identical triangles in a row.
    const std::array<std::uint32_t, 8> triangle = edgeWords(0x08);
    for (int i = 0; i < 3; i++)
        words.insert(words.end(), triangle.begin(), triangle.end());
    walk(words);
    // All three count into the draw call under construction, under a single Triangle projection.
    EXPECT_EQ(3u, h.state->drawCall.triangleCount);
    const FramebufferPair& pair = h.workload->framebufferPairs[0];
    ASSERT_EQ(1u, pair.projectionCount);
    EXPECT_EQ(std::uint32_t(Projection::Triangle), pair.projections[0].type);
}

TEST_F(rdp_raw_triangle, perspective_texture_gives_w_from_the_texture_w) {
    h.rdp().setOtherMode(perspective, 0);
    // Id 0x0A reads a 16-word texture block after the eight edge words. Here everything in that
    // block is zero except W.
    const std::array<std::uint32_t, 8> edge = edgeWords(0x0A);
    std::vector<std::uint32_t> words(edge.begin(), edge.end());
    std::array<std::uint32_t, 16> texture{};
    texture[1] = 0x00010000; // W integer half 1: W = 1.0
    words.insert(words.end(), texture.begin(), texture.end());
    walk(words);
    ASSERT_EQ(12u, data().rawPositions.size());
    for (int v = 0; v < 3; v++) {
        // The block's W slopes are zero, so all three vertices get the same w.
        EXPECT_EQ(65536000.0f, data().rawPositions[4 * v + 3]);
    }
}

TEST_F(rdp_raw_triangle, encoded_triangle_decodes_back) {
    // The macros come from triangle.inc. Each vertex row is x, y, z, w, then s, t, then four
    // colour channels, which matches the offsets 0, 4 and 6 below.
    const std::vector<std::uint32_t> words{CV_RAW_TRIANGLE_WORDS};
    const std::array<std::array<double, 10>, 3> vertices{{CV_RAW_TRIANGLE_VERTICES}};
    walk(words);
    ASSERT_EQ(12u, data().rawPositions.size());
    // One step of a 16.16 value.
    constexpr double tolerance = 1.0 / 65536;
    for (std::size_t v = 0; v < 3; v++) {
        SCOPED_TRACE(v);
        for (std::size_t i = 0; i < 4; i++)
            EXPECT_NEAR(vertices[v][i], data().rawPositions[4 * v + i], tolerance) << "position " << i;
        for (std::size_t i = 0; i < 2; i++)
            EXPECT_NEAR(vertices[v][4 + i], data().rawTexcoords[2 * v + i], tolerance) << "texcoord " << i;
        for (std::size_t i = 0; i < 4; i++)
            EXPECT_NEAR(vertices[v][6 + i], data().rawColors[4 * v + i], tolerance) << "colour " << i;
    }
    EXPECT_EQ(CV_RAW_TRIANGLE_TILE, h.state->drawCall.textureTile);
    // The level counts from zero, so textureLevels is one more than it.
    EXPECT_EQ(CV_RAW_TRIANGLE_LEVEL + 1, h.state->drawCall.textureLevels);
}

} // namespace
