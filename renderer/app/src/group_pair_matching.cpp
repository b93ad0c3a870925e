/*
 * Pairs the projections of a current camera group with those of the previous group, so the current
 * frame's interpolation records for view transforms, world transforms, tiles and lookAt directions
 * link to last frame's. matchProjectionGroupPair clears a per-thread scratch and then runs five
 * steps in a fixed order. Views are matched by position, which also files every draw call of both
 * groups into key multimaps. A join of equal keys collects candidate world, tile and lookAt pairs
 * into ordered sets, and world transforms, tiles and lookAts are then matched from those sets.
 * Records belong to the first workload of each group; used-previous flags stop a previous
 * transform, tile or lookAt from being taken twice, and the steps raise change flags in the shared
 * context.
 */
#include "app/group_pair_matching.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/frame_lookups.h"

namespace Plix {

namespace {

// A group id that pairs a view with any partner and interpolates all of its parts; world
// transforms pair on it only when both ids equal it. Id 0 never pairs.
constexpr std::uint32_t kPairNoGroup = 0xFFFFFFFF;
// The largest finite float: a measure not below it, infinity and NaN included, adds nothing to a
// score.
constexpr float kUnmeasured = 3.4028235e38f;
// Lighting and texture generation, as the RSP numbers its geometry mode.
constexpr std::uint32_t kLightingAndTexgen = 0x00020000 | 0x00040000;
// The largest position and draw-call index a DrawCallMatchValue holds.
constexpr std::uint32_t kLastPackedPosition = 0x3FF;
constexpr std::uint32_t kLastPackedDrawCall = 0xFFFFF;

using PairSet = std::set<std::pair<std::uint32_t, std::uint32_t>>;

// One world pair found by the join, with its summed distance; lower scores are matched first.
struct WorldCandidate {
    std::uint32_t current = 0;
    std::uint32_t previous = 0;
    float score = 0.0f;
};

// PairScratch of the workload thread, emptied by every group pair.
struct PairScratch {
    DrawCallMatchMap currentEntries;
    DrawCallMatchMap previousEntries;
    PairSet worldPairs;
    PairSet tilePairs;
    PairSet lookAtPairs;
    std::vector<WorldCandidate> candidates;
};

PairScratch& pairScratch() {
    // Each thread has its own scratch, whose lists are cleared at every group pair; the candidates
    // vector keeps its storage between pairs.
    thread_local PairScratch kept;
    return kept;
}

// The camera groups hold only projections their frames recorded, with a
// view transform they recorded (MatchState::buildProjectionGroups).
const Projection& pairProjectionOf(std::span<Workload> workloads, const ProjectionRef& ref) {
    return workloads[ref.workloadIndex].framebufferPairs[ref.framebufferPairIndex].projections[ref.projectionIndex];
}

// An index outside the flags counts as taken, so it is never paired.
bool isTaken(const std::vector<bool>& used, std::uint32_t index) { return index >= used.size() || used[index]; }

float vectorDot3(const Float4& a, const Float4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Float4 matrixRow(const Matrix& matrix, int row) {
    return Float4{matrix.at(row, 0), matrix.at(row, 1), matrix.at(row, 2), matrix.at(row, 3)};
}

Float4 normalized3(const Float4& v) {
    const float length = std::sqrt(vectorDot3(v, v));
    return Float4{v.x / length, v.y / length, v.z / length, 0.0f};
}

// Row 0 dotted with the cross of rows 1 and 2: the determinant of the upper 3x3, which is negative
// for a mirrored transform.
float determinant3(const Matrix& m) {
    const Float4 r0 = matrixRow(m, 0), r1 = matrixRow(m, 1), r2 = matrixRow(m, 2);
    const Float4 cross{r1.y * r2.z - r1.z * r2.y, r1.z * r2.x - r1.x * r2.z, r1.x * r2.y - r1.y * r2.x, 0.0f};
    return vectorDot3(r0, cross);
}

// A point as a row vector through the matrix, divided by its w unless w is
// (nearly) 0.
Float4 projectedPoint(const Float4& point, const Matrix& m) {
    Float4 result;
    // Rows multiply the point, so row 3 carries the translation, as matrixRow(m, 3) reads it
    // elsewhere.
    for (int c = 0; c < 4; c++)
        result[c] = point.x * m.at(0, c) + point.y * m.at(1, c) + point.z * m.at(2, c) + point.w * m.at(3, c);
    if (std::fabs(result.w) >= 1e-6f) {
        result.x /= result.w;
        result.y /= result.w;
        result.z /= result.w;
    }
    return result;
}

// *1: view transforms by position in the groups. The first entry whose view
// pairs with the entry at the same position of the previous group (or was
// paired before) lends its record to every later entry.
void matchViewTransforms(GroupPairContext& context, const ProjectionGroup& currentGroup,
                         const ProjectionGroup& previousGroup, WorkloadInterpolation& records,
                         const WorkloadInterpolation* previousRecords) {
    PairScratch& kept = pairScratch();
    std::vector<TransformInterpolation>& views = records.viewInterpolations;
    std::optional<std::uint32_t> source;
    for (std::uint32_t e = 0; e < currentGroup.size(); e++) {
        const ProjectionRef& ref = currentGroup[e];
        const Workload& workload = context.workloads[ref.workloadIndex];
        const Projection& projection = pairProjectionOf(context.workloads, ref);
        // Entries are filed for every position, even those whose view is then skipped.
        addDrawCallMatchEntries(e, workload, projection, kept.currentEntries);
        const std::uint32_t t = projection.transformIndex;
        // Views index their records by transform index; one past the records is skipped.
        if (t >= views.size()) continue;
        if (source) {
            // Once an entry has a matched view, every later entry copies that record, even onto
            // another transform index: transforms 4, 4, 7 leave views[7] equal to views[4].
            views[t] = views[*source];
            continue;
        }
        // Entries past the previous group's size have no partner and do not become the source.
        if (e >= previousGroup.size()) continue;
        source = t;
        TransformInterpolation& view = views[t];
        // A view matched by an earlier group pair is kept as it stands and lends its record.
        if (!view.matched) {
            const ProjectionRef& partnerRef = previousGroup[e];
            const Workload& partnerWorkload = context.workloads[partnerRef.workloadIndex];
            const std::uint32_t p = pairProjectionOf(context.workloads, partnerRef).transformIndex;
            // A view whose group, or whose partner, the frames did not
            // record stays unmatched.
            const TransformGroup* group = viewTransformGroup(workload.drawData, t);
            const TransformGroup* partnerGroup = viewTransformGroup(partnerWorkload.drawData, p);
            TransformGroup settings;
            bool matched = false;
            if (group != nullptr && partnerGroup != nullptr) {
                settings = *group;
                if (group->id == kPairNoGroup) {
                    matched = true;
                    // Such a view interpolates position, rotation, scale and skew, without
                    // decomposing.
                    settings.decompose = 0;
                    settings.position = 1;
                    settings.rotation = 1;
                    settings.scale = 1;
                    settings.skew = 1;
                } else if (group->id != 0) {
                    matched = partnerGroup->id == group->id;
                }
            }
            // The record starts fresh, so a view that fails to match ends unmatched, with default
            // values.
            view = TransformInterpolation();
            if (matched) {
                // History comes from the partner's record of last frame; then the two view
                // estimates are compared and the current one is pushed.
                if (previousRecords != nullptr && p < previousRecords->viewInterpolations.size())
                    view.takeHistory(previousRecords->viewInterpolations[p]);
                const Matrix& before = partnerWorkload.drawData.viewEstimates[p];
                const Matrix& now = workload.drawData.viewEstimates[t];
                view.checkTranslationContinuity(before, now, settings.position);
                view.checkRotation(before, now, settings.rotation, settings.scale, settings.skew);
                view.pushTransform(now, settings.decompose);
                view.previousIndex = p;
                view.matched = 1;
            }
        }
        // An unmatched view clears the source, so the next entry tries its own partner.
        if (!view.matched) source.reset();
    }
    // Every previous position gets entries, including those past the current group's size.
    for (std::uint32_t e = 0; e < previousGroup.size(); e++) {
        const ProjectionRef& ref = previousGroup[e];
        addDrawCallMatchEntries(e, context.workloads[ref.workloadIndex], pairProjectionOf(context.workloads, ref),
                                kept.previousEntries);
    }
}

// The draw call an entry names; null past the group or the projection's
// draw calls.
const DrawCall* drawCallOf(std::span<Workload> workloads, const ProjectionGroup& group, const DrawCallMatchValue& value,
                           const Workload*& workload) {
    if (value.position >= group.size()) return nullptr;
    const ProjectionRef& ref = group[value.position];
    workload = &workloads[ref.workloadIndex];
    const Projection& projection = pairProjectionOf(workloads, ref);
    if (value.drawCall >= projection.drawCallCount || value.drawCall >= projection.drawCalls.size()) return nullptr;
    return &projection.drawCalls[value.drawCall];
}

// The lookAt record of the draw call's first vertex, when it has one the
// frame recorded.
std::optional<std::uint32_t> firstLookAtRecord(const Workload& workload, const DrawCall& drawCall) {
    const DrawData& data = workload.drawData;
    if (drawCall.triangleCount == 0 || drawCall.faceIndexStart >= data.faceIndices.size()) return std::nullopt;
    const std::uint32_t vertex = data.faceIndices[drawCall.faceIndexStart];
    if (vertex >= data.vertexLookAtValues.size()) return std::nullopt;
    const std::uint16_t value = data.vertexLookAtValues[vertex];
    if (value == 0) return std::nullopt;
    // The two lowest bits are not part of the record index: value 13 names record 3.
    const std::uint32_t record = value >> 2;
    if (record >= data.lookAts.size()) return std::nullopt;
    return record;
}

// *3: every current draw call against every previous one of equal key.
void joinDrawCalls(GroupPairContext& context, const ProjectionGroup& currentGroup,
                   const ProjectionGroup& previousGroup) {
    PairScratch& kept = pairScratch();
    // A key with several previous entries gives one pair per entry; the sets keep each pair once.
    for (const auto& [key, currentValue] : kept.currentEntries) {
        const DrawCallMatchValue x = DrawCallMatchValue::unpack(currentValue);
        const auto [first, last] = kept.previousEntries.equal_range(key);
        for (auto it = first; it != last; ++it) {
            const DrawCallMatchValue y = DrawCallMatchValue::unpack(it->second);
            const Workload* wc = nullptr;
            const Workload* wp = nullptr;
            const DrawCall* current = drawCallOf(context.workloads, currentGroup, x, wc);
            const DrawCall* previous = drawCallOf(context.workloads, previousGroup, y, wp);
            if (current == nullptr || previous == nullptr) continue;
            const DrawCall& dc = *current;
            const DrawCall& dp = *previous;

            // Entries were made only for draw calls whose world transforms
            // the frame recorded; the lookups stay checked all the same.
            const int span = dc.maxTransformIndex - dc.minTransformIndex;
            // World transforms pair index by index across equal spans. E.g. 5..7 against 10..12
            // gives (5,10), (6,11) and (7,12), where the ids agree and are the all-ones id or
            // nonzero with order 1. A span of -1 pairs nothing.
            if (x.byOrder && y.byOrder && span == dp.maxTransformIndex - dp.minTransformIndex && span != -1) {
                for (int k = 0; k <= span; k++) {
                    const std::uint32_t c = dc.minTransformIndex + k;
                    const std::uint32_t p = dp.minTransformIndex + k;
                    const TransformGroup* group = worldTransformGroup(wc->drawData, c);
                    const TransformGroup* partner = worldTransformGroup(wp->drawData, p);
                    if (group == nullptr || partner == nullptr || group->id != partner->id) continue;
                    if (group->id == kPairNoGroup || (group->id != 0 && group->order == 1))
                        kept.worldPairs.emplace(c, p);
                }
            }

            // A tile range past either frame's tiles pairs none of its tiles.
            if (dc.tileCount == dp.tileCount && dc.tileCount != 0 && x.tilesMatched && y.tilesMatched &&
                hasTiles(wc->drawData, dc.tileStart, dc.tileCount) && hasTiles(wp->drawData, dp.tileStart, dp.tileCount)) {
                for (std::uint32_t i = 0; i < dc.tileCount; i++) {
                    const std::uint32_t c = dc.tileStart + i;
                    const std::uint32_t p = dp.tileStart + i;
                    // When both sides checked tile hashes, tiles whose hashes differ are skipped;
                    // otherwise tiles pair by position in the range.
                    if (x.tileHashesChecked && y.tileHashesChecked &&
                        wc->drawData.tiles[c].hash != wp->drawData.tiles[p].hash)
                        continue;
                    kept.tilePairs.emplace(c, p);
                }
            }

            // A draw call without triangles has no first vertex, a vertex
            // without a lookAt ("none", 0) has no record, and a record past
            // either frame's list has no interpolation: all are skipped.
            if ((dc.geometryMode & kLightingAndTexgen) == kLightingAndTexgen &&
                (dp.geometryMode & kLightingAndTexgen) == kLightingAndTexgen) {
                const std::optional<std::uint32_t> c = firstLookAtRecord(*wc, dc);
                const std::optional<std::uint32_t> p = firstLookAtRecord(*wp, dp);
                // Only the records of the two first vertices are paired.
                if (c && p) kept.lookAtPairs.emplace(*c, *p);
            }
        }
    }
}

// *4: the world pairs, nearest first, each transform taken once.
void matchWorldTransforms(GroupPairContext& context, const ProjectionGroup& currentGroup,
                          const ProjectionGroup& previousGroup, WorkloadInterpolation& records,
                          const WorkloadInterpolation* previousRecords) {
    PairScratch& kept = pairScratch();
    // Records, transforms and the view-projection come from the first entry of each group.
    Workload& wc = context.workloads[currentGroup.front().workloadIndex];
    const Workload& wp = context.workloads[previousGroup.front().workloadIndex];
    const std::uint32_t currentView = pairProjectionOf(context.workloads, currentGroup.front()).transformIndex;
    const std::uint32_t previousView = pairProjectionOf(context.workloads, previousGroup.front()).transformIndex;
    // Without a recorded view transform on either side, no world transform is matched for this
    // group pair.
    if (!hasViewTransform(wc.drawData, currentView) || !hasViewTransform(wp.drawData, previousView)) return;
    const Matrix& vc = wc.drawData.viewProjTransforms[currentView];
    const Matrix& vp = wp.drawData.viewProjTransforms[previousView];
    for (const auto& [c, p] : kept.worldPairs) {
        // The pairs come from draw calls of every frame of the groups, the
        // records from the first frame of each: a pair naming a transform
        // those do not hold is left out.
        if (c >= wc.drawData.worldTransforms.size() || c >= records.worldInterpolations.size() ||
            p >= wp.drawData.worldTransforms.size())
            continue;
        const TransformInterpolation* partner =
            previousRecords != nullptr && p < previousRecords->worldInterpolations.size()
                ? &previousRecords->worldInterpolations[p]
                : nullptr;
        const WorldTransformDistance d =
            measureWorldTransformPair(wc.drawData.worldTransforms[c], vc, wp.drawData.worldTransforms[p], vp, partner);
        if (!d.valid) continue;
        float score = 0.0f;
        for (float measure : {d.translation, d.rotation, d.projected}) {
            // E.g. translation 2, rotation 0.5 and projected 0.1 score 2.6.
            if (measure < kUnmeasured) score += measure;
        }
        kept.candidates.push_back({c, p, score});
    }
    // The sort is stable, so equal scores keep the set's order: lower current index first, then
    // lower previous index.
    std::stable_sort(kept.candidates.begin(), kept.candidates.end(),
                     [](const WorldCandidate& a, const WorldCandidate& b) { return a.score < b.score; });
    UploadFlags flags;
    for (const WorldCandidate& candidate : kept.candidates) {
        // A current transform matched by an earlier group pair is skipped too.
        if (records.worldInterpolations[candidate.current].matched ||
            isTaken(records.usedPreviousWorlds, candidate.previous))
            continue;
        matchWorldTransform(wc, wp, records, previousRecords, candidate.current, candidate.previous, flags);
    }
    // Upload flags from every matched pair are merged into the first workload's flags, only when
    // some are set.
    if (flags.any()) context.uploadFlags[currentGroup.front().workloadIndex] |= flags;
}

// Whether a coordinate continues the last frame's scroll: equal, or equal
// modulo the wrap size of a wrapping axis.
bool continuesScroll(float current, float predicted, std::int32_t mask, std::int32_t addressMode) {
    // A coordinate on an axis with a nonzero address mode never continues a scroll.
    if (addressMode != 0) return false;
    long x = std::lroundf(current);
    long y = std::lroundf(predicted);
    if (mask != 0) {
        // Wraps to [0, 4 x mask) even for negatives: with mask 32 the size is 128, so 130 and 2
        // both give 2, and -2 gives 126.
        const long size = 4L * mask;
        x = ((x % size) + size) % size;
        y = ((y % size) + size) % size;
    }
    return x == y;
}

bool sameSampling(const DrawCallTileParams& a, const DrawCallTileParams& b) {
    // Tiles that differ in any of these format, size, stride, mask, address mode or shift values
    // are not paired.
    return a.fmt == b.fmt && a.siz == b.siz && a.stride == b.stride && a.masks == b.masks && a.maskt == b.maskt &&
           a.cms == b.cms && a.cmt == b.cmt && a.shifts == b.shifts && a.shiftt == b.shiftt;
}

// *5: tiles keep their per-frame scroll while the new coordinates continue
// it; a new scroll is taken only when shorter than two wrap sizes.
void matchTiles(GroupPairContext& context, const ProjectionGroup& currentGroup, const ProjectionGroup& previousGroup,
                WorkloadInterpolation& records, const WorkloadInterpolation* previousRecords) {
    const Workload& wc = context.workloads[currentGroup.front().workloadIndex];
    const Workload& wp = context.workloads[previousGroup.front().workloadIndex];
    for (const auto& [c, p] : pairScratch().tilePairs) {
        if (c >= records.tileInterpolations.size() || c >= wc.drawData.tileParams.size() ||
            p >= wp.drawData.tileParams.size())
            continue;
        TileInterpolation& record = records.tileInterpolations[c];
        if (record.matched || isTaken(records.usedPreviousTiles, p)) continue;
        const DrawCallTileParams& now = wc.drawData.tileParams[c];
        const DrawCallTileParams& before = wp.drawData.tileParams[p];
        if (!sameSampling(now, before)) continue;
        // The record starts as last frame's record of its partner, carrying its scroll.
        if (previousRecords != nullptr && p < previousRecords->tileInterpolations.size())
            record = previousRecords->tileInterpolations[p];

        const std::array<float, 4> current = {now.uls, now.ult, now.lrs, now.lrt};
        const std::array<float, 4> previous = {before.uls, before.ult, before.lrs, before.lrt};
        // The s mask and mode serve uls and lrs, and the t ones serve ult and lrt.
        const std::array<std::int32_t, 4> masks = {now.masks, now.maskt, now.masks, now.maskt};
        const std::array<std::int32_t, 4> modes = {now.cms, now.cmt, now.cms, now.cmt};
        std::array<bool, 4> same{};
        for (int k = 0; k < 4; k++) {
            // A coordinate continues when it equals last frame's value plus the kept scroll; the
            // base is then the coordinate less that scroll.
            same[k] = continuesScroll(current[k], previous[k] + record.scroll[k], masks[k], modes[k]);
            record.base[k] = current[k] - record.scroll[k];
        }
        for (int k = 0; k < 4; k++) {
            const float delta = current[k] - previous[k];
            // E.g. with mask 32, uls 10 then 14 takes scroll 4, and 18 next frame continues it. A
            // zero mask never takes a new scroll, since no delta is below 0.
            if (!same[k] && std::fabs(delta) < 2.0f * static_cast<float>(masks[k])) record.scroll[k] = delta;
            // Any moved coordinate marks tiles changed, whether it scrolls or not.
            if (delta != 0.0f) context.tilesChanged = true;
        }
        record.matched = 1;
        records.usedPreviousTiles[p] = true;
    }
}

// *6: lookAt records, each with how far its directions turned.
void matchLookAts(GroupPairContext& context, const ProjectionGroup& currentGroup, const ProjectionGroup& previousGroup,
                  WorkloadInterpolation& records, const WorkloadInterpolation* previousRecords) {
    const Workload& wc = context.workloads[currentGroup.front().workloadIndex];
    const Workload& wp = context.workloads[previousGroup.front().workloadIndex];
    for (const auto& [c, p] : pairScratch().lookAtPairs) {
        if (c >= records.lookAtInterpolations.size() || c >= wc.drawData.lookAts.size() ||
            p >= wp.drawData.lookAts.size())
            continue;
        LookAtInterpolation& record = records.lookAtInterpolations[c];
        if (record.matched || isTaken(records.usedPreviousLookAts, p)) continue;
        // The record starts as last frame's record of its partner, then its deltas are replaced.
        if (previousRecords != nullptr && p < previousRecords->lookAtInterpolations.size())
            record = previousRecords->lookAtInterpolations[p];
        const RSPLookAt& now = wc.drawData.lookAts[c];
        const RSPLookAt& before = wp.drawData.lookAts[p];
        record.matched = 1;
        record.deltaX = Float4{now.x.x - before.x.x, now.x.y - before.x.y, now.x.z - before.x.z, 0.0f};
        record.deltaY = Float4{now.y.x - before.y.x, now.y.y - before.y.y, now.y.z - before.y.z, 0.0f};
        records.usedPreviousLookAts[p] = true;
        // Set for each matched pair, even when both deltas are zero.
        context.lookAtsChanged = true;
    }
}

} // namespace

std::uint64_t DrawCallMatchValue::pack() const {
    // Bits 0-9 hold the position, 10-29 the draw call, 30 byOrder, 31 tilesMatched and 32
    // tileHashesChecked; larger values are cut to their bits. Position 2 with draw call 5 gives 2
    // | 5 << 10 = 5122.
    return (std::uint64_t{position} & 0x3FF) | ((std::uint64_t{drawCall} & 0xFFFFF) << 10) |
           (std::uint64_t{byOrder} << 30) | (std::uint64_t{tilesMatched} << 31) |
           (std::uint64_t{tileHashesChecked} << 32);
}

DrawCallMatchValue DrawCallMatchValue::unpack(std::uint64_t value) {
    DrawCallMatchValue unpacked;
    unpacked.position = static_cast<std::uint32_t>(value & 0x3FF);
    unpacked.drawCall = static_cast<std::uint32_t>((value >> 10) & 0xFFFFF);
    unpacked.byOrder = ((value >> 30) & 1) != 0;
    unpacked.tilesMatched = ((value >> 31) & 1) != 0;
    unpacked.tileHashesChecked = ((value >> 32) & 1) != 0;
    return unpacked;
}

std::uint64_t drawCallMatchKey(const DrawCall& drawCall, std::uint32_t groupIdHash) {
    // Little-endian on every host the renderer runs on, as the words are kept.
    const std::array<std::uint32_t, 7> words = {drawCall.combine.word0,
                                                drawCall.combine.word1,
                                                drawCall.otherMode.low,
                                                drawCall.otherMode.high,
                                                drawCall.geometryMode,
                                                drawCall.triangleCount,
                                                groupIdHash};
    std::array<std::uint8_t, 28> record;
    std::memcpy(record.data(), words.data(), record.size());
    // Two draw calls share a key only when combine, other mode, geometry mode, triangle count and
    // group-id hash all agree, apart from hash collisions.
    return XXH3_64bits(record.data(), record.size());
}

void addDrawCallMatchEntries(std::uint32_t position, const Workload& workload, const Projection& projection,
                             DrawCallMatchMap& map) {
    // A packed value would name another projection or draw call.
    if (position > kLastPackedPosition) return;
    for (std::uint32_t d = 0; d < projection.drawCallCount && d < projection.drawCalls.size() && d <= kLastPackedDrawCall;
         d++) {
        const DrawCall& drawCall = projection.drawCalls[d];
        DrawCallMatchValue value;
        value.position = position;
        value.drawCall = d;
        std::uint32_t hash = 0;
        bool recorded = true;
        for (std::uint32_t t = drawCall.minTransformIndex; t <= drawCall.maxTransformIndex; t++) {
            const TransformGroup* group = worldTransformGroup(workload.drawData, t);
            if (group == nullptr) {
                recorded = false;
                break;
            }
            // Ids fold in transform order: ids 1 then 2 give 0 x 33 ^ 1 = 1, then 1 x 33 ^ 2 = 35.
            hash = hash * 33 ^ group->id;
            // Each flag is set when any transform of the call has that property; a nonzero tile
            // marks tiles matched, and tile 2 also asks for hash checks.
            value.byOrder |= group->id == kPairNoGroup || (group->id != 0 && group->order == 1);
            value.tilesMatched |= group->tile != 0;
            value.tileHashesChecked |= group->tile == 2;
        }
        // A draw call over world transforms the frame did not record has no
        // entry, and so no partner.
        if (!recorded) continue;
        // After the entries of an equal key: a multimap inserts at the end of
        // the equal range.
        map.emplace(drawCallMatchKey(drawCall, hash), value.pack());
    }
}

WorldTransformDistance measureWorldTransformPair(const Matrix& currentWorld, const Matrix& currentViewProjection,
                                                 const Matrix& previousWorld, const Matrix& previousViewProjection,
                                                 const TransformInterpolation* previousRecord) {
    WorldTransformDistance distance;
    // Transforms of opposite handedness are never paired: the default distance is returned, not
    // valid.
    if (determinant3(previousWorld) * determinant3(currentWorld) < 0.0f) return distance;

    // The previous translation, moved on by last frame's translation step when there is a record,
    // predicts the current one.
    Float4 predicted = matrixRow(previousWorld, 3);
    if (previousRecord != nullptr) {
        predicted.x += previousRecord->lastTranslationDelta.x;
        predicted.y += previousRecord->lastTranslationDelta.y;
        predicted.z += previousRecord->lastTranslationDelta.z;
    }
    const Float4 at = matrixRow(currentWorld, 3);
    const Float4 moved{at.x - predicted.x, at.y - predicted.y, at.z - predicted.z, 0.0f};
    distance.translation = std::sqrt(vectorDot3(moved, moved));

    distance.rotation = 0.0f;
    // Each axis row adds 1 minus the cosine between its directions, so scale is ignored: a
    // 90-degree turn about z adds 1 + 1 + 0 = 2.
    for (int row = 0; row < 3; row++) {
        distance.rotation +=
            1.0f - vectorDot3(normalized3(matrixRow(currentWorld, row)), normalized3(matrixRow(previousWorld, row)));
    }

    // Distance between the two translations after each frame's view-projection and w divide.
    const Float4 before = projectedPoint(matrixRow(previousWorld, 3), previousViewProjection);
    const Float4 now = projectedPoint(matrixRow(currentWorld, 3), currentViewProjection);
    const Float4 apart{now.x - before.x, now.y - before.y, now.z - before.z, 0.0f};
    distance.projected = std::sqrt(vectorDot3(apart, apart));
    distance.valid = 1;
    return distance;
}

void matchProjectionGroupPair(GroupPairContext& context, const ProjectionGroup& currentGroup,
                              const ProjectionGroup& previousGroup) {
    if (currentGroup.empty() || previousGroup.empty()) return;
    WorkloadInterpolation& records = context.current.workloadInterpolations[currentGroup.front().workloadIndex];
    // Only records that matchFrame prepared have their lists.
    if (!records.valid) return;
    const std::uint32_t previousSlot = previousGroup.front().workloadIndex;
    const WorkloadInterpolation* previousRecords = nullptr;
    // Previous records are used only when last frame's state is valid and that workload's records
    // are in range and valid.
    if (context.previous.valid && previousSlot < context.previous.workloadInterpolations.size() &&
        context.previous.workloadInterpolations[previousSlot].valid)
        previousRecords = &context.previous.workloadInterpolations[previousSlot];

    PairScratch& kept = pairScratch();
    // The scratch is per thread and shared by every group pair, so what the last pair left must be
    // dropped first.
    kept.currentEntries.clear();
    kept.previousEntries.clear();
    kept.worldPairs.clear();
    kept.tilePairs.clear();
    kept.lookAtPairs.clear();
    kept.candidates.clear();

    // The order matters: the join reads the entries filed by the view step, and the last three
    // steps read the join's pair sets.
    matchViewTransforms(context, currentGroup, previousGroup, records, previousRecords);
    joinDrawCalls(context, currentGroup, previousGroup);
    matchWorldTransforms(context, currentGroup, previousGroup, records, previousRecords);
    matchTiles(context, currentGroup, previousGroup, records, previousRecords);
    matchLookAts(context, currentGroup, previousGroup, records, previousRecords);
}

} // namespace Plix
