// The matching of a frame with the one before it, and the interpolation
// passes after it, over frames whose records do not hold together: indices
// and counts that name transforms, groups, tiles, projections and pairs the
// frame never recorded. Each is matched as far as it holds together and no
// further: what names something missing gets no partner, and nothing is read
// past a list. The lists are cut to their lengths first, so that under
// AddressSanitizer a read past one is caught rather than landing in spare
// capacity.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/buffer_uploader.h"
#include "app/interpolation_passes.h"
#include "app/match_state.h"
#include "app/world_transform_matching.h"
#include "match_frames.h"

namespace {

using namespace match_frames;
using Plix::MatchState;
using Plix::WorkloadInterpolation;

constexpr std::uint32_t kPrevious = 0;
constexpr std::uint32_t kCurrent = 1;
// Lighting and texture generation on, as in the draw-call matching tests.
constexpr std::uint32_t kGeometryMode = 0x00062205;

std::uint32_t addTile(Workload& w) {
    w.drawData.tileParams.push_back({});
    Plix::DrawCallTile tile;
    tile.hash = 0x1234;
    w.drawData.tiles.push_back(tile);
    return static_cast<std::uint32_t>(w.drawData.tiles.size() - 1);
}

// World transforms first..last of group id 7, paired through draw calls,
// tiles only where their textures agree.
DrawCall drawCallWithTile(Workload& w, std::uint16_t first, std::uint16_t last) {
    DrawCall drawCall = drawCallOver(first, last);
    drawCall.geometryMode = kGeometryMode;
    drawCall.tileStart = addTile(w);
    drawCall.tileCount = 1;
    return drawCall;
}

TransformGroup seven() {
    TransformGroup group;
    group.id = 7;
    group.order = 1;
    group.tile = 2;
    return group;
}

// The frames every row starts from, equal but for where world transform 1
// stands: one pair, one perspective projection of the default view 0, one
// draw call over world 1 with tile 0. Alone they pair world 1, tile 0 and
// view 0.
void drawBase(Workload& w, float x) {
    addWorld(w, translated(x, 0, 0), seven());
    const DrawCall drawCall = drawCallWithTile(w, 1, 1);
    addPair(w);
    addProjection(w, 0, {drawCall});
}

void cutToLength(Workload& w) {
    Plix::DrawData& data = w.drawData;
    for (std::vector<Matrix>* list :
         {&data.worldTransforms, &data.viewEstimates, &data.projectionEstimates, &data.viewProjTransforms})
        list->shrink_to_fit();
    for (std::vector<std::uint32_t>* list :
         {&data.worldTransformGroups, &data.viewProjTransformGroups, &data.worldFirstVertices})
        list->shrink_to_fit();
    data.transformGroups.shrink_to_fit();
    data.tiles.shrink_to_fit();
    data.tileParams.shrink_to_fit();
    w.framebufferPairs.shrink_to_fit();
    for (Plix::FramebufferPair& pair : w.framebufferPairs) {
        pair.projections.shrink_to_fit();
        for (Plix::Projection& projection : pair.projections)
            projection.drawCalls.shrink_to_fit();
    }
}

Plix::Projection& firstProjection(Workload& w) { return w.framebufferPairs[0].projections[0]; }

void emptyTransformLists(Workload& w) {
    Plix::DrawData& data = w.drawData;
    data.worldTransforms.clear();
    data.worldTransformGroups.clear();
    data.worldFirstVertices.clear();
    data.viewEstimates.clear();
    data.projectionEstimates.clear();
    data.viewProjTransforms.clear();
    data.viewProjTransformGroups.clear();
    data.transformGroups.clear();
}

// A record of the current frame, or whether a previous world transform was
// taken as a partner.
enum class Record { World, Tile, View, PreviousWorldTaken };

struct Check {
    Record record;
    std::uint32_t index;
    bool matched;
};

template <typename T> bool matchedAt(const std::vector<T>& records, std::uint32_t index) {
    return index < records.size() && records[index].matched != 0;
}

bool matchedAt(const WorkloadInterpolation& records, const Check& check) {
    switch (check.record) {
    case Record::World:
        return matchedAt(records.worldInterpolations, check.index);
    case Record::Tile:
        return matchedAt(records.tileInterpolations, check.index);
    case Record::View:
        return matchedAt(records.viewInterpolations, check.index);
    case Record::PreviousWorldTaken:
        return check.index < records.usedPreviousWorlds.size() && records.usedPreviousWorlds[check.index];
    }
    return false;
}

const char* recordName(Record record) {
    static const char* const names[] = {"world", "tile", "view", "previous world taken"};
    return names[static_cast<int>(record)];
}

struct Row {
    const char* name;
    void (*spoil)(Ring& ring);
    std::vector<Check> checks;
    std::size_t currentGroups = 1;
    std::vector<std::uint32_t> currentSlots = {kCurrent};
};

const Check world1{Record::World, 1, true};
const Check tile0{Record::Tile, 0, true};
const Check view0{Record::View, 0, true};
Check unmatched(Check check) {
    check.matched = false;
    return check;
}

TEST(frame_matching_ranges, inconsistent_frames_match_only_what_they_recorded) {
    const Row rows[] = {
        {"consistent frames", +[](Ring&) {}, {world1, tile0, view0}},
        {"a draw call's world transforms past the frame's, beside one within them",
         +[](Ring& ring) {
             // Both frames draw world 1 and 2 once more, with a tile of its
             // own; only the previous frame recorded world 2.
             addWorld(ring[kPrevious], translated(0, 0, 0), seven());
             for (std::uint32_t slot : {kPrevious, kCurrent}) {
                 Workload& w = ring[slot];
                 w.framebufferPairs[0].addDrawCall(drawCallWithTile(w, 1, 2));
             }
         },
         {world1, tile0, unmatched({Record::Tile, 1, true})}},
        {"a projection's view transform past the view transforms",
         +[](Ring& ring) { firstProjection(ring[kCurrent]).transformIndex = 1; },
         {unmatched(world1), unmatched(tile0)},
         0},
        {"a world transform's group past the transform groups",
         +[](Ring& ring) {
             Plix::DrawData& data = ring[kCurrent].drawData;
             data.worldTransformGroups[1] = static_cast<std::uint32_t>(data.transformGroups.size());
         },
         {unmatched(world1), unmatched(tile0), view0}},
        {"a view transform's group past the transform groups",
         +[](Ring& ring) {
             Plix::DrawData& data = ring[kCurrent].drawData;
             data.viewProjTransformGroups[0] = static_cast<std::uint32_t>(data.transformGroups.size());
         },
         {world1, tile0, unmatched(view0)}},
        {"draw calls' tiles past the frames' tiles",
         +[](Ring& ring) {
             for (Workload& w : ring)
                 if (w.framebufferPairCount != 0) firstProjection(w).drawCalls[0].tileCount = 2;
         },
         {world1, unmatched(tile0), view0}},
        {"a projection counting more draw calls than it holds",
         +[](Ring& ring) { firstProjection(ring[kCurrent]).drawCallCount = 2; },
         {world1, tile0, view0}},
        {"a pair counting more projections than it holds",
         +[](Ring& ring) { ring[kCurrent].framebufferPairs[0].projectionCount = 2; },
         {world1, tile0, view0}},
        {"a frame counting more pairs than it holds",
         +[](Ring& ring) { ring[kCurrent].framebufferPairCount = 2; },
         {world1, tile0, view0}},
        {"a world transform without its first vertex",
         +[](Ring& ring) { ring[kCurrent].drawData.worldFirstVertices.pop_back(); },
         {world1, tile0, view0}},
        {"a frame without transforms against a full one",
         +[](Ring& ring) { emptyTransformLists(ring[kCurrent]); },
         {unmatched(world1), unmatched(tile0), unmatched(view0)},
         0},
        {"a full frame against one without transforms",
         +[](Ring& ring) { emptyTransformLists(ring[kPrevious]); },
         {unmatched(world1), unmatched(tile0), unmatched(view0)}},
        {"a camera group over two frames, the second drawing world transforms the first lacks",
         +[](Ring& ring) {
             // Slot 2 shares the camera; its draw call over worlds 2 and 3
             // joins the previous frame's, and the pairs it gives name
             // transforms of slot 2, which the group's first frame lacks.
             for (std::uint32_t slot : {kPrevious, 2u}) {
                 Workload& w = ring[slot];
                 addWorld(w, translated(0, 0, 0), seven());
                 addWorld(w, translated(0, 0, 0), seven());
                 DrawCall drawCall = drawCallOver(2, 3);
                 drawCall.geometryMode = kGeometryMode;
                 if (slot == kPrevious) {
                     w.framebufferPairs[0].addDrawCall(drawCall);
                 } else {
                     addWorld(w, translated(0, 0, 0), seven()); // 1..3
                     addPair(w);
                     addProjection(w, 0, {drawCall});
                 }
             }
         },
         {world1, tile0, {Record::PreviousWorldTaken, 2, false}, {Record::PreviousWorldTaken, 3, false}},
         1,
         {kCurrent, 2}},
    };
    for (const Row& row : rows) {
        auto ring = std::make_unique<Ring>();
        drawBase((*ring)[kPrevious], 0.0f);
        drawBase((*ring)[kCurrent], 1.0f);
        row.spoil(*ring);
        for (Workload& w : *ring)
            cutToLength(w);

        MatchState previous;
        MatchState current;
        previous.buildProjectionGroups(*ring, {kPrevious});
        Plix::buildTransformIdMap((*ring)[kPrevious]);
        current.buildProjectionGroups(*ring, row.currentSlots);
        // Never handed a request: no group here asks for velocities.
        Plix::BufferUploader uploader(nullptr);
        current.matchFrame(nullptr, *ring, previous, uploader);
        EXPECT_EQ(current.perspectiveGroups.size(), row.currentGroups) << row.name;
        const WorkloadInterpolation& records = current.workloadInterpolations[kCurrent];
        for (const Check& check : row.checks) {
            EXPECT_EQ(matchedAt(records, check), check.matched)
                << row.name << ": " << recordName(check.record) << " " << check.index;
        }

        // The passes read the same records through what the matching paired.
        const Plix::InterpolationContext context{nullptr, *ring, &current, &previous, 0.5f, 0.0f, 1.0f};
        Plix::interpolateViewProjections(context, nullptr);
        Plix::interpolateWorldTransforms(context, nullptr);
        Plix::interpolateTiles(context, nullptr);
        Plix::interpolateLookAts(context, nullptr);
    }
}

} // namespace
