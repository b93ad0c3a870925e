/*
 * Collects one frame's draw calls into framebuffer pairs: each pair is a color and depth target
 * with its projections, and each projection holds its draw calls, lights and scissor bounds.
 * resetFramebufferPairs starts a frame. addFramebufferPair opens a pair, addProjection opens a
 * projection in that pair, and addDrawCall files a call under the pair's last projection while
 * folding its other-mode bits into the pair's depth, fill and dither summaries. Vectors keep their
 * elements and storage between frames: counts, not sizes, say what is in use, and each reused
 * element is cleared when it is taken again.
 */
#include "app/framebuffer_pair.h"

namespace Plix {

// Lists of pairs and projections grow to a count of elements in use; a full
// list makes room for twice that, so elements move rarely, and the elements
// beyond the count keep their own lists' storage for later frames.
template <typename T> static void growToCount(std::vector<T>& list, std::size_t count) {
    if (list.size() >= count) return;
    if (list.capacity() < count) list.reserve(2 * count);
    list.resize(count);
}

// Bits of the other-mode words.
static constexpr std::uint32_t depthCompareBit = 0x10;
static constexpr std::uint32_t depthUpdateBit = 0x20;
static constexpr std::uint32_t forceBlendBit = 0x4000;
static constexpr std::uint32_t cycleTypeShift = 20;
static constexpr std::uint32_t fillCycleType = 3;
static constexpr std::uint32_t ditherShift = 6;

void Projection::clear() {
    type = 0;
    transformIndex = 0;
    drawCalls.clear();
    drawCallCount = 0;
    lights.clear();
    lightCount = 0;
    scissorArea.reset();
}

void Projection::addDrawCall(const DrawCall& drawCall) {
    drawCalls.push_back(drawCall);
    drawCallCount += 1;
    // A null scissor leaves the projection's area as it was.
    if (!drawCall.scissor.isNull()) scissorArea.merge(drawCall.scissor);
}

void FramebufferPair::reset() {
    depthClear = 0;
    displayListAddress = 0;
    displayListCounter = 0;
    projectionCount = 0;
    drawCallCount = 0;
    depthRead = 0;
    depthWrite = 0;
    // Starts true and is cleared by the first draw call that is not a fill-mode rectangle.
    fillRectanglesOnly = 1;
    discardedFramebuffers.clear();
    operationsBefore.clear();
    operationsAfter.clear();
    ditherUsage = {};
    scissorUnion.reset();
    colorDrawArea.reset();
    depthDrawArea.reset();
    flushReason = 0;
    needsEarlierPairs = 0;
}

bool FramebufferPair::isEmpty() const {
    return drawCallCount == 0 && operationsBefore.empty() && operationsAfter.empty();
}

std::uint32_t FramebufferPair::addProjection(std::uint32_t transformIndex, std::uint32_t type) {
    projectionCount += 1;
    growToCount(projections, projectionCount);
    // An element past the old count may still hold an older frame's projection, so the one taken
    // is cleared.
    Projection& projection = projections[projectionCount - 1];
    projection.clear();
    projection.transformIndex = transformIndex;
    projection.type = type;
    return projectionCount - 1;
}

std::optional<std::uint32_t> FramebufferPair::findLastProjection(std::uint32_t transformIndex,
                                                                 std::uint32_t type) const {
    if (projectionCount == 0) return std::nullopt;
    const Projection& last = projections[projectionCount - 1];
    // Only the last projection is compared, so a projection is found again only by consecutive
    // draws of the same transform and type.
    if (last.transformIndex != transformIndex || last.type != type) return std::nullopt;
    return projectionCount - 1;
}

bool FramebufferPair::addDrawCall(const DrawCall& drawCall) {
    // Without a projection the call is refused and no summary changes.
    if (projectionCount == 0) return false;
    Projection& projection = projections[projectionCount - 1];
    projection.addDrawCall(drawCall);
    const OtherModeWords& otherMode = drawCall.otherMode;
    depthRead |= (otherMode.low & depthCompareBit) ? 1 : 0;
    depthWrite |= (otherMode.low & depthUpdateBit) ? 1 : 0;
    // Bits 20 and 21 of the high word give the cycle type.
    const bool fillRectangle =
        projection.type == Projection::Rectangle && ((otherMode.high >> cycleTypeShift) & 3) == fillCycleType;
    if (!fillRectangle) fillRectanglesOnly = 0;
    drawCallCount += 1;
    // Bits 6 and 7 of the high word select one of four dither counters.
    ditherUsage[(otherMode.high >> ditherShift) & 3] += 1;
    return true;
}

bool FramebufferPair::checkBlendPatterns() const {
    // Only a pair of exactly one draw call is tested; any other count passes.
    if (drawCallCount != 1) return true;
    for (std::uint32_t i = 0; i < projectionCount; i++) {
        const Projection& projection = projections[i];
        if (projection.drawCalls.empty()) continue;
        if (projection.type != Projection::Rectangle) return true;
        const OtherModeWords& otherMode = projection.drawCalls.front().otherMode;
        // Blended cycles: copy and fill modes blend none, and without force
        // blend the last cycle is not blended.
        static constexpr int cyclesByType[4] = {1, 2, 0, 0};
        // E.g. cycle type 1 without force blend leaves 1 blended cycle, so only the first pattern
        // is tested.
        int cycles = cyclesByType[(otherMode.high >> cycleTypeShift) & 3];
        if (!(otherMode.low & forceBlendBit)) cycles = cycles > 0 ? cycles - 1 : 0;
        if (cycles >= 1 && (otherMode.low & 0xCCC0000) == 0xC840000) return false;
        if (cycles == 2 && (otherMode.low & 0x3330000) == 0x3210000) return false;
        // Only the first projection that holds draw calls is tested.
        return true;
    }
    return true;
}

void resetFramebufferPairs(std::vector<FramebufferPair>& pairs, std::uint32_t& pairCount) {
    // One pair is always kept and reset, although the count is 0; addFramebufferPair resets it
    // again when it takes it.
    if (pairs.capacity() == 0) pairs.reserve(2);
    if (pairs.empty()) pairs.resize(1);
    pairs.front().reset();
    pairCount = 0;
}

bool addFramebufferPair(std::vector<FramebufferPair>& pairs, std::uint32_t& pairCount,
                        const FramebufferPairImages& images) {
    // An empty last pair is retargeted instead of leaving an empty pair behind. The return is true
    // only when the count grew.
    const bool reuseLast = pairCount > 0 && pairs[pairCount - 1].isEmpty();
    if (!reuseLast) {
        pairCount += 1;
        growToCount(pairs, pairCount);
    }
    FramebufferPair& pair = pairs[pairCount - 1];
    pair.reset();
    pair.colorAddress = images.colorAddress;
    pair.colorFormat = images.colorFormat;
    pair.colorPixelSize = images.colorPixelSize;
    pair.colorWidth = images.colorWidth;
    pair.depthAddress = images.depthAddress;
    return !reuseLast;
}

} // namespace Plix
