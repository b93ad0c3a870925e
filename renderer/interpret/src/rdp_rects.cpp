// Fill and texture rectangles: each becomes a draw call of two triangles over
// a unit square that the draw call's rectangle places, inside a Rectangle
// projection of the current framebuffer pair. Texture coordinates are worked
// out in the RDP's fixed point so edges land on the texels the console
// samples.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/enhancement_configuration.h"
#include "app/workload.h"
#include "interpret/rdp.h"
#include "interpret/state.h"

namespace Plix {

namespace {

constexpr std::uint32_t copyOrFillBit = 1u << 21; // of other-mode high
constexpr std::uint32_t cycleShift = 20;
constexpr std::uint32_t cycleCopy = 2;
constexpr std::uint32_t depthUpdateBit = 0x20; // of other-mode low

// A texel coordinate `n` pixels into the rectangle: s10.5 start plus n steps
// of s5.10, in 64 bits because extended offsets make rectangles wide enough
// for the product to pass 2^31.
float texelAt(std::int64_t pixels, std::int16_t step, std::int16_t start) {
    return float((pixels * step * 4 + std::int64_t(start) * 128) >> 7) / 32.0f;
}

} // namespace

void RDP::fillRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry) {
    fillRectAdjusted(ulx, uly, lrx, lry, rectAdjustment);
}

void RDP::fillRectAdjusted(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
                           const RectAdjustment& adjustment) {
    if (lrx < ulx || lry < uly) return;
    // Copy and fill cycles include the lower-right pixel.
    if ((otherMode.high & copyOrFillBit) != 0) {
        lrx |= 3;
        lry |= 3;
    }
    drawRect(ulx, uly, lrx, lry, 0, 0, 0, 0, false, adjustment);
}

void RDP::texRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::uint8_t tile,
                  std::int16_t s, std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip) {
    texRectAdjusted(ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy, flip, rectAdjustment);
}

void RDP::texRectAdjusted(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::uint8_t tile,
                          std::int16_t s, std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip,
                          const RectAdjustment& adjustment) {
    DrawCall& drawCall = state->drawCall;
    if (drawCall.textureOn == 0 || drawCall.textureTile != tile || drawCall.textureLevels != 1) {
        drawCall.textureOn = 1;
        drawCall.textureTile = tile;
        drawCall.textureLevels = 1;
        state->markAttributeChanged(DrawAttribute::Texture);
    }
    // The copy cycle steps four texels a pixel and includes the lower-right
    // pixel.
    if (((otherMode.high >> cycleShift) & 3) == cycleCopy) {
        lrx |= 3;
        lry |= 3;
        dsdx = static_cast<std::int16_t>(dsdx >> 2);
    }
    drawRect(ulx, uly, lrx, lry, s, t, dsdx, dtdy, flip, adjustment);
}

void RDP::drawRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::int16_t s,
                   std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip, const RectAdjustment& adjustment) {
    if ((otherMode.high & copyOrFillBit) != 0) {
        ulx &= ~3;
        uly &= ~3;
    }
    ulx += adjustment.ulxOffset;
    uly += adjustment.ulyOffset;
    lrx += adjustment.lrxOffset;
    lry += adjustment.lryOffset;

    const FixedRect& scissor = scissorStack.top().rect;
    const EnhancementConfiguration* enhancement = state->links.enhancementConfiguration;
    if (enhancement != nullptr && enhancement->rectLowerRightFix && !scissor.isNull()) {
        // Edges within 1.25 pixels of the scissor were meant to reach it.
        if (std::abs(std::int64_t(lrx) - scissor.lrx) < 5 && scissor.lrx > ulx) lrx = scissor.lrx;
        if (std::abs(std::int64_t(lry) - scissor.lry) < 5 && scissor.lry > uly) lry = scissor.lry;
    }
    ulx = applyOrigin(ulx, adjustment.leftOrigin);
    lrx = applyOrigin(lrx, adjustment.rightOrigin);

    const FixedRect rect(ulx, uly, lrx, lry);
    if (rect.isEmpty()) return;

    checkFramebufferPair();
    state->flush();
    Workload& workload = *state->workload;
    FramebufferPair& pair = workload.framebufferPairs[workload.currentFramebufferPairIndex()];
    if (!pair.findLastProjection(0, Projection::Rectangle)) pair.addProjection(0, Projection::Rectangle);

    FixedRect visible;
    if (!scissor.isNull()) {
        pair.scissorUnion.merge(scissor);
        visible = scissor.intersection(rect);
        if (!visible.isNull()) {
            pair.colorDrawArea.merge(visible);
            if ((otherMode.low & depthUpdateBit) != 0) pair.depthDrawArea.merge(visible);
        }
    }

    DrawCall& drawCall = state->drawCall;
    const bool changed = state->flushIfAttributesChanged();
    drawCall.minTransformIndex = 0;
    drawCall.maxTransformIndex = 0;
    drawCall.rect = rect;
    drawCall.dsdx = dsdx;
    drawCall.dtdy = dtdy;
    drawCall.rectLeftOrigin = adjustment.leftOrigin;
    drawCall.rectRightOrigin = adjustment.rightOrigin;
    drawCall.rectUpscaleMode = rectUpscaleMode;
    if (changed) state->applyChangedAttributes();

    // A rectangle starting inside a pixel samples half a step further down.
    const float correction = (rect.uly & 3) != 0 ? float(dtdy >> 5) / 32.0f : 0.0f;
    const std::int32_t width = rect.width(true, true);
    const std::int32_t height = rect.height(true, true);
    const std::int32_t spanS = flip ? height : width;
    const std::int32_t spanT = flip ? width : height;
    const float s0 = float(s) / 32.0f;
    const float t0 = float(t) / 32.0f + correction;
    const float s1 = texelAt(spanS, dsdx, s);
    const float t1 = texelAt(spanT, dtdy, t) + correction;

    const std::array<float, 2> upperRight = flip ? std::array<float, 2>{s0, t1} : std::array<float, 2>{s1, t0};
    const std::array<float, 2> lowerLeft = flip ? std::array<float, 2>{s1, t0} : std::array<float, 2>{s0, t1};
    const std::array<std::array<float, 2>, 6> texcoords{std::array<float, 2>{s0, t0}, upperRight, lowerLeft,
                                                        std::array<float, 2>{s1, t1}, upperRight, lowerLeft};
    static constexpr std::array<std::array<float, 2>, 6> corners{
        {{-1.0f, 1.0f}, {1.0f, 1.0f}, {-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, -1.0f}}};
    DrawData& data = workload.drawData;
    for (std::size_t i = 0; i < corners.size(); i++) {
        data.rawPositions.insert(data.rawPositions.end(), {corners[i][0], corners[i][1], 0.0f, 1.0f});
        data.rawColors.insert(data.rawColors.end(), {0.0f, 0.0f, 0.0f, 0.0f});
        data.rawTexcoords.insert(data.rawTexcoords.end(), {texcoords[i][0], texcoords[i][1]});
    }
    drawCall.triangleCount += 2;

    if (drawCall.tileCount == 0) return;
    if (scissor.isNull() || scissor.containsRect(rect)) {
        extendTileBounds(s0, t0);
        extendTileBounds(s1, t1);
    } else if (!visible.isNull()) {
        // Only the part inside the scissor is sampled.
        const std::int32_t dl = visible.left(true) - rect.left(true);
        const std::int32_t dt = visible.top(true) - rect.top(true);
        const std::int32_t dr = visible.right(true) - rect.left(true);
        const std::int32_t db = visible.bottom(true) - rect.top(true);
        const std::int32_t nearS = flip ? dt : dl;
        const std::int32_t farS = flip ? db : dr;
        const std::int32_t nearT = flip ? dl : dt;
        const std::int32_t farT = flip ? dr : db;
        extendTileBounds(texelAt(nearS, dsdx, s), texelAt(nearT, dtdy, t) + correction);
        extendTileBounds(texelAt(farS, dsdx, s), texelAt(farT, dtdy, t) + correction);
    }
}

void RDP::extendTileBounds(float s, float t) {
    const DrawCall& drawCall = state->drawCall;
    // Coordinates of a vertex without a finite position say nothing about
    // what is sampled.
    if (drawCall.tileCount == 0 || !std::isfinite(s) || !std::isfinite(t)) return;
    std::vector<DrawCallTile>& tiles = state->workload->drawData.tiles;
    const std::int32_t lowS = saturatingInt32(s);
    const std::int32_t lowT = saturatingInt32(t);
    const std::int32_t highS = saturatingInt32(std::ceil(double(s)));
    const std::int32_t highT = saturatingInt32(std::ceil(double(t)));
    for (std::uint32_t i = drawCall.tileStart; i < drawCall.tileStart + drawCall.tileCount && i < tiles.size(); i++) {
        TexcoordBounds& bounds = tiles[i].texcoordBounds;
        bounds.minS = std::min(bounds.minS, lowS);
        bounds.minT = std::min(bounds.minT, lowT);
        bounds.maxS = std::max(bounds.maxS, highS);
        bounds.maxT = std::max(bounds.maxT, highT);
    }
}

} // namespace Plix
