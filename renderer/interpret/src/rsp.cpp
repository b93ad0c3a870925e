// The RSP record: resets, segments, modes, viewports, fog, lookAt, images,
// family constants and transform groups. The matrix operations live in
// rsp_matrices.cpp.

#include "interpret/rsp.h"

#include <cmath>
#include <cstdint>

#include "app/workload.h"
#include "interpret/gbi.h"
#include "interpret/state.h"

namespace Plix {

namespace {

// When state->extendedFlag is set, an address with this top bit set is a direct address and skips
// segment translation.
constexpr std::uint32_t directBit = 0x80000000u;

// ((1 << length) - 1) << shift, without the undefined shifts of 32 and more
// that a malformed command could ask for.
std::uint32_t fieldMask(std::uint32_t length, std::uint32_t shift) {
    // A shift of 32 or more clears nothing, because the mask is 0.
    if (shift >= 32) return 0;
    // For example, length 3 and shift 4 give 0x7 << 4 = 0x70.
    const std::uint64_t ones = length >= 32 ? 0xFFFFFFFFull : (std::uint64_t(1) << length) - 1;
    return static_cast<std::uint32_t>(ones << shift);
}

} // namespace

RSP::RSP(State* state) : state(state) { reset(); }

// Each level counter holds the number of entries in use, so the top entry is index level - 1. Only
// slot 0 of the projection, viewport, geometry and other-mode stacks is cleared, because a push
// copies the slot below before the level can reach a higher one.
void RSP::reset() {
    modelViewLevel = 1;
    projectionLevel = 1;
    viewportLevel = 1;
    geometryModeLevel = 1;
    otherModeLevel = 1;

    modelViewStack.fill(ModelViewLevel{});
    projectionStack[0] = ProjectionLevel{};
    combined = Matrix{};
    viewportStack[0] = RSPViewport{};
    clipRatios = {1, 1, -1, -1};
    objRecord.fill(0);
    objStatus.fill(0);

    usedVertices.reset();
    for (auto& vertex : vertices)
        vertex.fill(0);
    vertexIndices.fill(0);
    for (auto& light : lights)
        light.fill(0);
    segments.fill(0);

    geometryModeStack[0] = 0x00800000;
    // The braces fill the fields in the order low, high, so this sets the low word to 0 and the
    // high word to 0x00080CFF.
    otherModeStack[0] = OtherModeLevel{0, 0x00080CFF};

    textureTile = 0;
    textureLevels = 0;
    textureOn = 0;
    textureScaleS = 0;
    textureScaleT = 0;
    fogMultiplier = 0.0f;
    fogOffset = 0.0f;
    lookAtX = Float3{};
    lookAtY = Float3{};
    lightCount = 0;

    viewProjIndex = 0;
    worldIndex = 0;
    fogIndex = 0;
    lightIndex = 0;
    lookAtIndex = 0;
    vertexLightCount = 0;
    projectionSlot = -1;
    firstLightRecord = 0;
    lightRecordCount = 0;
    fogRecordIndex = 0;
    lookAtRecordIndex = 0;

    modelViewChanged = false;
    forcedMatrixPending = false;
    projectionChanged = false;
    inverseValid = false;
    viewportChanged = false;
    lightsChanged = false;
    // The first vertices of a list record a fog and a lookAt whatever the
    // list sets.
    fogChanged = true;
    lookAtChanged = true;

    resetExtended();
}

void RSP::resetExtended() {
    vertexSpanKind = 0;
    vertexSpanVertex = 0;

    viewportOrigin = RectAdjustment::noOrigin;
    viewportOffsetX = 0;
    viewportOffsetY = 0;
    viewportOrigins[0] = RectAdjustment::noOrigin;

    for (TransformGroupStack* stack : {&transformGroupsA, &transformGroupsB}) {
        stack->level = 1;
        stack->levels[0] = TransformGroup{};
        stack->pending = false;
        stack->recordedIndex = 0;
    }

    viewCorrection = Matrix::identity();
    projectionCorrection = Matrix::identity();
    correction = Matrix::identity();
    // recordLights rotates light directions with correctionRows, so any code that changes
    // correction has to refresh these rows as well.
    correctionRows = matrix3x3From4x4(correction);
    viewCorrectionInverse = Matrix::identity();
    projectionCorrectionInverse = Matrix::identity();
    correctionInverse = Matrix::identity();

    vertexOverrides.fill(VertexOverride{});
    alwaysBranch = false;
}

void RSP::setGBI(const GBI* gbi) {
    // A null GBI leaves the masks and noN from the previous GBI in place.
    if (gbi == nullptr) return;
    cullBothMask = gbi->constant(GBIConstant::CullBoth);
    cullFrontMask = gbi->constant(GBIConstant::CullFront);
    projectionMask = gbi->constant(GBIConstant::MtxProjection);
    loadMask = gbi->constant(GBIConstant::MtxLoad);
    pushMask = gbi->constant(GBIConstant::MtxPush);
    shadingSmoothMask = gbi->constant(GBIConstant::ShadingSmooth);
    noN = gbi->flags.noN;
}

std::uint32_t RSP::fromSegmentedUnaligned(std::uint32_t address) const {
    if ((address & directBit) && state->extendedFlag) return address;
    // Only the low four bits of the top byte pick a segment, so 0x16 and 0x06 share segment 6. For
    // example, 0x06001234 with segment 6 at 0x00100000 gives 0x00101234.
    return (address & 0xFFFFFFu) + segments[(address >> 24) & 0xFu];
}

std::uint32_t RSP::fromSegmented(std::uint32_t address) const {
    const std::uint32_t translated = fromSegmentedUnaligned(address);
    // The check runs on the translated value, so a segment base with the top bit set also yields a
    // direct address. Direct addresses keep 31 bits; other addresses keep 24 bits and are rounded
    // down to 8 bytes, so 0x00101234 becomes 0x101230.
    if ((translated & directBit) && state->extendedFlag) return translated & 0x7FFFFFFFu;
    return translated & 0xFFFFF8u;
}

void RSP::setSegment(std::uint32_t index, std::uint32_t address) { segments[index & 0xFu] = address; }

void RSP::setViewport(std::uint32_t address) {
    // The origin and offsets come from the last call to setViewportOrigin, so that call has to
    // come first to have any effect.
    setViewportWithOrigin(address, viewportOrigin, viewportOffsetX, viewportOffsetY);
}

void RSP::setViewportWithOrigin(std::uint32_t address, std::uint16_t origin, std::int16_t offsetX,
                                std::int16_t offsetY) {
    // Scale x, y, z, a spare, then translate x, y, z and a spare: signed
    // halfwords, x and y in quarter pixels.
    const std::uint32_t physical = fromSegmented(address);
    // If any of the 16 bytes is out of range, the viewport stays unchanged.
    if (!state->memory.range(physical, 16)) return;
    std::array<std::int32_t, 8> values{};
    for (std::uint32_t i = 0; i < values.size(); i++)
        values[i] = static_cast<std::int16_t>(state->memory.halfword(physical + 2 * i).value_or(0));

    RSPViewport& viewport = viewportTop();
    // For example, a scale x of 640 quarter pixels gives 160 pixels. Entries 3 and 7, the spares,
    // are read but not used.
    viewport.scale = Float3{values[0] * 0.25f, values[1] * 0.25f, values[2] / 1024.0f};
    // The origin is applied to the raw quarter-pixel translate. The offset is then added, and the
    // sum is scaled by 0.25.
    const std::int32_t translateX = state->rdp.applyOrigin(values[4], origin);
    viewport.translate = Float3{static_cast<float>(offsetX + translateX) * 0.25f,
                                static_cast<float>(offsetY + values[5]) * 0.25f, values[6] / 1024.0f};
    // The origin is stored per level, so a push copies it and a pop brings back the one that was
    // current before.
    viewportOrigins[viewportLevel - 1] = origin;
    viewportChanged = true;
}

void RSP::setViewportOrigin(std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY) {
    viewportOrigin = origin;
    viewportOffsetX = offsetX;
    viewportOffsetY = offsetY;
}

void RSP::pushViewport() {
    // At full depth the push is dropped, so a later pop removes the level below the one that was
    // meant to be pushed.
    if (viewportLevel >= stackDepth) return;
    // The new top starts as a copy, and the visible viewport does not change, so viewportChanged
    // stays as it is.
    viewportStack[viewportLevel] = viewportStack[viewportLevel - 1];
    viewportOrigins[viewportLevel] = viewportOrigins[viewportLevel - 1];
    viewportLevel++;
}

void RSP::popViewport() {
    // Level 1 is never popped, so there is always a top entry.
    if (viewportLevel <= 1) return;
    viewportLevel--;
    viewportChanged = true;
}

void RSP::setClipRatio(std::uint32_t index, std::int16_t value) {
    if (index >= clipRatios.size()) return;
    clipRatios[index] = value;
    viewportChanged = true;
}

void RSP::setClipRatios(std::int16_t ratio) {
    const auto negative = static_cast<std::int16_t>(-ratio);
    // For example, a ratio of 2 gives {2, 2, -2, -2}.
    clipRatios = {ratio, ratio, negative, negative};
    viewportChanged = true;
}

void RSP::setGeometryMode(std::uint32_t bits) {
    geometryModeStack[geometryModeLevel - 1] |= bits;
    state->markAttributeChanged(DrawAttribute::GeometryMode);
}

void RSP::clearGeometryMode(std::uint32_t bits) {
    geometryModeStack[geometryModeLevel - 1] &= ~bits;
    state->markAttributeChanged(DrawAttribute::GeometryMode);
}

void RSP::modifyGeometryMode(std::uint32_t mask, std::uint32_t bits) {
    std::uint32_t& mode = geometryModeStack[geometryModeLevel - 1];
    // mask is the set of bits to keep, not the set to clear. For example, a mode of 0xF0 with mask
    // 0x30 and bits 0x01 gives 0x31.
    mode = (mode & mask) | bits;
    state->markAttributeChanged(DrawAttribute::GeometryMode);
}

void RSP::pushGeometryMode() {
    if (geometryModeLevel >= stackDepth) return;
    geometryModeStack[geometryModeLevel] = geometryModeStack[geometryModeLevel - 1];
    geometryModeLevel++;
}

void RSP::popGeometryMode() {
    if (geometryModeLevel <= 1) return;
    geometryModeLevel--;
    state->markAttributeChanged(DrawAttribute::GeometryMode);
}

void RSP::setOtherMode(std::uint32_t high, std::uint32_t low) {
    otherModeStack[otherModeLevel - 1] = OtherModeLevel{low, high};
    forwardOtherMode();
}

void RSP::setOtherModeL(std::uint32_t length, std::uint32_t shift, std::uint32_t data) {
    std::uint32_t& word = otherModeStack[otherModeLevel - 1].low;
    // data is ORed in as given, with no masking to the field, so any bits outside length and shift
    // are set as well.
    word = (word & ~fieldMask(length, shift)) | data;
    forwardOtherMode();
}

void RSP::setOtherModeH(std::uint32_t length, std::uint32_t shift, std::uint32_t data) {
    std::uint32_t& word = otherModeStack[otherModeLevel - 1].high;
    word = (word & ~fieldMask(length, shift)) | data;
    forwardOtherMode();
}

void RSP::pushOtherMode() {
    if (otherModeLevel >= stackDepth) return;
    otherModeStack[otherModeLevel] = otherModeStack[otherModeLevel - 1];
    otherModeLevel++;
}

void RSP::popOtherMode() {
    if (otherModeLevel <= 1) return;
    otherModeLevel--;
    forwardOtherMode();
}

void RSP::forwardOtherMode() {
    // The RDP compares and marks the attribute only when the words differ.
    state->rdp.setOtherMode(otherModeHigh(), otherModeLow());
}

void RSP::setTexture(std::uint8_t tile, std::uint8_t level, std::uint8_t on, std::uint16_t scaleS,
                     std::uint16_t scaleT) {
    textureTile = tile;
    // Levels are stored as the count of levels, level + 1. A level of 255 therefore wraps to 0.
    textureLevels = static_cast<std::uint8_t>(level + 1);
    textureOn = on;
    textureScaleS = scaleS;
    textureScaleT = scaleT;
}

void RSP::setObjRenderMode(std::uint32_t mode) {
    objRenderMode = mode;
    state->markAttributeChanged(DrawAttribute::ObjectRenderMode);
}

void RSP::setNoN(std::uint8_t flag) {
    if (flag == noN) return;
    // The draw call records the clipping it was built under.
    state->flush();
    // The flag only takes effect after the flush, and an unchanged flag does not flush.
    noN = flag;
}

void RSP::setFog(std::int16_t multiplier, std::int16_t offset) {
    fogMultiplier = multiplier;
    fogOffset = offset;
    fogChanged = true;
}

void RSP::setLookAt(std::uint32_t which, std::uint32_t address) {
    // The direction is the signed bytes 8, 9 and 10 of a light-shaped record.
    const std::uint32_t physical = fromSegmented(address);
    // Only bytes 8 to 10 are read, so only those three bytes need to be in range.
    if (!state->memory.range(physical + 8, 3)) return;
    const auto component = [&](std::uint32_t offset) {
        return static_cast<float>(static_cast<std::int8_t>(state->memory.byte(physical + offset).value_or(0)));
    };
    Float3 direction{component(8), component(9), component(10)};
    const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    // A zero vector stays zero instead of dividing by zero. For example, (0, 127, 0) becomes (0,
    // 1, 0).
    if (length > 0.0f) direction = Float3{direction.x / length, direction.y / length, direction.z / length};
    (which == 1 ? lookAtY : lookAtX) = direction;
    lookAtChanged = true;
}

void RSP::setLookAtVectors(Float3 x, Float3 y) {
    lookAtX = x;
    lookAtY = y;
    lookAtChanged = true;
}

void RSP::setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) {
    // The address is translated without alignment, so the low bits of the byte address reach the
    // RDP.
    state->rdp.setColorImage(fmt, siz, width, fromSegmentedUnaligned(address));
}

void RSP::setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) {
    state->rdp.setTextureImage(fmt, siz, width, fromSegmentedUnaligned(address));
}

void RSP::setDepthImage(std::uint32_t address) { state->rdp.setDepthImage(fromSegmentedUnaligned(address)); }

void RSP::setTransformGroup(const TransformGroup& group, bool push, bool stackB, bool edit) {
    if (!edit) {
        TransformGroupStack& stack = stackB ? transformGroupsB : transformGroupsA;
        // At maxDepth the push is ignored and the group overwrites the current top. Either way
        // pending is set, which marks the stack for recording.
        if (push && stack.level < TransformGroupStack::maxDepth) {
            stack.level++;
        }
        stack.top() = group;
        stack.pending = true;
        return;
    }

    // Edits reach back into groups this frame has already recorded for
    // transforms loaded from the matrix the id names.
    Workload* workload = state->workload;
    if (workload == nullptr) return;
    DrawData& data = workload->drawData;
    // The id is translated like any segmented address before it is looked up among the recorded
    // transforms.
    const auto [first, last] = workload->transformsByAddress.equal_range(fromSegmented(group.id));
    for (auto it = first; it != last; ++it) {
        const std::uint32_t transform = it->second;
        const std::uint32_t* recorded = nullptr;
        // stackB prefers the view-projection groups. If its index is out of range, it falls back
        // to the world groups at the same index.
        if (stackB && transform < data.viewProjTransformGroups.size()) {
            recorded = &data.viewProjTransformGroups[transform];
        } else if (transform < data.worldTransformGroups.size()) {
            recorded = &data.worldTransformGroups[transform];
        }
        if (recorded == nullptr || *recorded >= data.transformGroups.size()) continue;
        TransformGroup& target = data.transformGroups[*recorded];
        // Only groups recorded with edit set to 1 are replaced, and each keeps its own id.
        if (target.edit != 1) continue;
        const std::uint32_t id = target.id;
        target = group;
        target.id = id;
    }
}

void RSP::popTransformGroups(std::uint32_t count, bool stackB) {
    TransformGroupStack& stack = stackB ? transformGroupsB : transformGroupsA;
    // Popping stops at level 1, and pending is set only if at least one level was removed.
    for (std::uint32_t i = 0; i < count && stack.level > 1; i++) {
        stack.level--;
        stack.pending = true;
    }
}

} // namespace Plix
