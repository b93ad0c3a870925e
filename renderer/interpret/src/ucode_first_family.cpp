// The first opcode layout: F3D, its three game variants and F3DEX.

#include <array>
#include <bit>
#include <cstdint>

#include "interpret/extended_commands.h"
#include "interpret/gbi.h"
#include "interpret/gbi_layout_constants.h"
#include "interpret/gbi_commands.h"
#include "interpret/state.h"
#include "interpret/ucode_handlers.h"

namespace Plix {

namespace {

// The microcode starts a task with these lookAt vectors and this fog.
void f3dTaskStart(State& state) {
    // Serves as taskStartHook for every family in this file and also as listLoadHook for F3DEX; it
    // resets lookAt to the Y axis, then the X axis, and sets fog to 256, 0.
    state.rsp.setLookAtVectors(Float3{0.0f, 1.0f, 0.0f}, Float3{1.0f, 0.0f, 0.0f});
    state.rsp.setFog(256, 0);
}

// F3D numbers its vertices in steps of 10, F3DWaveRace in steps of 5.
template <std::uint32_t step>
std::uint32_t entry1(const DisplayList& command, std::uint32_t shift) {
    // Takes the 8-bit field at shift in w1 and divides it by step. For example, byte 30 gives
    // vertex 3 with step 10 and vertex 6 with step 5, and any remainder is dropped.
    return command.word1Bits(shift, 8) / step;
}

constexpr std::uint32_t clipRatioCount = 4;
// MOVEWORD light-color offsets at or above this value are dropped. Below it, each 32-byte block
// selects one light, 0 to 7.
constexpr std::uint32_t lightColorOffsetLimit = 256;

// The clip-ratio slot of a MOVEWORD offset: 4, 12, 20 and 28 address the
// four ratios. Any other offset selects no slot and the command is ignored,
// so nothing is written beside the table.
bool clipRatioSlot(std::uint32_t offset, std::uint32_t& slot) {
    // Offset 12 passes, since 12 % 8 is 4 and 12 / 8 is 1, and gives slot (12 - 4) / 8 = 1. Offset
    // 36 fails because 36 / 8 is 4, and offset 8 fails the remainder test.
    if (offset % 8 != 4 || offset / 8 >= clipRatioCount) {
        return false;
    }
    slot = (offset - 4) / 8;
    return true;
}

} // namespace

// Passes w1 as the matrix address and bits 16 to 23 of w0 as its parameter byte.
void f3dMatrix(State& state, DisplayList*& command) { state.rsp.matrix(command->w1, command->word0Bits(16, 8)); }

void f3dMoveMem(State& state, DisplayList*& command) {
    const std::uint32_t index = command->word0Bits(16, 8);
    // Only even indices from 0x80 to 0x9E give k below 16.
    const std::uint32_t k = std::rotr(index - 0x80u, 1);
    RSP& rsp = state.rsp;
    switch (k) {
    case 0:
        rsp.setViewport(command->w1);
        break;
    case 1:
        rsp.setLookAt(1, command->w1);
        break;
    case 2:
        rsp.setLookAt(0, command->w1);
        break;
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
        // k from 3 to 10 maps to lights 0 to 7, that is, indices 0x86 to 0x94.
        rsp.setLight(k - 3, command->w1);
        break;
    case 15:
        rsp.forceMatrix(command->w1);
        // The other three quarters of the same matrix load follow; the
        // forced matrix already holds them.
        command += 3;
        break;
    default:
        break;
    }
}

void f3dVertex(State& state, DisplayList*& command) {
    // The count is bits 20 to 23 plus one, so 1 to 16. The first slot is bits 16 to 19.
    state.rsp.loadVertices(command->w1, command->word0Bits(20, 4) + 1, command->word0Bits(16, 4));
}

void f3dQuad(State& state, DisplayList*& command) {
    const std::uint32_t a = entry1<10>(*command, 24), b = entry1<10>(*command, 16), c = entry1<10>(*command, 8),
                        d = entry1<10>(*command, 0);
    // The quad splits along its a-c diagonal, into (a, b, c) and (a, c, d).
    state.rsp.drawTriangle(a, b, c);
    state.rsp.drawTriangle(a, c, d);
}

void f3dClearGeometryMode(State& state, DisplayList*& command) { state.rsp.clearGeometryMode(command->w1); }

void f3dSetGeometryMode(State& state, DisplayList*& command) { state.rsp.setGeometryMode(command->w1); }

void f3dSetOtherModeL(State& state, DisplayList*& command) {
    // Passes bits 0 to 7 and 8 to 15 of w0 and the whole of w1. The H variant below reads the same
    // layout.
    state.rsp.setOtherModeL(command->word0Bits(0, 8), command->word0Bits(8, 8), command->w1);
}

void f3dSetOtherModeH(State& state, DisplayList*& command) {
    state.rsp.setOtherModeH(command->word0Bits(0, 8), command->word0Bits(8, 8), command->w1);
}

void f3dTexture(State& state, DisplayList*& command) {
    // Passes bits 8 to 10, 11 to 13 and 0 to 7 of w0, then the upper and lower halves of w1, each
    // narrowed to the type the call takes.
    state.rsp.setTexture(static_cast<std::uint8_t>(command->word0Bits(8, 3)),
                         static_cast<std::uint8_t>(command->word0Bits(11, 3)),
                         static_cast<std::uint8_t>(command->word0Bits(0, 8)),
                         static_cast<std::uint16_t>(command->word1Bits(16, 16)),
                         static_cast<std::uint16_t>(command->word1Bits(0, 16)));
}

void f3dMoveWord(State& state, DisplayList*& command) {
    // The offset occupies bits 8 to 23 of w0 and the selector the low byte; w1 carries the value.
    const std::uint32_t offset = command->word0Bits(8, 16);
    const std::uint32_t value = command->w1;
    RSP& rsp = state.rsp;
    switch (command->word0Bits(0, 8)) {
    case 0x02:
        // For example, value 0x60 gives 3 - 1 = 2. A value below 0x20 gives 0 - 1, which the mask
        // turns into 0xFF.
        rsp.setLightCount(((value >> 5) - 1) & 0xFFu);
        break;
    case 0x04:
        if (std::uint32_t slot = 0; clipRatioSlot(offset, slot)) {
            rsp.setClipRatio(slot, static_cast<std::int16_t>(value));
        }
        break;
    case 0x06:
        // Bits 10 to 13 equal the offset divided by 4, so offset 0x18 selects segment 6.
        rsp.setSegment(command->word0Bits(10, 4), value);
        break;
    case 0x08:
        // The high and low halves of value become two signed 16-bit fog parameters.
        rsp.setFog(static_cast<std::int16_t>(value >> 16), static_cast<std::int16_t>(value));
        break;
    case 0x0A:
        if (offset < lightColorOffsetLimit) {
            // Offsets inside the same 32-byte block select the same light, so 0x20 and 0x24 both
            // address light 1.
            rsp.setLightColor(offset >> 5, value);
        }
        break;
    case 0x0C:
        // The offset splits into vertex offset / 40 and field offset % 40; for example, 85 gives
        // vertex 2, field 5.
        rsp.modifyVertex(offset / 40, offset % 40, value);
        break;
    default:
        break;
    }
}

void f3dPopMatrix(State& state, DisplayList*& command) {
    // A nonzero w1 pops nothing.
    if (command->w1 == 0) {
        state.rsp.popMatrices(1);
    }
}

void f3dTriangle1(State& state, DisplayList*& command) {
    state.rsp.drawTriangle(entry1<10>(*command, 16), entry1<10>(*command, 8), entry1<10>(*command, 0));
}

void f3dTriangle4(State& state, DisplayList*& command) {
    const std::uint32_t w0 = command->w0, w1 = command->w1;
    // An all-zero w1 draws no triangle at all.
    if (w1 == 0) {
        return;
    }
    for (std::uint32_t k = 0; k < 4; k++) {
        // Byte k of w1 gives two indices, low nibble first, and nibble k of w0 gives the third.
        // For example, w1 0x00210000 draws for k = 0, 1 and 2 and then stops, because nothing
        // remains above byte 2.
        const std::uint32_t byte = (w1 >> (8 * k)) & 0xFFu;
        state.rsp.drawTriangle(byte & 0xFu, byte >> 4, (w0 >> (4 * k)) & 0xFu);
        // A zero byte below the highest non-zero one still draws.
        if (k == 3 || (w1 >> (8 * (k + 1))) == 0) {
            break;
        }
    }
}

void f3dpdVertex(State& state, DisplayList*& command) {
    // Uses the same fields as f3dVertex, but loads through loadColorIndexedVertices.
    state.rsp.loadColorIndexedVertices(command->w1, command->word0Bits(20, 4) + 1, command->word0Bits(16, 4));
}

void f3dpdVertexColorBase(State& state, DisplayList*& command) { state.rsp.setVertexColorBase(command->w1); }

void waveRaceVertex(State& state, DisplayList*& command) {
    // The count is bits 9 to 15, up to 127. The start is bits 16 to 23 divided by 5, so 15 gives
    // slot 3.
    state.rsp.loadVertices(command->w1, command->word0Bits(9, 7), command->word0Bits(16, 8) / 5);
}

void waveRaceTriangle2(State& state, DisplayList*& command) {
    // The first triangle comes from the low three bytes of w0 and the second from w1; each index
    // is divided by 5.
    state.rsp.drawTriangle(command->word0Bits(16, 8) / 5, command->word0Bits(8, 8) / 5, command->word0Bits(0, 8) / 5);
    state.rsp.drawTriangle(entry1<5>(*command, 16), entry1<5>(*command, 8), entry1<5>(*command, 0));
}

void waveRaceQuad(State& state, DisplayList*& command) {
    const std::uint32_t a = entry1<5>(*command, 24), b = entry1<5>(*command, 16), c = entry1<5>(*command, 8),
                        d = entry1<5>(*command, 0);
    state.rsp.drawTriangle(a, b, c);
    state.rsp.drawTriangle(a, c, d);
}

void waveRaceTriangle1(State& state, DisplayList*& command) {
    state.rsp.drawTriangle(entry1<5>(*command, 16), entry1<5>(*command, 8), entry1<5>(*command, 0));
}

void f3dexVertex(State& state, DisplayList*& command) {
    // The count is bits 10 to 15 and the start bits 17 to 23, so these 7-bit fields reach slot
    // 127.
    state.rsp.loadVertices(command->w1, command->word0Bits(10, 6), command->word0Bits(17, 7));
}

void f3dexBranchZ(State& state, DisplayList*& command) {
    // Relies on rdpHalf1 having been stored by an RDPHALF_1 command earlier in the list. The
    // vertex field is bits 1 to 11. command is passed by reference, so branchZ can move the walk.
    state.rsp.branchZ(state.rdpHalf1, command->word0Bits(1, 11), command->w1, command);
}

void f3dexTriangle2(State& state, DisplayList*& command) {
    // Each field starts at bit 1, so an index is its byte halved: byte 0x0A gives vertex 5.
    state.rsp.drawTriangle(command->word0Bits(17, 7), command->word0Bits(9, 7), command->word0Bits(1, 7));
    state.rsp.drawTriangle(command->word1Bits(17, 7), command->word1Bits(9, 7), command->word1Bits(1, 7));
}

void f3dexModifyVertex(State& state, DisplayList*& command) {
    // The vertex index is bits 1 to 15 of w0, and the field selector is bits 16 to 23.
    state.rsp.modifyVertex(command->word0Bits(1, 15), command->word0Bits(16, 8), command->w1);
}

void f3dexQuad(State& state, DisplayList*& command) {
    const std::uint32_t a = command->word1Bits(25, 7), b = command->word1Bits(17, 7), c = command->word1Bits(9, 7),
                        d = command->word1Bits(1, 7);
    state.rsp.drawTriangle(a, b, c);
    state.rsp.drawTriangle(a, c, d);
}

void f3dexTriangle1(State& state, DisplayList*& command) {
    state.rsp.drawTriangle(command->word1Bits(17, 7), command->word1Bits(9, 7), command->word1Bits(1, 7));
}

namespace {

// This base table is installed for every family set up in this file. Later tables overwrite
// entries only at their own opcodes, and opcodes in neither table keep whatever the handler array
// already held.
constexpr GBICommand f3dList[] = {
    {0x00, "EXTENDED", extendedCommandOpcodeHandler},
    {0x01, "MTX", f3dMatrix},
    {0x03, "MOVEMEM", f3dMoveMem},
    {0x04, "VTX", f3dVertex},
    {0x06, "DL", ucodeDisplayList},
    {0x09, "NOOP", ucodeNoOp},
    {0xB3, "RDPHALF_2", ucodeRDPHalf2},
    {0xB4, "RDPHALF_1", ucodeRDPHalf1},
    {0xB5, "QUAD", f3dQuad},
    {0xB6, "CLEARGEOMETRYMODE", f3dClearGeometryMode},
    {0xB7, "SETGEOMETRYMODE", f3dSetGeometryMode},
    {0xB8, "ENDDL", ucodeEndDisplayList},
    {0xB9, "SETOTHERMODE_L", f3dSetOtherModeL},
    {0xBA, "SETOTHERMODE_H", f3dSetOtherModeH},
    {0xBB, "TEXTURE", f3dTexture},
    {0xBC, "MOVEWORD", f3dMoveWord},
    {0xBD, "POPMTX", f3dPopMatrix},
    {0xBE, "NOOP", ucodeNoOp},
    {0xBF, "TRI1", f3dTriangle1},
    {0xC0, "NOOP", ucodeNoOp},
    {0xFD, "SETTIMG", ucodeSetTextureImage},
    {0xFE, "SETZIMG", ucodeSetDepthImage},
    {0xFF, "SETCIMG", ucodeSetColorImage},
};

// Adds TRI4 at 0xB1 and puts MOVEWORD at 0xBD, replacing POPMTX there, while 0xBC keeps the base
// MOVEWORD.
constexpr GBICommand f3dGE007List[] = {
    {0xB1, "TRI4", f3dTriangle4},
    {0xBD, "MOVEWORD", f3dMoveWord},
};

constexpr GBICommand f3dPDList[] = {
    {0x04, "VTX", f3dpdVertex},
    {0x07, "VTXCOLORBASE", f3dpdVertexColorBase},
    {0xB1, "TRI4", f3dTriangle4},
};

// The 0xB4 entry writes a null handler, clearing the base RDPHALF_1 there, because RDPHALF_1 and
// RDPHALF_2 sit one opcode lower in this layout.
constexpr GBICommand f3dWaveRaceList[] = {
    {0x04, "VTX", waveRaceVertex},
    {0xB1, "TRI2", waveRaceTriangle2},
    {0xB2, "RDPHALF_2", ucodeRDPHalf2},
    {0xB3, "RDPHALF_1", ucodeRDPHalf1},
    {0xB4, nullptr, nullptr},
    {0xB5, "QUAD", waveRaceQuad},
    {0xBF, "TRI1", waveRaceTriangle1},
};

// Overrides only the vertex and triangle opcodes and adds 0xAF to 0xB2; everything else comes from
// f3dList.
constexpr GBICommand f3dexList[] = {
    {0x04, "VTX", f3dexVertex},
    {0xAF, "LOAD_UCODE", ucodeLoadUCode},
    {0xB0, "BRANCH_Z", f3dexBranchZ},
    {0xB1, "TRI2", f3dexTriangle2},
    {0xB2, "MODIFYVTX", f3dexModifyVertex},
    {0xB5, "QUAD", f3dexQuad},
    {0xBF, "TRI1", f3dexTriangle1},
};

} // namespace

std::span<const GBICommand> f3dCommands() { return f3dList; }
std::span<const GBICommand> f3dGE007Commands() { return f3dGE007List; }
std::span<const GBICommand> f3dPDCommands() { return f3dPDList; }
std::span<const GBICommand> f3dWaveRaceCommands() { return f3dWaveRaceList; }
std::span<const GBICommand> f3dexCommands() { return f3dexList; }

// Every setup in this file starts here. It resets the layout constants and both hooks, then lays
// down the base handlers.
void GBI::setupF3D() {
    setConstants(firstLayoutConstants);
    taskStartHook = f3dTaskStart;
    listLoadHook = nullptr;
    installCommands(*this, f3dCommands());
}

void GBI::setupF3DGE007() {
    // setupF3D must run first, so that the variant's entries overwrite the base ones at shared
    // opcodes.
    setupF3D();
    installCommands(*this, f3dGE007Commands());
}

void GBI::setupF3DPD() {
    setupF3D();
    installCommands(*this, f3dPDCommands());
}

void GBI::setupF3DWaveRace() {
    setupF3D();
    installCommands(*this, f3dWaveRaceCommands());
}

void GBI::setupF3DEX() {
    setupF3D();
    installCommands(*this, f3dexCommands());
    // Set after setupF3D, which clears listLoadHook; in the other order the hook would be left
    // null.
    listLoadHook = f3dTaskStart;
}

} // namespace Plix
