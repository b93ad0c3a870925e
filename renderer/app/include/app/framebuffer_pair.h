#pragma once
// A frame draws into a sequence of colour/depth image combinations; each run
// of drawing into one combination is a framebuffer pair, and within a pair the
// draw calls are grouped by the projection they were drawn with. The
// recording builds pairs and projections; the workload thread walks them to
// prepare render targets and to draw.
//
// Pairs and projections sit in lists that are reset between frames, never
// freed: only the first `projectionCount` projections of a pair (and the first
// pair count of a frame's pairs) are in use, the rest keep their storage for
// the next frame.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "interpret/draw_call.h"
#include "interpret/fixed_rect.h"
#include "interpret/preset_light.h"
#include "targets/framebuffer_operation.h"

namespace Plix {

struct Projection {
    enum Type : std::uint32_t {
        Perspective = 1, // from the RSP
        Orthographic = 2,
        Rectangle = 3, // from RDP rectangle commands
        Triangle = 4,  // from raw RDP triangles
    };

    std::uint32_t type = 0;
    std::uint32_t transformIndex = 0; // view-projection transform
    std::vector<DrawCall> drawCalls;
    std::uint32_t drawCallCount = 0;
    std::vector<PresetLight> lights; // matched from the previous frame
    std::uint32_t lightCount = 0;
    FixedRect scissorArea; // union of its draw calls' scissors

    // Zero type, index and counts, lists emptied, scissor area empty.
    void clear();
    // Appends, merging its scissor into the area unless the scissor is null.
    void addDrawCall(const DrawCall& drawCall);
};

struct FramebufferPair {
    std::uint32_t colorAddress = 0;
    std::uint8_t colorFormat = 0;
    std::uint8_t colorPixelSize = 0;
    std::uint16_t colorWidth = 0;
    // The framebuffer's size changed, or it was drawn over, when the pair was
    // closed: its target is cleared instead of carried over.
    std::uint8_t colorChanged = 0;
    std::uint32_t depthAddress = 0;
    std::uint8_t depthChanged = 0;
    // The colour image is the next pair's depth image, cleared as colour: the
    // pair then has a depth framebuffer at colorAddress and no colour one.
    std::uint8_t depthClear = 0;
    // Where the pair was closed.
    std::uint32_t displayListAddress = 0;
    std::uint64_t displayListCounter = 0;
    std::vector<Projection> projections;
    std::uint32_t projectionCount = 0;
    std::uint32_t drawCallCount = 0;
    std::uint8_t depthRead = 0;  // some draw call compares depth
    std::uint8_t depthWrite = 0; // some draw call updates it
    // Every draw call so far fills rectangles.
    std::uint8_t fillRectanglesOnly = 1;
    std::vector<std::uint32_t> discardedFramebuffers; // dropped before the pair is drawn
    std::vector<FramebufferOperation> operationsBefore;
    std::vector<FramebufferOperation> operationsAfter;
    // Draw calls by RGB dither mode: magic square, Bayer, noise, none.
    std::array<std::uint32_t, 4> ditherUsage{};
    // 10.2 fixed point: the scissors in force while it drew, and what it drew.
    FixedRect scissorUnion;
    FixedRect colorDrawArea;
    FixedRect depthDrawArea;
    std::uint32_t flushReason = 0; // FramebufferPairFlushReason
    // It samples what an earlier pair of the frame drew, or draws into a
    // framebuffer that changed: a frame drawn back into RDRAM draws the
    // earlier pairs first.
    std::uint8_t needsEarlierPairs = 0;

    // Everything but the images' addresses, format, width and changed flags,
    // which are the caller's.
    void reset();
    // No draw call and no operation before or after.
    bool isEmpty() const;
    // Opens a projection after the last one in use; its index.
    std::uint32_t addProjection(std::uint32_t transformIndex, std::uint32_t type);
    // The last projection's index when it has this transform and type.
    std::optional<std::uint32_t> findLastProjection(std::uint32_t transformIndex, std::uint32_t type) const;
    // Into the last projection, with the pair's depth, fill and dither
    // bookkeeping. Needs a projection: false, changing nothing, without one.
    bool addDrawCall(const DrawCall& drawCall);
    // False only for a pair of one rectangle draw call whose blender reads the
    // framebuffer in one of the two patterns of a blended copy: a picture that
    // is not meant to be shown as it stands.
    bool checkBlendPatterns() const;
};

// The images a new framebuffer pair draws into.
struct FramebufferPairImages {
    std::uint32_t colorAddress = 0;
    std::uint8_t colorFormat = 0;
    std::uint8_t colorPixelSize = 0;
    std::uint16_t colorWidth = 0;
    std::uint32_t depthAddress = 0;
};

// The pair list of a frame record, kept as its two members: the pairs and the
// count of those in use. The list always holds at least one pair.

// Back to one reset pair and a count of 0; storage is kept.
void resetFramebufferPairs(std::vector<FramebufferPair>& pairs, std::uint32_t& pairCount);
// Starts a pair for these images. The last pair is reused when it is empty
// (false); otherwise one more pair is taken into use (true).
bool addFramebufferPair(std::vector<FramebufferPair>& pairs, std::uint32_t& pairCount,
                        const FramebufferPairImages& images);
// The pair being recorded: the last in use, 0 while none is.
inline std::uint32_t currentFramebufferPairIndex(std::uint32_t pairCount) { return pairCount > 0 ? pairCount - 1 : 0; }

} // namespace Plix
