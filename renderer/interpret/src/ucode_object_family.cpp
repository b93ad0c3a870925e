// The sprite microcodes, S2DEX (first opcode layout) and S2DEX2 (second):
// object texture loads and backgrounds drawn as RDP loads and texture
// rectangles, and the list-control, mode and image commands of their
// layouts. Object rectangles and sprites are not drawn.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>

#include "app/enhancement_configuration.h"
#include "interpret/extended_commands.h"
#include "interpret/gbi.h"
#include "interpret/gbi_layout_constants.h"
#include "interpret/gbi_commands.h"
#include "interpret/rdp_commands.h"
#include "interpret/state.h"
#include "interpret/ucode_handlers.h"

namespace Plix {

namespace {

// The record buffer holds the console's words in host order: a halfword at
// console offset o lies at o ^ 2.
std::uint16_t recordHalf(const RSP& rsp, std::uint32_t offset) {
    std::uint16_t value = 0;
    std::memcpy(&value, rsp.objRecord.data() + (offset ^ 2), sizeof(value));
    return value;
}

std::uint32_t recordWord(const RSP& rsp, std::uint32_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, rsp.objRecord.data() + offset, sizeof(value));
    return value;
}

constexpr std::uint32_t objectStatusCount = 4;

void loadObjectTexture(State& state, DisplayList*& command) {
    RSP& rsp = state.rsp;
    const std::uint32_t length = (command->word0Bits(0, 8) + 1) & 0xFF;
    // A length byte of 0xFF wraps to nothing to copy, and an empty range has
    // no bytes behind it to copy from.
    const auto bytes = state.memory.range(rsp.fromSegmented(command->w1), length);
    if (bytes && !bytes->empty()) std::memcpy(rsp.objRecord.data(), bytes->data(), bytes->size());

    const std::uint32_t type = recordWord(rsp, 0);
    const std::uint32_t image = recordWord(rsp, 4);
    const std::uint16_t tmem = recordHalf(rsp, 8);
    const std::uint16_t size = recordHalf(rsp, 10);
    const std::uint16_t line = recordHalf(rsp, 12);
    const std::uint16_t statusIndex = recordHalf(rsp, 14);
    const std::uint32_t flag = recordWord(rsp, 16);
    const std::uint32_t mask = recordWord(rsp, 20);

    // The index field reaches 63; only four status words exist.
    const std::uint32_t k = (statusIndex >> 2) & 0x3F;
    if (k >= objectStatusCount) return;
    std::uint32_t& status = rsp.objStatus[k];
    if ((status & mask) == flag) return;
    status = (flag & mask) | (status & ~mask);

    state.rdp.setTextureImage(0, 2, static_cast<std::uint16_t>(size + 1), rsp.fromSegmentedUnaligned(image));
    const std::int32_t typeByte = static_cast<std::int8_t>((type >> 8) & 0xFF);
    const std::uint32_t v = ((type << 8) & 0xFF0000u) |
                            (static_cast<std::uint32_t>(typeByte & static_cast<std::int32_t>(size + 1)) << 7) | tmem;
    state.rdp.setTile(7, static_cast<std::uint8_t>((v >> 21) & 7), static_cast<std::uint8_t>((v >> 19) & 3),
                      static_cast<std::uint16_t>((v >> 9) & 0x1FF), static_cast<std::uint16_t>(v & 0x1FF), 0, 0, 0, 0,
                      0, 0, 0);
    const std::uint16_t lrs = static_cast<std::uint16_t>(((size & 0x3FF) << 2) | (line >> 12));
    switch (type & 0x3F) {
    case 0x30: state.rdp.loadTLUT(7, 0, 0, lrs, 0); break;
    case 0x34: state.rdp.loadTile(7, 0, 0, lrs, static_cast<std::uint16_t>(line & 0xFFF)); break;
    case 0x33: state.rdp.loadBlock(7, 0, 0, lrs, static_cast<std::uint16_t>(line & 0xFFF)); break;
    default: break;
    }
}

struct Background {
    std::uint16_t imageX, imageW;
    std::int16_t frameX;
    std::uint16_t frameW;
    std::uint16_t imageY, imageH;
    std::int16_t frameY;
    std::uint16_t frameH;
    std::uint32_t address;
    std::uint16_t hashExtra;
    std::uint8_t fmt, siz;
    std::uint16_t palette;
    std::uint16_t flip;
    std::uint16_t scaleW, scaleH;
    std::int32_t originY;
};

std::optional<Background> readBackground(const State& state, std::uint32_t address) {
    const std::uint32_t at = state.rsp.fromSegmented(address);
    if (!state.memory.range(at, 36)) return std::nullopt;
    const GuestMemoryView& m = state.memory;
    const auto half = [&](std::uint32_t o) { return m.halfword(at + o).value_or(0); };
    Background b{};
    b.imageX = half(0);
    b.imageW = half(2);
    b.frameX = static_cast<std::int16_t>(half(4));
    b.frameW = half(6);
    b.imageY = half(8);
    b.imageH = half(10);
    b.frameY = static_cast<std::int16_t>(half(12));
    b.frameH = half(14);
    b.address = m.word(at + 16).value_or(0);
    b.hashExtra = half(20);
    // Whole bytes in the record; the texture-image and tile commands the
    // microcode builds from them keep 3 and 2 bits.
    b.fmt = m.byte(at + 22).value_or(0) & 7;
    b.siz = m.byte(at + 23).value_or(0) & 3;
    b.palette = half(24);
    b.flip = half(26);
    b.scaleW = half(28);
    b.scaleH = half(30);
    b.originY = static_cast<std::int32_t>(m.word(at + 32).value_or(0));
    return b;
}

bool fastPathOn(const State& state) {
    const EnhancementConfiguration* config = state.links.enhancementConfiguration;
    return config != nullptr && config->framebufferFastPath;
}

void copyBackground(State& state, DisplayList*& command) {
    const std::optional<Background> read = readBackground(state, command->w1);
    if (!read) return;
    const Background& b = *read;
    RDP& rdp = state.rdp;
    const std::int32_t w = b.imageW, h = b.imageH;
    state.rsp.setTextureImage(b.fmt, b.siz, static_cast<std::uint16_t>(w >> 2), b.address);
    static constexpr std::uint32_t lineShift[4] = {2, 3, 4, 4};
    const std::uint16_t line = static_cast<std::uint16_t>(w >> lineShift[b.siz]);
    const std::uint8_t paletteByte = static_cast<std::uint8_t>(b.palette & 0xFF);
    for (std::uint8_t tile : {std::uint8_t{7}, std::uint8_t{0}}) {
        rdp.setTile(tile, b.fmt, b.siz, line, 0, paletteByte, 0, 0, 0, 0, 0, 0);
    }

    if (fastPathOn(state)) {
        std::uint64_t key = 0;
        const bool replaced = rdp.hashTileRegion(7, 0, 0, w - 4, h - 4, b.siz, b.fmt, b.hashExtra, b.palette, key);
        if (replaced || rdp.isTileFromFramebuffer(7, 0, 0, w - 4, h - 4)) {
            state.beginDrawCallGroup(&rdp.tileHashes[0]);
            rdp.setTileHash(0, key);
            rdp.setTileSize(0, 0, 0, static_cast<std::uint16_t>(w - 4), static_cast<std::uint16_t>(h - 4));
            rdp.loadTile(7, 0, 0, static_cast<std::uint16_t>(w - 4), static_cast<std::uint16_t>(h - 4));
            rdp.texRect(b.frameX, b.frameY, b.frameX + b.frameW - 4, b.frameY + b.frameH - 4, 0, 0, 0, 0x1000, 0x400,
                        false);
            rdp.clearTileHash(0);
            state.endDrawCallGroup();
            return;
        }
    }

    // Strips of whole rows; a strip height under one row would divide by
    // zero or draw nothing.
    const std::int32_t strip = b.fmt == 2 ? b.scaleH / 2 : b.scaleH;
    if (strip >= 4) {
        rdp.setTileSize(0, 0, 0, static_cast<std::uint16_t>(w - 4), static_cast<std::uint16_t>(strip - 4));
        for (std::int32_t i = 0; i < h / strip; i++) {
            const std::int32_t top = strip * i;
            rdp.loadTile(7, 0, static_cast<std::uint16_t>(top), static_cast<std::uint16_t>(w - 4),
                         static_cast<std::uint16_t>(top + strip - 4));
            rdp.texRect(b.frameX, b.frameY + top, b.frameX + b.frameW - 4, b.frameY + top + strip - 4, 0, 0, 0,
                        0x1000, 0x400, false);
        }
    }
    state.endDrawCallGroup();
}

std::int16_t clampS16(std::int64_t value) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, INT16_MIN, INT16_MAX));
}

// What the scaled background draws: the visible screen region in quarter
// pixels and where in the image (1/32 texels) its first row and column lie.
struct ScaledRegion {
    std::int32_t left, right, top, height;
    std::int64_t imageX, imageY;
};

std::optional<ScaledRegion> scaledRegion(const State& state, const Background& b, std::int64_t scaleX,
                                         std::int64_t scaleY) {
    const std::int64_t w = b.imageW, h = b.imageH;
    const std::int64_t ws = ((w << 10) / scaleX - 1) & ~std::int64_t{3};
    const std::int64_t hs = ((h << 10) / scaleY - 1) & ~std::int64_t{3};
    const FixedRect& scissor = state.rdp.scissorStack.top().rect;
    const bool flip = (b.flip & 1) != 0;
    const std::int64_t over = std::max<std::int64_t>(b.frameW - ws, 0);
    const std::int64_t x0 = flip ? b.frameX + over : b.frameX;
    const std::int64_t leftClip = std::max<std::int64_t>(scissor.ulx - x0, 0);
    const std::int64_t rightClip = std::max<std::int64_t>((b.frameW - over) + x0 - scissor.lrx, 0);
    const std::int64_t visibleW = b.frameW - over - leftClip - rightClip;
    const std::int64_t shown = std::min<std::int64_t>(b.frameH, hs);
    const std::int64_t topClip = std::max<std::int64_t>(scissor.uly - b.frameY, 0);
    const std::int64_t visibleH = shown - topClip - std::max<std::int64_t>(b.frameY + shown - scissor.lry, 0);
    if (visibleW <= 0 || visibleH <= 0) return std::nullopt;

    // The image's first column is on the right of a mirrored frame.
    std::int64_t imageX = b.imageX + ((scaleX * (flip ? rightClip : leftClip)) >> 7);
    std::int64_t imageY = b.imageY + ((topClip * scaleY) >> 7);
    const std::int64_t widthUnits = w * 8, heightUnits = h * 8;
    if (widthUnits > 0) {
        imageY += 32 * (imageX / widthUnits);
        imageX %= widthUnits;
    }
    if (heightUnits > 0) imageY %= heightUnits;
    return ScaledRegion{static_cast<std::int32_t>(x0 + leftClip), static_cast<std::int32_t>(x0 + leftClip + visibleW),
                        static_cast<std::int32_t>(b.frameY + topClip), static_cast<std::int32_t>(visibleH), imageX,
                        imageY};
}

// Whether the bilinear filter needs a margin row and column past each load.
std::uint32_t bilinearMargin(const State& state) {
    if ((state.rsp.objRenderMode & 0x8) == 0) return 0;
    if (((state.rsp.otherModeHigh() >> 12) & 3) == 2) return 1;
    const EnhancementConfiguration* config = state.links.enhancementConfiguration;
    return config != nullptr && config->fixBilerpMismatch ? 0 : 1;
}

void scaledBackground(State& state, DisplayList*& command) {
    const std::optional<Background> read = readBackground(state, command->w1);
    if (!read) return;
    const Background& b = *read;
    RDP& rdp = state.rdp;
    const std::int64_t scaleX = b.scaleW == 0 ? 1 : b.scaleW;
    const std::int64_t scaleY = b.scaleH == 0 ? 1 : b.scaleH;
    const std::optional<ScaledRegion> found = scaledRegion(state, b, scaleX, scaleY);
    if (!found) return;
    const ScaledRegion& region = *found;
    const bool flip = (b.flip & 1) != 0;
    const std::uint32_t margin = bilinearMargin(state);
    const std::uint32_t siz = b.siz;
    const std::int64_t imageCols = b.imageW >> 2, imageRows = b.imageH >> 2;
    if (imageCols <= 0 || imageRows <= 0) return;

    // TMEM budget in 64-bit words and the line of one loaded row.
    std::int64_t span = 10240;
    std::uint32_t budget = 480;
    if (siz != 3) {
        span = std::min<std::int64_t>(b.frameW * scaleX / 128 + 32 * margin, b.imageW * std::int64_t{8});
        budget = b.fmt == 2 ? 256 : 512;
    }
    const std::int64_t u = 512 >> siz;
    const std::int64_t line = (span + u - 1) / u + 1;
    // A line wider than the budget allows no row besides the margin: the
    // rows per load would be 0 or wrap to 65535.
    const std::int64_t perLoad = budget / line;
    if (perLoad <= margin) return;
    const std::int64_t rowsPerLoad = perLoad - margin;

    const std::uint8_t paletteByte = static_cast<std::uint8_t>(b.palette & 0xFF);
    state.rsp.setTextureImage(b.fmt, b.siz, static_cast<std::uint16_t>(imageCols), b.address);
    rdp.setTile(7, b.fmt, b.siz, static_cast<std::uint16_t>(line), 0, 0, 0, 0, 0, 0, 0, 0);
    rdp.setTile(0, b.fmt, b.siz, static_cast<std::uint16_t>(line), 0, paletteByte, 1, 1, 15, 15, 0, 0);

    const std::int16_t dsdx = clampS16(flip ? -scaleX : scaleX);
    const std::int16_t dtdy = clampS16(scaleY);
    const std::int64_t visibleSpan = ((region.right - region.left) * scaleX) >> 7;

    if (fastPathOn(state)) {
        std::uint64_t key = 0;
        const std::int32_t lrs = static_cast<std::int32_t>(imageCols * 4 - 4);
        const std::int32_t lrt = static_cast<std::int32_t>(imageRows * 4 - 4);
        const bool replaced = rdp.hashTileRegion(7, 0, 0, lrs, lrt, b.siz, b.fmt, b.hashExtra, b.palette, key);
        if (replaced || rdp.isTileFromFramebuffer(7, 0, 0, lrs, lrt)) {
            state.beginDrawCallGroup(&rdp.tileHashes[0]);
            rdp.setTileHash(0, key);
            rdp.setTileSize(0, 0, 0, static_cast<std::uint16_t>(lrs), static_cast<std::uint16_t>(lrt));
            rdp.loadTile(7, 0, 0, static_cast<std::uint16_t>(lrs), static_cast<std::uint16_t>(lrt));
            rdp.texRect(region.left, region.top & ~3, region.right, region.top + region.height, 0,
                        clampS16(flip ? region.imageX + visibleSpan : region.imageX), clampS16(region.imageY), dsdx,
                        dtdy, false);
            rdp.clearTileHash(0);
            state.endDrawCallGroup();
            return;
        }
    }

    // Columns from the word holding the first visible one, as many as the
    // line holds and the span reaches. When they run past the image's right
    // edge they come in two ranges side by side in each TMEM row: up to the
    // edge, then on from column 0. TMEM takes whole 64-bit words, so the first
    // range then starts a whole number of words before the edge: column 0
    // lands on a word boundary exactly where column W (one image width past
    // it) would lie, and S keeps counting across the seam. An image narrower
    // than those words starts its first range at column 0 instead, and its
    // seam is off by the texels its last word holds past the edge.
    const std::int64_t texelsPerWord = u / 32;
    const std::int64_t visibleCol = std::min<std::int64_t>(region.imageX >> 5, imageCols - 1);
    std::int64_t firstCol = visibleCol / texelsPerWord * texelsPerWord;
    const std::int64_t spanEnd = (region.imageX + span + 31) >> 5; // one past the last column sampled
    const bool wraps = std::min<std::int64_t>(spanEnd, firstCol + line * texelsPerWord) > imageCols;
    if (wraps) {
        const std::int64_t wordsToEdge = (imageCols - visibleCol + texelsPerWord - 1) / texelsPerWord;
        firstCol = std::max<std::int64_t>(imageCols - wordsToEdge * texelsPerWord, 0);
    }
    const std::int64_t lineEnd = firstCol + line * texelsPerWord;
    const std::int64_t lastCol = std::min<std::int64_t>(lineEnd, imageCols) - 1;
    const std::int64_t edgeWords = (lastCol - firstCol) / texelsPerWord + 1;
    // The second range: what the line holds past the first, at most the whole
    // image again.
    const std::int64_t wrapCols =
        wraps ? std::min<std::int64_t>({std::min(spanEnd, lineEnd) - imageCols, (line - edgeWords) * texelsPerWord,
                                        imageCols})
              : 0;
    const std::int64_t loadedCols = wrapCols > 0 ? edgeWords * texelsPerWord + wrapCols : lastCol - firstCol + 1;
    const std::int64_t subWord = region.imageX - firstCol * 32;
    const std::int16_t s = clampS16(flip ? subWord + visibleSpan : subWord);
    rdp.setTileSize(0, 0, 0, static_cast<std::uint16_t>((loadedCols - 1) * 4),
                    static_cast<std::uint16_t>((rowsPerLoad + margin) * 4 - 4));

    // Strip by strip down the visible rows: each loads rowsPerLoad rows (and
    // the margin) from the current source row, wrapping at the image's
    // bottom, and draws the screen rows that map into them.
    const std::int64_t startT = region.imageY; // 1/32 texels from the image top
    const std::int64_t bottom = region.top + region.height;
    std::int64_t rowBase = startT >> 5;
    std::int64_t y = region.top;
    const auto loadRows = [&](std::int64_t row, std::int64_t count, std::int64_t tmemRow) {
        const auto loadColumns = [&](std::int64_t from, std::int64_t to, std::int64_t tmemWord) {
            rdp.setTile(7, b.fmt, b.siz, static_cast<std::uint16_t>(line),
                        static_cast<std::uint16_t>(tmemRow * line + tmemWord), 0, 0, 0, 0, 0, 0, 0);
            rdp.loadTile(7, static_cast<std::uint16_t>(from * 4), static_cast<std::uint16_t>(row * 4),
                         static_cast<std::uint16_t>(to * 4), static_cast<std::uint16_t>((row + count) * 4 - 4));
        };
        loadColumns(firstCol, lastCol, 0);
        if (wrapCols > 0) loadColumns(0, wrapCols - 1, edgeWords);
    };
    while (y < bottom) {
        // The screen row where the strip's last source row ends.
        const std::int64_t endUnits = (rowBase + rowsPerLoad) * 32 - startT;
        const std::int64_t next = std::min<std::int64_t>(region.top + (endUnits * 128 + scaleY - 1) / scaleY, bottom);
        if (next > y) {
            const std::int64_t row = rowBase % imageRows;
            const std::int64_t rows = std::min<std::int64_t>(rowsPerLoad + margin, imageRows);
            const std::int64_t first = std::min<std::int64_t>(rows, imageRows - row);
            loadRows(row, first, 0);
            if (first < rows) loadRows(0, rows - first, first);
            const std::int64_t t = startT + (((y - region.top) * scaleY) >> 7) - rowBase * 32;
            rdp.texRect(region.left, static_cast<std::int32_t>(y), region.right, static_cast<std::int32_t>(next), 0, s,
                        clampS16(t), dsdx, dtdy, false);
        }
        y = std::max(y, next);
        rowBase += rowsPerLoad;
    }
    state.endDrawCallGroup();
}

void objRenderMode(State& state, DisplayList*& command) { state.rsp.setObjRenderMode(command->w1); }

// A texture rectangle is drawn only with its second word in the command
// after it; otherwise the walk goes on with that command as an ordinary one.
template <std::uint8_t Half1> void objTextureRectangle(State& state, DisplayList*& command) {
    const DisplayList* next = command + 1;
    if (state.commandInMemory(next) && next->opcode() == Half1) {
        rdpTextureRectangle(state, command);
    }
}

void s2dexMoveWord(State& state, DisplayList*& command) {
    if (command->word0Bits(0, 8) != 0x08) f3dMoveWord(state, command);
}

void s2dex2MoveWord(State& state, DisplayList*& command) {
    if (command->word0Bits(16, 8) != 0x08) f3dex2MoveWord(state, command);
}

void s2dexTaskStart(State& state) { state.rsp.setObjRenderMode(0); }

void s2dex2Start(State& state) {
    state.rsp.setObjRenderMode(0);
    state.rsp.objRecord.fill(0);
    state.rsp.objStatus.fill(0);
}

constexpr GBICommand s2dexList[] = {
    {0x00, "EXTENDED", extendedCommandOpcodeHandler},
    {0x01, "BG_1CYC", scaledBackground},
    {0x02, "BG_COPY", copyBackground},
    {0x06, "DL", ucodeDisplayList},
    {0xAF, "LOAD_UCODE", ucodeLoadUCode},
    {0xB1, "OBJ_RENDERMODE", objRenderMode},
    {0xB3, "RDPHALF_2", ucodeRDPHalf2},
    {0xB4, "RDPHALF_1", ucodeRDPHalf1},
    {0xB8, "ENDDL", ucodeEndDisplayList},
    {0xB9, "SETOTHERMODE_L", f3dSetOtherModeL},
    {0xBA, "SETOTHERMODE_H", f3dSetOtherModeH},
    {0xBC, "MOVEWORD", s2dexMoveWord},
    {0xC1, "OBJ_LOADTXTR", loadObjectTexture},
    {0xC2, "OBJ_LDTX_SPRITE", loadObjectTexture},
    {0xC3, "OBJ_LDTX_RECT", loadObjectTexture},
    {0xC4, "OBJ_LDTX_RECT_R", loadObjectTexture},
    {0xE4, "TEXRECT", objTextureRectangle<0xB4>},
    {0xFD, "SETTIMG", ucodeSetTextureImage},
    {0xFE, "SETZIMG", ucodeSetDepthImage},
    {0xFF, "SETCIMG", ucodeSetColorImage},
};

constexpr GBICommand s2dex2List[] = {
    {0xE0, "EXTENDED", extendedCommandOpcodeHandler},
    {0x09, "BG_1CYC", scaledBackground},
    {0x0A, "BG_COPY", copyBackground},
    {0x05, "OBJ_LOADTXTR", loadObjectTexture},
    {0x06, "OBJ_LDTX_SPRITE", loadObjectTexture},
    {0x07, "OBJ_LDTX_RECT", loadObjectTexture},
    {0x08, "OBJ_LDTX_RECT_R", loadObjectTexture},
    {0x0B, "OBJ_RENDERMODE", objRenderMode},
    {0xDD, "LOAD_UCODE", ucodeLoadUCode},
    {0xDE, "DL", ucodeDisplayList},
    {0xDF, "ENDDL", ucodeEndDisplayList},
    {0xE1, "RDPHALF_1", ucodeRDPHalf1},
    {0xE2, "SETOTHERMODE_L", f3dex2SetOtherModeL},
    {0xE3, "SETOTHERMODE_H", f3dex2SetOtherModeH},
    {0xE4, "TEXRECT", objTextureRectangle<0xE1>},
    {0xEF, "RDPSETOTHERMODE", f3dex2SetOtherMode},
    {0xF1, "RDPHALF_2", ucodeRDPHalf2},
    {0xDB, "MOVEWORD", s2dex2MoveWord},
    {0xFD, "SETTIMG", ucodeSetTextureImage},
    {0xFE, "SETZIMG", ucodeSetDepthImage},
    {0xFF, "SETCIMG", ucodeSetColorImage},
};

} // namespace

void GBI::setupS2DEX() {
    setConstants(firstLayoutConstants);
    taskStartHook = s2dexTaskStart;
    listLoadHook = nullptr;
    installCommands(*this, s2dexList);
}

void GBI::setupS2DEX2() {
    setConstants(secondLayoutConstants);
    taskStartHook = s2dex2Start;
    listLoadHook = s2dex2Start;
    installCommands(*this, s2dex2List);
}

} // namespace Plix
