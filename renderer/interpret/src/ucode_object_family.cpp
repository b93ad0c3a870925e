// The sprite microcodes, S2DEX (first opcode layout) and S2DEX2 (second):
// object texture loads and backgrounds drawn as RDP loads and texture
// rectangles, and the list-control, mode and image commands of their
// layouts. Object rectangles and sprites are not drawn.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "app/enhancement_configuration.h"
#include "interpret/extended_commands.h"
#include "interpret/gbi.h"
#include "interpret/gbi_commands.h"
#include "interpret/rdp_commands.h"
#include "interpret/state.h"
#include "interpret/ucode_handlers.h"

namespace Plix {

namespace {

constexpr GBIConstantList objectFirstLayoutConstants = {{
    {GBIConstant::MtxModelView, 0x0},
    {GBIConstant::MtxProjection, 0x1},
    {GBIConstant::MtxMul, 0x0},
    {GBIConstant::MtxLoad, 0x2},
    {GBIConstant::MtxNoPush, 0x0},
    {GBIConstant::MtxPush, 0x4},
    {GBIConstant::TextureEnable, 0x2},
    {GBIConstant::ShadingSmooth, 0x200},
    {GBIConstant::CullFront, 0x1000},
    {GBIConstant::CullBack, 0x2000},
    {GBIConstant::CullBoth, 0x3000},
}};

constexpr GBIConstantList objectSecondLayoutConstants = {{
    {GBIConstant::MtxModelView, 0x0},
    {GBIConstant::MtxProjection, 0x4},
    {GBIConstant::MtxMul, 0x0},
    {GBIConstant::MtxLoad, 0x2},
    {GBIConstant::MtxNoPush, 0x0},
    {GBIConstant::MtxPush, 0x1},
    {GBIConstant::TextureEnable, 0x0},
    {GBIConstant::ShadingSmooth, 0x200000},
    {GBIConstant::CullFront, 0x200},
    {GBIConstant::CullBack, 0x400},
    {GBIConstant::CullBoth, 0x600},
}};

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
    if (const auto bytes = state.memory.range(rsp.fromSegmented(command->w1), length)) {
        std::memcpy(rsp.objRecord.data(), bytes->data(), bytes->size());
    }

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
    b.fmt = m.byte(at + 22).value_or(0);
    b.siz = m.byte(at + 23).value_or(0);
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
    const std::uint16_t line = static_cast<std::uint16_t>(w >> lineShift[b.siz & 3]);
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
    {0x01, "BG_1CYC", nullptr},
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
    {0x09, "BG_1CYC", nullptr},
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
    setConstants(objectFirstLayoutConstants);
    taskStartHook = s2dexTaskStart;
    listLoadHook = nullptr;
    installCommands(*this, s2dexList);
}

void GBI::setupS2DEX2() {
    setConstants(objectSecondLayoutConstants);
    taskStartHook = s2dex2Start;
    listLoadHook = s2dex2Start;
    installCommands(*this, s2dex2List);
}

} // namespace Plix
