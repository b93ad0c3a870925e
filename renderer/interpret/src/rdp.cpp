/*
 * Holds the rasteriser state that display-list and raw command handlers write into: the color,
 * depth and texture images, the tile descriptors and tile hashes, the other-mode, convert and key
 * words, and small stacks of combine, color, depth and scissor values whose top entry is the
 * current one. Nearly every setter ends with state->markAttributeChanged for the matching
 * DrawAttribute, and some return early when nothing differs. The color and depth image setters
 * only raise a changed flag; nothing moves to new images until checkFramebufferPair flushes
 * pending draws and opens a framebuffer pair. reset restores every stack to a single default entry
 * and then calls resetFrame, which clears only the per-frame origins, adjustments and extended
 * flags.
 */
#include "interpret/rdp.h"

#include <algorithm>

#include "app/workload.h"
#include "interpret/draw_attribute.h"
#include "interpret/framebuffer_pair_flush_reason.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"

namespace Plix {

// Takes red from the top byte down to alpha in the lowest, each scaled to 0..1; 0xFF800000 gives
// red 1.0, green about 0.502, blue 0 and alpha 0.
static Float4 colorFromRGBA(std::uint32_t rgba) {
    return Float4{((rgba >> 24) & 0xFF) / 255.0f, ((rgba >> 16) & 0xFF) / 255.0f, ((rgba >> 8) & 0xFF) / 255.0f,
                  (rgba & 0xFF) / 255.0f};
}

// With a minimum above the maximum, everything not above the maximum takes
// the minimum: the order of the tests decides, as on the console's side.
static std::int32_t clampEdge(std::int32_t value, std::int32_t low, std::int32_t high) {
    // With low 100 and high 50: 70 returns 50 at this test, while 30 falls through and returns
    // 100.
    if (value > high) return high;
    if (value < low) return low;
    return value;
}

RDP::RDP(State* state) : state(state) {
    // Clears the rectangle of every scissor level, not only the bottom one that reset fills in.
    for (ScissorLevel& level : scissorStack.entries) {
        level.rect = FixedRect();
    }
}

void RDP::reset() {
    // A depth of 1 leaves only the bottom entry, which the lines below set back to its default.
    combineStack.depth = 1;
    envColorStack.depth = 1;
    primColorStack.depth = 1;
    primDepthStack.depth = 1;
    blendColorStack.depth = 1;
    fogColorStack.depth = 1;
    fillColorStack.depth = 1;
    scissorStack.depth = 1;
    combineStack.entries[0] = {};
    envColorStack.entries[0] = {};
    primColorStack.entries[0] = {};
    primDepthStack.entries[0] = {};
    blendColorStack.entries[0] = {};
    fogColorStack.entries[0] = {};
    fillColorStack.entries[0] = 0;
    otherMode = {};
    convertK = {};
    keyCenter = {};
    keyScale = {};
    // 0 to 2048 pixels both ways: nothing is cut before a scissor command.
    scissorStack.entries[0].rect = FixedRect(0, 0, 8192, 8192);
    scissorStack.entries[0].mode = 0;
    partialCommandBytes = 0;
    partialCommandMissing = 0;
    // Runs last, so the scissor origins that resetFrame sets are not overwritten by the
    // assignments above.
    resetFrame();
}

void RDP::resetFrame() {
    // Both origins set to noOrigin make applyOrigin return its input unchanged for the bottom
    // scissor level.
    scissorStack.entries[0].leftOrigin = RectAdjustment::noOrigin;
    scissorStack.entries[0].rightOrigin = RectAdjustment::noOrigin;
    extendedRDPFlags = 0;
    rectAdjustment = RectAdjustment();
    scissorAdjustment = RectAdjustment();
    rectUpscaleMode = 0;
}

// Keeps a pointer to the GBI the interpreter's manager returns at the time of the call.
void RDP::setGBI() { rdpGBI = &state->interpreter->gbiManager.getRDPGBI(); }

std::uint32_t RDP::maskAddress(std::uint32_t address) const {
    // Keeps 31 bits only when the top bit is set and state->extendedFlag is on, otherwise 24 bits:
    // 0x81234567 gives 0x01234567 with the flag and 0x234567 without it.
    if ((address & 0x80000000u) && state->extendedFlag) return address & 0x7FFFFFFFu;
    return address & 0xFFFFFFu;
}

void RDP::setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) {
    address = maskAddress(address);
    // The masked address is the one compared, so two addresses that mask to the same value count
    // as the same image and raise no flag.
    if (fmt == colorImageFormat && siz == colorImageSize && width == colorImageWidth && address == colorImageAddress) {
        return;
    }
    colorImageFormat = fmt;
    colorImageSize = siz;
    colorImageWidth = width;
    colorImageAddress = address;
    // Only marks the change; checkFramebufferPair acts on it later.
    colorImageChanged = true;
}

void RDP::setDepthImage(std::uint32_t address) {
    address = maskAddress(address);
    if (address == depthImageAddress) return;
    depthImageAddress = address;
    depthImageChanged = true;
}

void RDP::setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) {
    // Unlike the image setters, it does no comparison, so the Texture attribute is marked on every
    // call.
    textureImage = TextureImage{maskAddress(address), fmt, siz, width};
    state->markAttributeChanged(DrawAttribute::Texture);
}

void RDP::checkFramebufferPair() {
    if (!colorImageChanged && !depthImageChanged) return;
    // Pending draws are flushed before the pair closes, so they are recorded against the old
    // images.
    state->flush();
    // When both images changed, the reported reason is ColorImageChanged.
    state->closeFramebufferPair(colorImageChanged ? FramebufferPairFlushReason::ColorImageChanged
                                                  : FramebufferPairFlushReason::DepthImageChanged);
    Workload& workload = *state->workload;
    // A pair closed before it drew anything is taken up again for the new
    // images, and is open once more.
    if (!workload.addFramebufferPair(colorImageAddress, colorImageFormat, colorImageSize, colorImageWidth,
                                     depthImageAddress)) {
        // If every pair was counted as closed, the count drops by one so the latest pair is open
        // again: 3 pairs with 3 closed leaves 2 closed.
        workload.closedPairCount = std::min(workload.closedPairCount, workload.framebufferPairCount - 1);
    }
    // The flags are cleared only after the new pair is recorded, so a later call with no further
    // change does nothing.
    colorImageChanged = false;
    depthImageChanged = false;
    state->markAttributeChanged(DrawAttribute::FramebufferPair);
}

std::int32_t RDP::applyOrigin(std::int32_t value, std::uint16_t origin) const {
    if (origin >= RectAdjustment::noOrigin) return value;
    // origin is a fraction of the color image width in 1/256 steps: width 320 with origin 128 adds
    // 160, and any origin at or above noOrigin adds nothing.
    return value + static_cast<std::int32_t>((std::uint32_t(colorImageWidth) * origin) >> 8);
}

void RDP::setTile(std::uint8_t tile, std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmem,
                  std::uint8_t palette, std::uint8_t cmt, std::uint8_t cms, std::uint8_t maskt, std::uint8_t masks,
                  std::uint8_t shiftt, std::uint8_t shifts) {
    TileDescriptor& descriptor = tiles[tile];
    // A tile holds 3 bits of format and 2 of size; a background record hands
    // them over as whole bytes.
    descriptor.fmt = fmt & 7;
    descriptor.siz = siz & 3;
    descriptor.line = line;
    descriptor.tmem = tmem;
    descriptor.palette = palette;
    descriptor.cmt = cmt;
    descriptor.cms = cms;
    descriptor.maskt = maskt;
    descriptor.masks = masks;
    descriptor.shiftt = shiftt;
    descriptor.shifts = shifts;
    state->markAttributeChanged(DrawAttribute::Texture);
}

void RDP::setTileSize(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    TileDescriptor& descriptor = tiles[tile];
    descriptor.uls = uls;
    descriptor.ult = ult;
    descriptor.lrs = lrs;
    descriptor.lrt = lrt;
    state->markAttributeChanged(DrawAttribute::Texture);
}

void RDP::setTileHash(std::uint8_t tile, std::uint64_t hash) {
    tileHashes[tile] = hash;
    state->markAttributeChanged(DrawAttribute::Texture);
}

void RDP::clearTileHash(std::uint8_t tile) { setTileHash(tile, 0); }

void RDP::setOtherMode(std::uint32_t high, std::uint32_t low) {
    // Stored low word first, the reverse of the parameter order, and marked only when either word
    // differs.
    const OtherModeWords words{low, high};
    if (words == otherMode) return;
    otherMode = words;
    state->markAttributeChanged(DrawAttribute::OtherMode);
}

void RDP::setCombine(std::uint64_t command) {
    // The upper 32 bits of the command become the first word; an unchanged pair leaves the Combine
    // attribute unmarked.
    const CombineWords words{static_cast<std::uint32_t>(command >> 32), static_cast<std::uint32_t>(command)};
    if (words == combineStack.top()) return;
    combineStack.top() = words;
    state->markAttributeChanged(DrawAttribute::Combine);
}

void RDP::setEnvColor(std::uint32_t rgba) {
    envColorStack.top() = colorFromRGBA(rgba);
    state->markAttributeChanged(DrawAttribute::EnvColor);
}

void RDP::setPrimColor(std::uint8_t lodFraction, std::uint8_t minimumLevel, std::uint32_t rgba) {
    PrimColorLevel& level = primColorStack.top();
    level.color = colorFromRGBA(rgba);
    // The LOD fraction is in 1/256 steps and the minimum level in 1/32 steps: 128 gives 0.5, and a
    // minimum level of 16 gives 0.5.
    level.lod = {lodFraction / 256.0f, minimumLevel / 32.0f, 0.0f, 0.0f};
    state->markAttributeChanged(DrawAttribute::PrimColor);
}

void RDP::setBlendColor(std::uint32_t rgba) {
    blendColorStack.top() = colorFromRGBA(rgba);
    state->markAttributeChanged(DrawAttribute::BlendColor);
}

void RDP::setFogColor(std::uint32_t rgba) {
    fogColorStack.top() = colorFromRGBA(rgba);
    state->markAttributeChanged(DrawAttribute::FogColor);
}

void RDP::setFillColor(std::uint32_t value) {
    fillColorStack.top() = value;
    state->markAttributeChanged(DrawAttribute::FillColor);
}

void RDP::setPrimDepth(std::uint16_t z, std::uint16_t dz) {
    // The top bit of z is dropped before scaling, so 0x7FFF and 0xFFFF both give 1.0; dz uses all
    // 16 bits.
    primDepthStack.top() = {(z & 0x7FFF) / 32767.0f, dz / 65535.0f, 0.0f, 0.0f};
    state->markAttributeChanged(DrawAttribute::PrimDepth);
}

void RDP::setConvert(std::uint32_t k0, std::uint32_t k1, std::uint32_t k2, std::uint32_t k3, std::uint32_t k4,
                     std::uint32_t k5) {
    // The six words are kept as given, without conversion, unlike the key and color values.
    convertK = {k0, k1, k2, k3, k4, k5};
    state->markAttributeChanged(DrawAttribute::Convert);
}

void RDP::setKeyR(std::uint8_t center, std::uint8_t scale) {
    // Red goes to the x component of the key center and key scale; setKeyGB fills y and z.
    keyCenter.x = center / 255.0f;
    keyScale.x = scale / 255.0f;
    state->markAttributeChanged(DrawAttribute::Key);
}

void RDP::setKeyGB(std::uint8_t centerG, std::uint8_t scaleG, std::uint8_t centerB, std::uint8_t scaleB) {
    keyCenter.y = centerG / 255.0f;
    keyScale.y = scaleG / 255.0f;
    keyCenter.z = centerB / 255.0f;
    keyScale.z = scaleB / 255.0f;
    state->markAttributeChanged(DrawAttribute::Key);
}

void RDP::storeScissor(std::uint8_t mode, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
                       const RectAdjustment& adjustment) {
    // Signed 32-bit sums that wrap as the console's registers would; formed
    // unsigned so that the wrap is defined.
    const auto add = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
    };
    // With an origin set, the left and right edges also move by that share of the color image
    // width; origins at or above noOrigin add 0.
    const std::int32_t left = applyOrigin(0, adjustment.leftOrigin);
    const std::int32_t right = applyOrigin(0, adjustment.rightOrigin);
    ScissorLevel& level = scissorStack.top();
    // Each edge gets its offset, then its origin, and only then the clamp, so the clamp limits are
    // in the same units as the final edge.
    level.rect = FixedRect(clampEdge(add(add(ulx, adjustment.ulxOffset), left), adjustment.minX, adjustment.maxX),
                           clampEdge(add(uly, adjustment.ulyOffset), adjustment.minY, adjustment.maxY),
                           clampEdge(add(add(lrx, adjustment.lrxOffset), right), adjustment.minX, adjustment.maxX),
                           clampEdge(add(lry, adjustment.lryOffset), adjustment.minY, adjustment.maxY));
    level.mode = mode;
    // The origins are stored with the level, and resetFrame clears them only on the bottom level.
    level.leftOrigin = adjustment.leftOrigin;
    level.rightOrigin = adjustment.rightOrigin;
    state->markAttributeChanged(DrawAttribute::Scissor);
}

void RDP::setScissor(std::uint8_t mode, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry) {
    // Uses the adjustment held in scissorAdjustment, which resetFrame sets back to a default
    // RectAdjustment.
    storeScissor(mode, ulx, uly, lrx, lry, scissorAdjustment);
}

void RDP::setScissorAdjusted(std::uint8_t mode, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
                             const RectAdjustment& adjustment) {
    storeScissor(mode, ulx, uly, lrx, lry, adjustment);
}

void RDP::popCombine() {
    // Marks the attribute only when pop reports that it removed an entry, and each pop handler
    // below follows the same rule.
    if (combineStack.pop()) state->markAttributeChanged(DrawAttribute::Combine);
}

void RDP::popEnvColor() {
    if (envColorStack.pop()) state->markAttributeChanged(DrawAttribute::EnvColor);
}

void RDP::popPrimColor() {
    if (primColorStack.pop()) state->markAttributeChanged(DrawAttribute::PrimColor);
}

void RDP::popBlendColor() {
    if (blendColorStack.pop()) state->markAttributeChanged(DrawAttribute::BlendColor);
}

void RDP::popFogColor() {
    if (fogColorStack.pop()) state->markAttributeChanged(DrawAttribute::FogColor);
}

void RDP::popFillColor() {
    if (fillColorStack.pop()) state->markAttributeChanged(DrawAttribute::FillColor);
}

void RDP::popScissor() {
    if (scissorStack.pop()) state->markAttributeChanged(DrawAttribute::Scissor);
}

void RDP::setExtendedFlag0(bool value) {
    // Bit 0 alone is replaced, and the other flag bits are kept.
    extendedRDPFlags = (extendedRDPFlags & ~1u) | (value ? 1u : 0u);
    state->markAttributeChanged(DrawAttribute::ExtendedRDPFlags);
}

void RDP::setExtendedFlags12(std::uint32_t value) {
    // Only the low two bits of value go into bits 1 and 2: a value of 5 keeps 1 and sets bit 1
    // only.
    extendedRDPFlags = (extendedRDPFlags & ~6u) | ((value & 3u) << 1);
    state->markAttributeChanged(DrawAttribute::ExtendedRDPFlags);
}

void RDP::setExtendedFlag3(bool value) {
    // Bit 3 alone is replaced.
    extendedRDPFlags = (extendedRDPFlags & ~8u) | (value ? 8u : 0u);
    state->markAttributeChanged(DrawAttribute::ExtendedRDPFlags);
}

} // namespace Plix
