// Matching inside a pair of camera groups, over hand-built workloads: view
// transforms by position, draw calls by content key (the keys against
// digests xxhsum wrote, fixtures/drawcall_matching/gen.sh), and through
// joined draw calls the world transforms, tiles and lookAt records.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/buffer_uploader.h"
#include "app/group_pair_matching.h"
#include "app/match_state.h"
#include "match_frames.h"
#include "xxhsum_fixtures.h"

namespace {

using namespace match_frames;
using Plix::BufferUploader;
using Plix::DrawCallTileParams;
using Plix::MatchResult;
using Plix::MatchState;
using Plix::WorkloadInterpolation;

const std::filesystem::path fixtures = DRAWCALL_MATCHING_FIXTURES;

// Lighting and texture generation on, as in the fixtures' records.
constexpr std::uint32_t kGeometryMode = 0x00062205;

TransformGroup groupWithId(std::uint32_t id, std::uint8_t order = 1) {
    TransformGroup group;
    group.id = id;
    group.order = order;
    return group;
}

DrawCall keyedDrawCall(std::uint16_t first, std::uint16_t last) {
    DrawCall drawCall = drawCallOver(first, last);
    drawCall.geometryMode = kGeometryMode;
    return drawCall;
}

// Frames matched in turn, each against the one before, in slots 0, 1, 2.
class drawcall_matching : public ::testing::Test {
protected:
    MatchResult matchSlot(std::uint32_t slot) {
        MatchState& state = states[slot];
        state.buildProjectionGroups(ring, {slot});
        if (slot == 0) return {};
        return state.matchFrame(nullptr, ring, states[slot - 1], uploader);
    }
    WorkloadInterpolation& records(std::uint32_t slot) { return states[slot].workloadInterpolations[slot]; }

    Ring ring;
    std::array<MatchState, 3> states;
    BufferUploader uploader{nullptr}; // no velocities are asked for
};

TEST_F(drawcall_matching, keys_are_xxh3_of_the_28_byte_record) {
    EXPECT_EQ(Plix::drawCallMatchKey(keyedDrawCall(1, 0), 0), xxhsum_fixtures::digest(fixtures, "key_none.bin"));
    // Draw calls alike but for the ids of their world transforms.
    EXPECT_EQ(Plix::drawCallMatchKey(keyedDrawCall(1, 1), 7), xxhsum_fixtures::digest(fixtures, "key_id_7.bin"));
    EXPECT_EQ(Plix::drawCallMatchKey(keyedDrawCall(1, 1), 8), xxhsum_fixtures::digest(fixtures, "key_id_8.bin"));

    // World transforms with ids 7 then 9: the group-id hash is 238.
    Workload& w = ring[0];
    addWorld(w, Matrix::identity(), groupWithId(7));
    addWorld(w, Matrix::identity(), groupWithId(9));
    addPair(w);
    addProjection(w, 0, {keyedDrawCall(1, 2), keyedDrawCall(1, 0)});
    Plix::DrawCallMatchMap map;
    Plix::addDrawCallMatchEntries(3, w, w.framebufferPairs[0].projections[0], map);
    ASSERT_EQ(map.size(), 2u);
    const auto withIds = map.find(xxhsum_fixtures::digest(fixtures, "key_ids_7_9.bin"));
    ASSERT_NE(withIds, map.end());
    const Plix::DrawCallMatchValue value = Plix::DrawCallMatchValue::unpack(withIds->second);
    EXPECT_EQ(value.position, 3u);
    EXPECT_EQ(value.drawCall, 0u);
    EXPECT_TRUE(value.byOrder && value.tilesMatched && value.tileHashesChecked);
    const auto without = map.find(xxhsum_fixtures::digest(fixtures, "key_none.bin"));
    ASSERT_NE(without, map.end());
    EXPECT_EQ(Plix::DrawCallMatchValue::unpack(without->second).drawCall, 1u);
    EXPECT_FALSE(Plix::DrawCallMatchValue::unpack(without->second).byOrder);
}

TEST_F(drawcall_matching, a_first_view_of_group_id_0_stays_fresh_and_the_next_lends_its_record) {
    // Three projections of one camera in each frame; their views differ only
    // by group: id 0, then the default group twice.
    std::vector<std::uint32_t> views[2];
    for (std::uint32_t slot : {0u, 1u}) {
        Workload& w = ring[slot];
        addPair(w);
        for (const TransformGroup& group : {groupWithId(0), TransformGroup{}, TransformGroup{}}) {
            views[slot].push_back(addView(w, translated(0, 0, float(slot)), Matrix::identity(), group));
            addProjection(w, views[slot].back(), {});
        }
    }
    matchSlot(0);
    matchSlot(1);
    ASSERT_EQ(states[1].perspectiveGroups.size(), 1u);
    const std::vector<Plix::TransformInterpolation>& v = records(1).viewInterpolations;
    EXPECT_EQ(v[views[1][0]].matched, 0);
    EXPECT_EQ(v[views[1][1]].matched, 1);
    EXPECT_EQ(v[views[1][1]].previousIndex, views[0][1]);
    // Views without group are blended element by element with every part on.
    EXPECT_EQ(v[views[1][1]].decomposed, 0);
    EXPECT_EQ(v[views[1][1]].translationFlag, 1);
    EXPECT_EQ(v[views[1][2]].matched, 1);
    EXPECT_EQ(v[views[1][2]].previousIndex, views[0][1]) << "a copy of the second's record";
    EXPECT_EQ(v[views[1][2]].lastTranslationDelta, v[views[1][1]].lastTranslationDelta);
}

// One projection per frame drawing `drawCalls`, after the world transforms.
void drawFrame(Workload& w, const std::vector<DrawCall>& drawCalls) {
    addPair(w);
    addProjection(w, 0, drawCalls);
}

std::uint32_t addTile(Workload& w, const DrawCallTileParams& params, std::uint64_t hash = 0x1234) {
    w.drawData.tileParams.push_back(params);
    Plix::DrawCallTile tile;
    tile.hash = hash;
    w.drawData.tiles.push_back(tile);
    return static_cast<std::uint32_t>(w.drawData.tileParams.size() - 1);
}

TEST_F(drawcall_matching, tiles_pair_only_through_draw_calls_of_one_key) {
    // Equal draw calls over one world transform each; their tile pairs when
    // the draw calls are joined and the group lets it.
    struct Row {
        const char* name;
        std::uint32_t currentId, previousId;
        std::uint8_t tileMode;
        std::uint64_t previousHash;
        bool paired;
    };
    const Row rows[] = {
        {"same ids, same texture", 7, 7, 2, 0x1234, true},
        {"ids 7 and 8: different keys", 7, 8, 2, 0x1234, false},
        {"TILE 2, other texture", 7, 7, 2, 0x9999, false},
        {"TILE 1, other texture", 7, 7, 1, 0x9999, true},
        {"TILE 0", 7, 7, 0, 0x1234, false},
    };
    for (const Row& row : rows) {
        for (Workload& w : ring)
            w.reset();
        for (std::uint32_t slot : {0u, 1u}) {
            Workload& w = ring[slot];
            TransformGroup group = groupWithId(slot == 1 ? row.currentId : row.previousId);
            group.tile = row.tileMode;
            addWorld(w, Matrix::identity(), group);
            DrawCall drawCall = keyedDrawCall(1, 1);
            drawCall.tileStart = addTile(w, {}, slot == 1 ? 0x1234 : row.previousHash);
            drawCall.tileCount = 1;
            drawFrame(w, {drawCall});
        }
        matchSlot(0);
        matchSlot(1);
        EXPECT_EQ(records(1).tileInterpolations[0].matched, row.paired ? 1 : 0) << row.name;
    }
}

TEST_F(drawcall_matching, world_transforms_pair_along_equal_spans_of_joined_draw_calls) {
    // Current over 5..7, previous over 2..4: (5, 2), (6, 3), (7, 4). A
    // previous draw call over 2..5 with ids (0, 7, 7, 7) hashes like one
    // over (7, 7, 7), 0 x 33 XOR 0 being 0, but its span differs: nothing.
    struct Row {
        const char* name;
        std::vector<std::uint32_t> currentIds, previousIds;
        std::vector<std::int32_t> partners; // of current 5, 6, 7; -1 none
    };
    const Row rows[] = {
        {"equal spans", {7, 7, 7}, {7, 7, 7}, {2, 3, 4}},
        {"spans of 3 and 4", {7, 7, 7}, {0, 7, 7, 7}, {-1, -1, -1}},
    };
    for (const Row& row : rows) {
        for (Workload& w : ring)
            w.reset();
        Workload& previous = ring[0];
        addWorld(previous, Matrix::identity()); // 1
        for (std::uint32_t id : row.previousIds)
            addWorld(previous, Matrix::identity(), groupWithId(id));
        drawFrame(previous, {keyedDrawCall(2, std::uint16_t(1 + row.previousIds.size()))});
        Workload& current = ring[1];
        for (int i = 1; i < 5; i++)
            addWorld(current, Matrix::identity()); // 1..4
        for (std::uint32_t id : row.currentIds)
            addWorld(current, Matrix::identity(), groupWithId(id));
        drawFrame(current, {keyedDrawCall(5, 7)});
        matchSlot(0);
        matchSlot(1);
        for (int k = 0; k < 3; k++) {
            const Plix::TransformInterpolation& record = records(1).worldInterpolations[5 + k];
            EXPECT_EQ(record.matched, row.partners[k] >= 0 ? 1 : 0) << row.name << ", world " << 5 + k;
            if (row.partners[k] >= 0) {
                EXPECT_EQ(record.previousIndex, std::uint32_t(row.partners[k])) << row.name;
            }
        }
    }
}

TEST_F(drawcall_matching, joined_world_transforms_pair_nearest_first) {
    // Two equal draw calls in each frame; the objects swapped places in the
    // recording order: current 1 at x = 0 pairs with previous 2 at x = 0.
    // A mirrored partner is never a candidate, however near.
    struct Row {
        const char* name;
        float previousScaleX;
        std::int32_t partnerOfFirst, partnerOfSecond;
    };
    const Row rows[] = {
        {"unmirrored", 1.0f, 2, 1},
        {"previous mirrored", -1.0f, -1, -1},
    };
    for (const Row& row : rows) {
        for (Workload& w : ring)
            w.reset();
        Matrix mirror = Matrix::identity();
        mirror.at(0, 0) = row.previousScaleX;
        addWorld(ring[0], mirror * translated(10, 0, 0));
        addWorld(ring[0], mirror * translated(0, 0, 0));
        drawFrame(ring[0], {keyedDrawCall(1, 1), keyedDrawCall(2, 2)});
        addWorld(ring[1], translated(0, 0, 0));
        addWorld(ring[1], translated(10, 0, 0));
        drawFrame(ring[1], {keyedDrawCall(1, 1), keyedDrawCall(2, 2)});
        matchSlot(0);
        matchSlot(1);
        const std::vector<Plix::TransformInterpolation>& worlds = records(1).worldInterpolations;
        const std::int32_t partners[2] = {row.partnerOfFirst, row.partnerOfSecond};
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(worlds[1 + i].matched, partners[i] >= 0 ? 1 : 0) << row.name << ", world " << 1 + i;
            if (partners[i] >= 0) {
                EXPECT_EQ(worlds[1 + i].previousIndex, std::uint32_t(partners[i])) << row.name;
            }
        }
    }
    const Plix::WorldTransformDistance d = Plix::measureWorldTransformPair(
        Matrix::identity(), Matrix::identity(), Matrix{{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        Matrix::identity(), nullptr);
    EXPECT_EQ(d.valid, 0);
    EXPECT_EQ(d.translation, 3.4028235e38f);
}

DrawCallTileParams tileAt(float uls, std::int32_t mask, std::int32_t addressMode) {
    DrawCallTileParams params;
    params.uls = uls;
    params.masks = mask;
    params.cms = addressMode;
    return params;
}

// One draw call with one tile in slot `slot`.
void drawTile(Workload& w, const DrawCallTileParams& params) {
    addWorld(w, Matrix::identity());
    DrawCall drawCall = keyedDrawCall(1, 1);
    drawCall.tileStart = addTile(w, params);
    drawCall.tileCount = 1;
    drawFrame(w, {drawCall});
}

TEST_F(drawcall_matching, a_wrapping_tile_keeps_scrolling_forward_across_the_wrap) {
    // Mask width 32, wrap: 4 x 32 = 128 units. 112 -> 120 takes the scroll 8
    // (8 < 64); 120 -> 0 continues it (120 + 8 = 128 = 0 modulo 128), so the
    // scroll stays 8 with base 0 - 8.
    const float upperLeftS[3] = {112, 120, 0};
    for (std::uint32_t slot = 0; slot < 3; slot++)
        drawTile(ring[slot], tileAt(upperLeftS[slot], 32, 0));
    matchSlot(0);
    const MatchResult second = matchSlot(1);
    EXPECT_TRUE(second.tilesChanged);
    EXPECT_EQ(records(1).tileInterpolations[0].scroll[0], 8.0f);
    EXPECT_EQ(records(1).tileInterpolations[0].base[0], 120.0f);
    const MatchResult third = matchSlot(2);
    EXPECT_TRUE(third.tilesChanged);
    const Plix::TileInterpolation& tile = records(2).tileInterpolations[0];
    EXPECT_EQ(tile.matched, 1);
    EXPECT_EQ(tile.scroll[0], 8.0f);
    EXPECT_EQ(tile.base[0], -8.0f);
    EXPECT_EQ(tile.scroll[1], 0.0f);
}

TEST_F(drawcall_matching, a_clamped_tile_scrolls_only_by_less_than_two_mask_widths) {
    struct Row {
        std::int32_t mask;
        float scroll;
    };
    // Moved by 8 under clamp (address mode 2).
    for (const Row& row : {Row{8, 8.0f}, Row{4, 0.0f}, Row{0, 0.0f}}) {
        for (Workload& w : ring)
            w.reset();
        drawTile(ring[0], tileAt(40, row.mask, 2));
        drawTile(ring[1], tileAt(48, row.mask, 2));
        matchSlot(0);
        EXPECT_TRUE(matchSlot(1).tilesChanged) << "mask " << row.mask;
        EXPECT_EQ(records(1).tileInterpolations[0].matched, 1) << "mask " << row.mask;
        EXPECT_EQ(records(1).tileInterpolations[0].scroll[0], row.scroll) << "mask " << row.mask;
    }
}

// A lit, texture-generating draw call of one triangle whose first vertex has
// the lookAt value `value`, in a frame with `lookAtCount` lookAt records
// (record i with the x direction (i, 0, 0)).
void drawLookAt(Workload& w, std::uint16_t value, std::size_t lookAtCount, std::uint32_t triangles = 1) {
    Plix::DrawData& data = w.drawData;
    addWorld(w, Matrix::identity());
    addVertices(w, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 0});
    data.vertexLookAtValues = {value, 0, 0};
    data.faceIndices = {0, 1, 2};
    for (std::size_t i = 0; i < lookAtCount; i++)
        data.lookAts.push_back({{float(i), 0, 0}, {0, float(i), 0}});
    DrawCall drawCall = keyedDrawCall(1, 1);
    drawCall.triangleCount = triangles;
    drawCall.faceIndexStart = 0;
    drawFrame(w, {drawCall});
}

TEST_F(drawcall_matching, lookat_values_5_and_9_pair_record_1_with_record_2) {
    drawLookAt(ring[0], 9, 3);
    drawLookAt(ring[1], 5, 3);
    matchSlot(0);
    EXPECT_TRUE(matchSlot(1).lookAtsChanged);
    const Plix::LookAtInterpolation& record = records(1).lookAtInterpolations[1];
    EXPECT_EQ(record.matched, 1);
    EXPECT_EQ(record.deltaX, (Plix::Float4{1 - 2, 0, 0, 0}));
    EXPECT_EQ(record.deltaY, (Plix::Float4{0, 1 - 2, 0, 0}));
    EXPECT_TRUE(records(1).usedPreviousLookAts[2]);
}

TEST_F(drawcall_matching, lookat_pairing_skips_draw_calls_without_a_record_to_pair) {
    // Each row would pair a record that is not there: a draw call without
    // triangles (its face index start still names a vertex of value 5), the
    // value 0 ("none", record 0), a record beyond the current frame's count.
    struct Row {
        const char* name;
        std::uint16_t currentValue;
        std::size_t currentCount;
        std::uint32_t currentTriangles;
    };
    const Row rows[] = {
        {"no triangles", 5, 3, 0},
        {"value 0", 0, 3, 1},
        {"record 2 of 2", 9, 2, 1},
    };
    for (const Row& row : rows) {
        for (Workload& w : ring)
            w.reset();
        drawLookAt(ring[0], row.currentValue == 0 ? 0 : 5, 3);
        drawLookAt(ring[1], row.currentValue, row.currentCount, row.currentTriangles);
        // The two draw calls must still be joined.
        ring[0].framebufferPairs[0].projections[0].drawCalls[0].triangleCount = row.currentTriangles;
        matchSlot(0);
        EXPECT_FALSE(matchSlot(1).lookAtsChanged) << row.name;
        for (const Plix::LookAtInterpolation& record : records(1).lookAtInterpolations)
            EXPECT_EQ(record.matched, 0) << row.name;
    }
}

} // namespace
