/*
 * Handles an extended command set that is reached through one opcode carrying a fixed signature.
 * That opcode answers a probe by writing 1 into guest memory, stores or clears an extended opcode
 * in the State, or calls or jumps to another list. The dispatcher uses the low 24 bits of a
 * command's first word as an index into a 52-entry handler table. setupExtendedCommands copies
 * that table into a process-wide one before use. The handlers decode fields and forward them to
 * the RSP, the RDP or the State, and several of them also consume one or two following commands.
 */
#include "interpret/extended_commands.h"

#include <cstdint>

#include "interpret/gbi.h"
#include "interpret/interpreter.h"
#include "interpret/rect_adjustment.h"
#include "interpret/state.h"
#include "interpret/transform_group.h"

namespace Plix {

namespace {

// Compared with the low 24 bits of the opcode command's first word; a command whose bits differ
// does nothing.
constexpr std::uint32_t signature = 0x504C78;

// The commands after the first that a multi-command entry reads. When one of
// them leaves guest memory the entry is not run and the pointer stays, so
// the walk meets the outside command itself and ends there.
template <std::uint32_t Count>
bool takeFollowing(State& state, DisplayList*& command, const DisplayList* (&out)[Count]) {
    // Every following command is checked before the pointer moves. On failure, command still
    // points at the first command, and out may be partly filled but is not used. On success,
    // command advances by Count and rests on the last command taken, so the walk's own step moves
    // past it. For example, texRect with Count 2 ends on its third command.
    for (std::uint32_t i = 0; i < Count; i++) {
        const DisplayList* next = command + 1 + i;
        if (!state.commandInMemory(next)) {
            return false;
        }
        out[i] = next;
    }
    command += Count;
    return true;
}

// Sign-extend each 16-bit half, so 0xFFFF0010 yields -1 from high16 and 16 from low16.
std::int32_t high16(std::uint32_t word) { return static_cast<std::int16_t>(word >> 16); }
std::int32_t low16(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFF); }

struct Rect {
    std::int32_t ulx, uly, lrx, lry;
};

// Upper-left x and y are w0's high and low halves, and lower-right x and y are w1's, all signed
// 16-bit.
Rect rectOf(const DisplayList& words) { return {high16(words.w0), low16(words.w0), high16(words.w1), low16(words.w1)}; }

// Only the two origins are set; offsets and clamps keep RectAdjustment's defaults. Callers pass
// 12-bit fields, so the 16-bit cast keeps them whole.
RectAdjustment originsOnly(std::uint32_t left, std::uint32_t right) {
    RectAdjustment adjustment;
    adjustment.leftOrigin = static_cast<std::uint16_t>(left);
    adjustment.rightOrigin = static_cast<std::uint16_t>(right);
    return adjustment;
}

// The four offsets come signed from the following command, packed as a rectangle.
RectAdjustment withOffsets(std::uint32_t left, std::uint32_t right, const DisplayList& offsets) {
    RectAdjustment adjustment = originsOnly(left, right);
    const Rect rect = rectOf(offsets);
    adjustment.ulxOffset = rect.ulx;
    adjustment.ulyOffset = rect.uly;
    adjustment.lrxOffset = rect.lrx;
    adjustment.lryOffset = rect.lry;
    return adjustment;
}

// Entries 0 and 1 take no action and leave the pointer where it is.
void nothing(State&, DisplayList*&) {}

// The first command's w1 holds the tile in bits 0 to 2, a flag in bit 7, and 12-bit origins at
// bits 3 and 15. The second command gives the rectangle. The third packs four signed 16-bit
// values: w0 high, w0 low, w1 high, w1 low.
void texRect(State& state, DisplayList*& command) {
    const DisplayList& c1 = *command;
    const DisplayList* following[2];
    if (!takeFollowing(state, command, following)) return;
    const Rect rect = rectOf(*following[0]);
    const DisplayList& c3 = *following[1];
    state.rdp.texRectAdjusted(rect.ulx, rect.uly, rect.lrx, rect.lry, static_cast<std::uint8_t>(c1.word1Bits(0, 3)),
                              static_cast<std::int16_t>(high16(c3.w0)), static_cast<std::int16_t>(low16(c3.w0)),
                              static_cast<std::int16_t>(high16(c3.w1)), static_cast<std::int16_t>(low16(c3.w1)),
                              c1.word1Bits(7, 1) != 0, originsOnly(c1.word1Bits(3, 12), c1.word1Bits(15, 12)));
}

void fillRect(State& state, DisplayList*& command) {
    const DisplayList& c1 = *command;
    const DisplayList* following[1];
    if (!takeFollowing(state, command, following)) return;
    const Rect rect = rectOf(*following[0]);
    // An inverted rectangle is dropped after the pointer has already moved past its second
    // command. Nothing is drawn, and the walk carries on with the command after it.
    if (rect.lrx < rect.ulx || rect.lry < rect.uly) return;
    state.rdp.fillRectAdjusted(rect.ulx, rect.uly, rect.lrx, rect.lry,
                               originsOnly(c1.word1Bits(0, 12), c1.word1Bits(12, 12)));
}

void setViewport(State& state, DisplayList*& command) {
    const DisplayList& c1 = *command;
    const DisplayList* following[1];
    if (!takeFollowing(state, command, following)) return;
    // The second command's w1 is the viewport's address, and the first command's low 12 bits give
    // the origin. The last two arguments are zero.
    state.rsp.setViewportWithOrigin(following[0]->w1, static_cast<std::uint16_t>(c1.word1Bits(0, 12)), 0, 0);
}

void setScissor(State& state, DisplayList*& command) {
    const DisplayList& c1 = *command;
    const DisplayList* following[1];
    if (!takeFollowing(state, command, following)) return;
    const Rect rect = rectOf(*following[0]);
    // The scissor mode is 2 bits at bit 0, followed by two 12-bit origins at bits 2 and 14.
    state.rdp.setScissorAdjusted(static_cast<std::uint8_t>(c1.word1Bits(0, 2)), rect.ulx, rect.uly, rect.lrx, rect.lry,
                                 originsOnly(c1.word1Bits(2, 12), c1.word1Bits(14, 12)));
}

void setRectAlign(State& state, DisplayList*& command) {
    const DisplayList& c1 = *command;
    const DisplayList* following[1];
    if (!takeFollowing(state, command, following)) return;
    // The origins sit at bits 0 and 12 of the first command; the signed offsets come from the
    // second command.
    state.rdp.setRectAdjustment(withOffsets(c1.word1Bits(0, 12), c1.word1Bits(12, 12), *following[0]));
}

void setViewportAlign(State& state, DisplayList*& command) {
    const DisplayList& c1 = *command;
    const DisplayList* following[1];
    if (!takeFollowing(state, command, following)) return;
    // The origin is 12 bits of the first command. The second command's w0 halves give two signed
    // offsets.
    state.rsp.setViewportOrigin(static_cast<std::uint16_t>(c1.word1Bits(0, 12)),
                                static_cast<std::int16_t>(high16(following[0]->w0)),
                                static_cast<std::int16_t>(low16(following[0]->w0)));
}

void setScissorAlign(State& state, DisplayList*& command) {
    const DisplayList& c1 = *command;
    const DisplayList* following[2];
    if (!takeFollowing(state, command, following)) return;
    RectAdjustment adjustment = withOffsets(c1.word1Bits(0, 12), c1.word1Bits(12, 12), *following[0]);
    const DisplayList& clamps = *following[1];
    // The clamps are read unsigned from the third command, unlike the signed offsets: minimum x
    // and y from w0's halves, maximum x and y from w1's.
    adjustment.minX = static_cast<std::int32_t>(clamps.word0Bits(16, 16));
    adjustment.minY = static_cast<std::int32_t>(clamps.word0Bits(0, 16));
    adjustment.maxX = static_cast<std::int32_t>(clamps.word1Bits(16, 16));
    adjustment.maxY = static_cast<std::int32_t>(clamps.word1Bits(0, 16));
    state.rdp.setScissorAdjustment(adjustment);
}

void setRefreshRate(State& state, DisplayList*& command) {
    // Only the low 16 bits of w1 are passed on.
    state.setRefreshRate(static_cast<std::uint16_t>(command->word1Bits(0, 16)));
}

// The low 8 bits of w1 are passed; the end marker carries no argument.
void vertexSpanBegin(State& state, DisplayList*& command) { state.rsp.markVertexBegin(command->word1Bits(0, 8)); }
void vertexSpanEnd(State& state, DisplayList*&) { state.rsp.markVertexEnd(); }

// C2.w0 of the two transform-group commands: the push and stack bits, then
// the group's bytes.
void transformGroup(State& state, DisplayList*& command, bool edit) {
    // The id is the first command's whole w1. It must be read before takeFollowing moves the
    // pointer onto the second command.
    const std::uint32_t id = command->w1;
    const DisplayList* following[1];
    if (!takeFollowing(state, command, following)) return;
    const DisplayList& c2 = *following[0];
    const auto field = [&](std::uint32_t shift, std::uint32_t bits) {
        return static_cast<std::uint8_t>(c2.word0Bits(shift, bits));
    };
    TransformGroup group;
    group.id = id;
    // Each field is two bits except decompose (bit 2) and edit (bit 19). For example, position is
    // bits 3 and 4, so a w0 of 0x18 gives position 3.
    group.decompose = field(2, 1);
    group.position = field(3, 2);
    group.rotation = field(5, 2);
    group.scale = field(7, 2);
    group.skew = field(9, 2);
    group.perspective = field(11, 2);
    group.vertex = field(13, 2);
    group.tile = field(15, 2);
    group.order = field(17, 2);
    group.edit = field(19, 1);
    group.aspect = field(20, 2);
    group.texcoord = field(22, 2);
    group.lookAt = field(24, 2);
    // Bits 0 and 1 of the second command's w0 go in as the two flags. edit is true only when the
    // entry is number 19.
    state.rsp.setTransformGroup(group, c2.word0Bits(0, 1) != 0, c2.word0Bits(1, 1) != 0, edit);
}

void setTransformGroup(State& state, DisplayList*& command) { transformGroup(state, command, false); }
void editTransformGroup(State& state, DisplayList*& command) { transformGroup(state, command, true); }

// Nothing in the command names a stack; the modelview groups are the ones a
// game nests.
void popTransformGroups(State& state, DisplayList*& command) {
    state.rsp.popTransformGroups(command->word1Bits(0, 8), false);
}

void setExtendedFlag0(State& state, DisplayList*& command) { state.rdp.setExtendedFlag0(command->word1Bits(0, 1)); }
void setExtendedFlags12(State& state, DisplayList*& command) {
    state.rdp.setExtendedFlags12(command->word1Bits(0, 2));
}
void setExtendedFlag3(State& state, DisplayList*& command) { state.rdp.setExtendedFlag3(command->word1Bits(0, 1)); }
void setAlwaysBranch(State& state, DisplayList*& command) { state.rsp.setAlwaysBranch(command->word1Bits(0, 1)); }
void setRenderToRAM(State& state, DisplayList*& command) {
    state.setRenderToRAM(static_cast<std::uint8_t>(command->word1Bits(0, 1)));
}

void velocityVertices(State& state, DisplayList*& command) {
    // The count (bits 8 to 15) and the first index (bits 0 to 7) are read before the pointer
    // moves. The vertices' address is the second command's w1.
    const std::uint32_t count = command->word1Bits(8, 8);
    const std::uint32_t first = command->word1Bits(0, 8);
    const DisplayList* following[1];
    if (!takeFollowing(state, command, following)) return;
    state.rsp.loadVelocityVertices(following[0]->w1, count, first);
}

void pushViewport(State& state, DisplayList*&) { state.rsp.pushViewport(); }
void popViewport(State& state, DisplayList*&) { state.rsp.popViewport(); }
void pushScissor(State& state, DisplayList*&) { state.rdp.pushScissor(); }
void popScissor(State& state, DisplayList*&) { state.rdp.popScissor(); }
void pushOtherMode(State& state, DisplayList*&) { state.rsp.pushOtherMode(); }
void popOtherMode(State& state, DisplayList*&) { state.rsp.popOtherMode(); }
void pushCombine(State& state, DisplayList*&) { state.rdp.pushCombine(); }
void popCombine(State& state, DisplayList*&) { state.rdp.popCombine(); }
void pushProjection(State& state, DisplayList*&) { state.rsp.pushProjectionMatrix(); }
void popProjection(State& state, DisplayList*&) { state.rsp.popProjectionMatrix(); }
void pushEnvColor(State& state, DisplayList*&) { state.rdp.pushEnvColor(); }
void popEnvColor(State& state, DisplayList*&) { state.rdp.popEnvColor(); }
void pushBlendColor(State& state, DisplayList*&) { state.rdp.pushBlendColor(); }
void popBlendColor(State& state, DisplayList*&) { state.rdp.popBlendColor(); }
void pushFogColor(State& state, DisplayList*&) { state.rdp.pushFogColor(); }
void popFogColor(State& state, DisplayList*&) { state.rdp.popFogColor(); }
void pushFillColor(State& state, DisplayList*&) { state.rdp.pushFillColor(); }
void popFillColor(State& state, DisplayList*&) { state.rdp.popFillColor(); }
void pushPrimColor(State& state, DisplayList*&) { state.rdp.pushPrimColor(); }
void popPrimColor(State& state, DisplayList*&) { state.rdp.popPrimColor(); }
void pushGeometryMode(State& state, DisplayList*&) { state.rsp.pushGeometryMode(); }
void popGeometryMode(State& state, DisplayList*&) { state.rsp.popGeometryMode(); }

void setExtendedFloat(State& state, DisplayList*& command) {
    // The low 16 bits are fixed-point with 10 fractional bits: 2048 gives 2.0, and 0xFFFF gives
    // about 63.999.
    state.setExtendedFloat(static_cast<float>(command->word1Bits(0, 16)) / 1024.0f);
}
void setDirectAddressing(State& state, DisplayList*& command) {
    state.setDirectAddressing(static_cast<std::uint8_t>(command->word1Bits(0, 1)));
}
void setProjectionCorrection(State& state, DisplayList*& command) { state.rsp.setProjectionCorrection(command->w1); }
void setViewCorrection(State& state, DisplayList*& command) { state.rsp.setViewCorrection(command->w1); }
// The command says whether to clip at the near plane; the RSP keeps the
// opposite flag.
void setNearClipping(State& state, DisplayList*& command) {
    state.rsp.setNoN(command->word1Bits(0, 1) == 0 ? 1 : 0);
}

// Written with the layout's own push bit, which the second layout inverts.
void matrixFloat(State& state, DisplayList*& command) {
    std::uint32_t params = command->word1Bits(0, 8);
    // Without an interpreter or a current GBI, the parameter byte is passed unchanged.
    const GBI* gbi = state.interpreter != nullptr ? state.interpreter->currentGBI : nullptr;
    if (gbi != nullptr) params ^= gbi->constant(GBIConstant::MtxPush);
    const DisplayList* following[1];
    if (!takeFollowing(state, command, following)) return;
    state.rsp.matrixFloat(following[0]->w1, params);
}

void vertexOverride(State& state, DisplayList*& command) {
    const bool enabled = command->word1Bits(0, 1) != 0;
    // enabled is bit 0 and the slot is bits 1 to 4, so the slot ranges from 0 to 15. Both words of
    // the second command are passed through as they are.
    const std::uint32_t slot = command->word1Bits(1, 4);
    const DisplayList* following[1];
    if (!takeFollowing(state, command, following)) return;
    state.rsp.setVertexOverride(enabled, slot, following[0]->w0, following[0]->w1);
}

void setExtendedScale(State& state, DisplayList*& command) {
    // Both halves of w1 are passed as signed 16-bit values.
    state.setExtendedScale(static_cast<std::int16_t>(high16(command->w1)),
                           static_cast<std::int16_t>(low16(command->w1)));
}
void setRectUpscaleMode(State& state, DisplayList*& command) {
    // A 2-bit mode, so only values 0 to 3 reach the RDP.
    state.rdp.setRectUpscaleMode(static_cast<std::uint8_t>(command->word1Bits(0, 2)));
}

// A handler's position here is its command number, so moving an entry changes which command
// reaches it.
constexpr ExtendedCommandTable extendedCommands = {
    nothing,                 // 0
    nothing,                 // 1
    texRect,                 // 2
    fillRect,                // 3
    setViewport,             // 4
    setScissor,              // 5
    setRectAlign,            // 6
    setViewportAlign,        // 7
    setScissorAlign,         // 8
    setRefreshRate,          // 9
    vertexSpanBegin,         // 10
    vertexSpanEnd,           // 11
    setTransformGroup,       // 12
    popTransformGroups,      // 13
    setExtendedFlag0,        // 14
    setExtendedFlags12,      // 15
    setExtendedFlag3,        // 16
    setAlwaysBranch,         // 17
    setRenderToRAM,          // 18
    editTransformGroup,      // 19
    velocityVertices,        // 20
    pushViewport,            // 21
    popViewport,             // 22
    pushScissor,             // 23
    popScissor,              // 24
    pushOtherMode,           // 25
    popOtherMode,            // 26
    pushCombine,             // 27
    popCombine,              // 28
    pushProjection,          // 29
    popProjection,           // 30
    pushEnvColor,            // 31
    popEnvColor,             // 32
    pushBlendColor,          // 33
    popBlendColor,           // 34
    pushFogColor,            // 35
    popFogColor,             // 36
    pushFillColor,           // 37
    popFillColor,            // 38
    pushPrimColor,           // 39
    popPrimColor,            // 40
    pushGeometryMode,        // 41
    popGeometryMode,         // 42
    setExtendedFloat,        // 43
    setDirectAddressing,     // 44
    setProjectionCorrection, // 45
    setViewCorrection,       // 46
    setNearClipping,         // 47
    matrixFloat,             // 48
    vertexOverride,          // 49
    setExtendedScale,        // 50
    setRectUpscaleMode,      // 51
};

// The walk steps one command past a branch's target; formed as an integer,
// since a target at the start of RDRAM lies one command before the base.
DisplayList* commandBefore(State& state, std::uint32_t address) {
    // The address is resolved from segmented form by the RSP, then turned into a host pointer into
    // RDRAM.
    const std::uintptr_t target = reinterpret_cast<std::uintptr_t>(state.fromRDRAM(state.rsp.fromSegmented(address)));
    return reinterpret_cast<DisplayList*>(target - sizeof(DisplayList));
}

} // namespace

// A function-local static, so the table exists from first use and lives for the whole process. It
// is value-initialised until setup copies handlers into it.
ExtendedCommandTable& extendedCommandTable() {
    static ExtendedCommandTable table{};
    return table;
}

// Must run before any extended command is dispatched; until then the dispatcher finds no handlers
// and does nothing.
void setupExtendedCommands() { extendedCommandTable() = extendedCommands; }

void extendedCommandDispatcher(State& state, DisplayList*& command) {
    const std::uint32_t index = command->word0Bits(0, 24);
    // Indices of extendedCommandCount and above are ignored, as are null entries, and the pointer
    // stays where it is.
    if (index >= extendedCommandCount) {
        return;
    }
    DisplayListHandler handler = extendedCommandTable()[index];
    if (handler != nullptr) {
        handler(state, command);
    }
}

void extendedCommandOpcodeHandler(State& state, DisplayList*& command) {
    if (command->word0Bits(0, 24) != signature) {
        return;
    }
    // The top four bits of w1 select the action and the low 28 bits are its argument. The argument
    // is a segmented address for actions 0, 3 and 4, and an opcode in its low byte for action 1.
    const std::uint32_t argument = command->word1Bits(0, 28);
    switch (command->word1Bits(28, 4)) {
    case 0:
        // The game reads the word back to learn that the set is understood;
        // a word outside guest memory is not written.
        state.memory.writeWord(state.rsp.fromSegmented(argument), 1);
        break;
    case 1:
        // A zero low byte clears the extended opcode, the same as action 2. For example, argument
        // 0x100 clears it, because only the low byte is read.
        if ((argument & 0xFF) != 0) {
            state.setExtendedOpcode(argument & 0xFF);
        } else {
            state.clearExtendedOpcode();
        }
        break;
    case 2: state.clearExtendedOpcode(); break;
    case 3:
        // Action 3 is a call: the current command is saved as the return point. If it cannot be
        // saved, the pointer becomes null instead of branching. Action 4 below jumps without
        // saving.
        if (!state.pushReturnAddress(command)) {
            command = nullptr;
            return;
        }
        // The pointer lands one command before the target, so the walk's next step reaches the
        // target itself.
        command = commandBefore(state, argument);
        break;
    case 4: command = commandBefore(state, argument); break;
    // Action codes 5 to 15 are ignored.
    default: break;
    }
}

} // namespace Plix
