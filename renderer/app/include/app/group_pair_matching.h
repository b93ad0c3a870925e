#pragma once
// Matching inside one pair of camera groups, a current one and the previous
// one it was paired with: view transforms by their position in the groups,
// draw calls by a hash of their content, and through pairs of equal draw
// calls the world transforms (nearest first), texture tiles and lookAt
// records they use.

#include <cstdint>
#include <map>
#include <span>

#include "app/match_state.h"
#include "app/world_transform_matching.h"

namespace Plix {

// Draw calls by content key; equal keys keep their insertion order.
using DrawCallMatchMap = std::multimap<std::uint64_t, std::uint64_t>;

// What an entry of a DrawCallMatchMap tells of its draw call, packed into
// the entry's value: bits 0-9 the position of the projection in its group,
// 10-29 the draw call's index in the projection, then the three flags.
struct DrawCallMatchValue {
    std::uint32_t position = 0;
    std::uint32_t drawCall = 0;
    bool byOrder = false;           // some world transform is paired through draw calls
    bool tilesMatched = false;      // some world transform lets the tiles be paired
    bool tileHashesChecked = false; // ... only where their textures agree

    std::uint64_t pack() const;
    static DrawCallMatchValue unpack(std::uint64_t value);
};

// XXH3-64 of the 28-byte little-endian record: combine words, other-mode low
// and high, geometry mode, triangle count and the hash of the draw call's
// world-transform group ids.
std::uint64_t drawCallMatchKey(const DrawCall& drawCall, std::uint32_t groupIdHash);

// One entry per draw call of the projection, in draw-call order, but none
// for a draw call over a world transform the frame did not record, nor for
// a position or draw call past what a DrawCallMatchValue holds.
void addDrawCallMatchEntries(std::uint32_t position, const Workload& workload, const Projection& projection,
                             DrawCallMatchMap& map);

// How far apart two world transforms are; a measure stays at the largest
// float when not taken, and nothing is valid for a mirrored partner.
struct WorldTransformDistance {
    float translation = 3.4028235e38f;
    float rotation = 3.4028235e38f;
    float projected = 3.4028235e38f;
    std::uint8_t valid = 0;
};

// `previousRecord`, when given, is the partner's record: its last move
// predicts where the partner went.
WorldTransformDistance measureWorldTransformPair(const Matrix& currentWorld, const Matrix& currentViewProjection,
                                                 const Matrix& previousWorld, const Matrix& previousViewProjection,
                                                 const TransformInterpolation* previousRecord);

struct GroupPairContext {
    std::span<Workload> workloads;
    MatchState& current;
    const MatchState& previous;
    UploadFlagMap& uploadFlags;
    bool tilesChanged = false;
    bool lookAtsChanged = false;
};

// Pairs what the current group and the previous group hold, leaving records
// an earlier pass matched alone.
void matchProjectionGroupPair(GroupPairContext& context, const ProjectionGroup& currentGroup,
                              const ProjectionGroup& previousGroup);

} // namespace Plix
