/*
 * Opcode handlers shared by the microcode families, plus installCommands, which writes a family's
 * table into the GBI handler array by opcode. Each handler receives the state and a reference to
 * the walk's command pointer. Most only decode fields into RSP calls. DL and ENDDL move the
 * pointer, and RDPHALF_1 and RDPHALF_2 keep their words in State for later commands such as
 * BRANCH_Z and LOAD_UCODE.
 */
#include "interpret/ucode_handlers.h"

#include <cstdint>

#include "interpret/gbi.h"
#include "interpret/gbi_commands.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"

namespace Plix {

void ucodeNoOp(State&, DisplayList*&) {}

void ucodeDisplayList(State& state, DisplayList*& command) {
    // With bit 16 clear the call returns, so the current command is pushed first; if the push
    // fails, a null command ends the walk. With bit 16 set the handler jumps without saving.
    if (command->word0Bits(16, 1) == 0 && !state.pushReturnAddress(command)) {
        command = nullptr;
        return;
    }
    // One command short of the target, so that the walk's step lands on it.
    // Formed as an integer: a target at the very start of RDRAM lies one
    // command before the base.
    const std::uintptr_t target =
        reinterpret_cast<std::uintptr_t>(state.fromRDRAM(state.rsp.fromSegmented(command->w1)));
    command = reinterpret_cast<DisplayList*>(target - sizeof(DisplayList));
}

void ucodeEndDisplayList(State& state, DisplayList*& command) { command = state.popReturnAddress(); }

void ucodeRDPHalf1(State& state, DisplayList*& command) { state.rdpHalf1 = command->w1; }

void ucodeRDPHalf2(State& state, DisplayList*& command) { state.rdpHalf2 = command->w1; }

void ucodeLoadUCode(State& state, DisplayList*& command) {
    if (state.interpreter != nullptr) {
        // Uses rdpHalf1 from an earlier RDPHALF_1 command. Without an interpreter, the handler
        // does nothing.
        state.interpreter->loadUCodeGBI(command->w1, state.rdpHalf1, false);
    }
}

namespace {

struct ImageFields {
    std::uint8_t fmt;
    std::uint8_t siz;
    std::uint16_t width;
};

ImageFields imageFields(const DisplayList& command) {
    // The width field holds the width minus one, so 0 means 1 and 0xFFF means 4096.
    return {static_cast<std::uint8_t>(command.word0Bits(21, 3)), static_cast<std::uint8_t>(command.word0Bits(19, 2)),
            static_cast<std::uint16_t>(command.word0Bits(0, 12) + 1)};
}

} // namespace

void ucodeSetTextureImage(State& state, DisplayList*& command) {
    const ImageFields image = imageFields(*command);
    state.rsp.setTextureImage(image.fmt, image.siz, image.width, command->w1);
}

void ucodeSetDepthImage(State& state, DisplayList*& command) { state.rsp.setDepthImage(command->w1); }

void ucodeSetColorImage(State& state, DisplayList*& command) {
    const ImageFields image = imageFields(*command);
    state.rsp.setColorImage(image.fmt, image.siz, image.width, command->w1);
}

void installCommands(GBI& gbi, std::span<const GBICommand> commands) {
    for (const GBICommand& entry : commands) {
        // A later entry for the same opcode overwrites an earlier one, and a null handler clears
        // the slot.
        gbi.handlers[entry.opcode] = entry.handler;
    }
}

} // namespace Plix
