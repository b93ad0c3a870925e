// The second opcode layout: F3DEX2, F3DZEX2 and L3DEX2.

#include <cstdint>

#include "interpret/extended_commands.h"
#include "interpret/gbi.h"
#include "interpret/gbi_layout_constants.h"
#include "interpret/gbi_commands.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"
#include "interpret/ucode_handlers.h"

namespace Plix {

namespace {

// Installed by setupF3DEX2 as both the task-start and the list-load hook, so setClipRatios(2) runs
// again at each list load.
void f3dex2TaskStart(State& state) { state.rsp.setClipRatios(2); }

// Bounds the clip-ratio slot computed from a MOVEWORD offset.
constexpr std::uint32_t clipRatioCount = 4;
// MOVEWORD light-colour offsets at or past this are ignored; offset 255 gives light 255 / 24 = 10
// at most.
constexpr std::uint32_t lightColorOffsetLimit = 256;

// This layout gives the other-mode field as its top bit counted from bit 31
// and its length minus one.
struct OtherModeField {
    // Field width in bits: the stored byte plus one.
    std::uint32_t length;
    // Bit position of the field's lowest bit.
    std::uint32_t shift;
};

// Example: length byte a = 1 and top byte b = 12 give length 2 and shift 31 - 1 - 12 = 18, bits 19
// and 18. When a + b passes 31 the shift clamps to 0 instead of going negative.
OtherModeField otherModeField(const DisplayList& command) {
    const std::int32_t a = static_cast<std::int32_t>(command.word0Bits(0, 8));
    const std::int32_t b = static_cast<std::int32_t>(command.word0Bits(8, 8));
    const std::int32_t shift = 31 - a - b;
    return {static_cast<std::uint32_t>(a + 1), shift < 0 ? 0u : static_cast<std::uint32_t>(shift)};
}

} // namespace

// Example: count 4 and end index 10 load four vertices starting at index 6.
void f3dex2Vertex(State& state, DisplayList*& command) {
    const std::uint32_t count = command->word0Bits(12, 8);
    const std::uint32_t end = command->word0Bits(1, 7);
    // A count beyond the end index wraps to a first index the RSP refuses.
    state.rsp.loadVertices(command->w1, count, end - count);
}

void f3dex2Triangle1(State& state, DisplayList*& command) {
    // Each vertex index is bits 1–7 of its byte, the byte halved.
    state.rsp.drawTriangle(command->word0Bits(17, 7), command->word0Bits(9, 7), command->word0Bits(1, 7));
}

void f3dex2MatrixRebuild(State& state, DisplayList*& command) {
    const GBI* gbi = state.interpreter != nullptr ? state.interpreter->currentGBI : nullptr;
    // Rebuilds only for low byte 1 and a current GBI with flag h set; without an interpreter
    // nothing happens.
    if (command->word0Bits(0, 8) == 1 && gbi != nullptr && gbi->flags.h != 0) {
        state.rsp.computeModelViewProjection();
    }
}

void f3dex2Texture(State& state, DisplayList*& command) {
    // The two 3-bit fields and bits 1–7 come from word 0; the two halves of w1 go as the last two
    // arguments, high half first.
    state.rsp.setTexture(static_cast<std::uint8_t>(command->word0Bits(8, 3)),
                         static_cast<std::uint8_t>(command->word0Bits(11, 3)),
                         static_cast<std::uint8_t>(command->word0Bits(1, 7)),
                         static_cast<std::uint16_t>(command->word1Bits(16, 16)),
                         static_cast<std::uint16_t>(command->word1Bits(0, 16)));
}

// The count is w1 / 64: 128 pops 2, and values under 64 pop 0.
void f3dex2PopMatrix(State& state, DisplayList*& command) { state.rsp.popMatrices(command->w1 >> 6); }

void f3dex2GeometryMode(State& state, DisplayList*& command) {
    state.rsp.modifyGeometryMode(command->word0Bits(0, 24), command->w1);
}

void f3dex2Matrix(State& state, DisplayList*& command) {
    // The layout stores the push flag inverted; the RSP's push mask is the
    // selected table's push constant.
    state.rsp.matrix(command->w1, command->word0Bits(0, 8) ^ state.rsp.pushMask);
}

void f3dex2MoveWord(State& state, DisplayList*& command) {
    // The low 16 bits of word 0 are the offset; bits 16–23 select the case below.
    const std::uint32_t offset = command->word0Bits(0, 16);
    const std::uint32_t value = command->w1;
    RSP& rsp = state.rsp;
    switch (command->word0Bits(16, 8)) {
    case 0x00:
        rsp.insertMatrix(static_cast<std::uint16_t>(offset), value);
        break;
    case 0x02:
        // Example: 48 sets 2 lights; values are not range-checked here.
        rsp.setLightCount(value / 24);
        break;
    case 0x04:
        // Offsets 4, 12, 20 and 28 address the four ratios; any other
        // selects no slot and is ignored.
        if (offset % 8 == 4 && offset / 8 < clipRatioCount) {
            // Example: offset 12 sets ratio (12 - 4) / 8 = 1.
            rsp.setClipRatio((offset - 4) / 8, static_cast<std::int16_t>(value));
        }
        break;
    case 0x06:
        // The segment number is bits 2–5 of the offset, the offset divided by 4 and kept to 0–15.
        rsp.setSegment(command->word0Bits(2, 4), value);
        break;
    case 0x08:
        // Both halves are read as signed: the high one as the first argument, the low one as the
        // second.
        rsp.setFog(static_cast<std::int16_t>(value >> 16), static_cast<std::int16_t>(value));
        break;
    case 0x0A:
        if (offset < lightColorOffsetLimit) {
            rsp.setLightColor(offset / 24, value);
        }
        break;
    case 0x0C:
        // Zero passes true; any other value passes false.
        rsp.setModelViewChanged(value == 0);
        break;
    default:
        break;
    }
}

void f3dex2MoveMem(State& state, DisplayList*& command) {
    RSP& rsp = state.rsp;
    switch (command->word0Bits(0, 8)) {
    case 0x08:
        rsp.setViewport(command->w1);
        break;
    case 0x0E:
        rsp.forceMatrix(command->w1);
        break;
    case 0x0A: {
        // The offset field times 8, kept to a byte: field 3 gives 24 and look-at 1; field 6 gives
        // 48 and light 0; field 32 wraps to 0.
        const std::uint32_t o = (command->word0Bits(8, 8) * 8) & 0xFFu;
        const std::uint32_t n = o / 24;
        if (o < 48) {
            rsp.setLookAt(n == 1 ? 1 : 0, command->w1);
        } else {
            // o is at most 255, so n - 2 runs from 0 to 8.
            rsp.setLight(n - 2, command->w1);
        }
        break;
    }
    default:
        break;
    }
}

void f3dex2SetOtherModeL(State& state, DisplayList*& command) {
    const OtherModeField field = otherModeField(*command);
    state.rsp.setOtherModeL(field.length, field.shift, command->w1);
}

void f3dex2SetOtherModeH(State& state, DisplayList*& command) {
    const OtherModeField field = otherModeField(*command);
    state.rsp.setOtherModeH(field.length, field.shift, command->w1);
}

void f3dex2SetOtherMode(State& state, DisplayList*& command) {
    // Takes the 24-bit word-0 value and all of w1 without decoding a field.
    state.rsp.setOtherMode(command->word0Bits(0, 24), command->w1);
}

void f3dzex2BranchW(State& state, DisplayList*& command) {
    // Reads state.rdpHalf1, so an RDPHALF_1 must come before it; command goes by reference so
    // branchW can move the walk.
    state.rsp.branchW(state.rdpHalf1, command->word0Bits(1, 7), command->w1, command);
}

namespace {

// QUAD shares the TRI2 handler, and 0x03, 0x08 and 0xD6 do nothing.
constexpr GBICommand f3dex2List[] = {
    {0x01, "VTX", f3dex2Vertex},
    {0x02, "MODIFYVTX", f3dexModifyVertex},
    {0x03, "NOOP", ucodeNoOp},
    {0x04, "BRANCH_Z", f3dexBranchZ},
    {0x05, "TRI1", f3dex2Triangle1},
    {0x06, "TRI2", f3dexTriangle2},
    {0x07, "QUAD", f3dexTriangle2},
    {0x08, "NOOP", ucodeNoOp},
    {0xD5, "SPECIAL_1", f3dex2MatrixRebuild},
    {0xD6, "NOOP", ucodeNoOp},
    {0xD7, "TEXTURE", f3dex2Texture},
    {0xD8, "POPMTX", f3dex2PopMatrix},
    {0xD9, "GEOMETRYMODE", f3dex2GeometryMode},
    {0xDA, "MTX", f3dex2Matrix},
    {0xDB, "MOVEWORD", f3dex2MoveWord},
    {0xDC, "MOVEMEM", f3dex2MoveMem},
    {0xDD, "LOAD_UCODE", ucodeLoadUCode},
    {0xDE, "DL", ucodeDisplayList},
    {0xDF, "ENDDL", ucodeEndDisplayList},
    {0xE0, "EXTENDED", extendedCommandOpcodeHandler},
    {0xE1, "RDPHALF_1", ucodeRDPHalf1},
    {0xE2, "SETOTHERMODE_L", f3dex2SetOtherModeL},
    {0xE3, "SETOTHERMODE_H", f3dex2SetOtherModeH},
    {0xEF, "RDPSETOTHERMODE", f3dex2SetOtherMode},
    {0xF1, "RDPHALF_2", ucodeRDPHalf2},
    {0xFD, "SETTIMG", ucodeSetTextureImage},
    {0xFE, "SETZIMG", ucodeSetDepthImage},
    {0xFF, "SETCIMG", ucodeSetColorImage},
};

// Installed after the base table, so 0x04 becomes BRANCH_W rather than BRANCH_Z.
constexpr GBICommand f3dzex2List[] = {
    {0x04, "BRANCH_W", f3dzex2BranchW},
};

constexpr GBICommand l3dex2List[] = {
    {0x08, "NOOP", ucodeNoOp},
};

} // namespace

std::span<const GBICommand> f3dex2Commands() { return f3dex2List; }
std::span<const GBICommand> f3dzex2Commands() { return f3dzex2List; }
std::span<const GBICommand> l3dex2Commands() { return l3dex2List; }

void GBI::setupF3DEX2() {
    // Uses the same layout constants as setupS2DEX2.
    setConstants(secondLayoutConstants);
    taskStartHook = f3dex2TaskStart;
    listLoadHook = f3dex2TaskStart;
    installCommands(*this, f3dex2Commands());
}

void GBI::setupF3DZEX2() {
    // The base table goes in first, then the variant's entries on top.
    setupF3DEX2();
    installCommands(*this, f3dzex2Commands());
}

void GBI::setupL3DEX2() {
    setupF3DEX2();
    installCommands(*this, l3dex2Commands());
}

} // namespace Plix
