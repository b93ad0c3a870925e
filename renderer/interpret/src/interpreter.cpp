/*
 * Walks display lists. loadUCodeGBI picks the command table for the current microcode.
 * processDisplayLists steps through high-level commands, dispatching each opcode through that
 * table, and processRDPLists walks raw RDP buffers whose commands vary in length. Both walks share
 * beginWalk, a per-walk command budget charged by spendCommand, and endWalk, and both stop at the
 * first command outside guest memory. Handlers receive the command pointer by reference, so they
 * can move the walk or null it to end the list. A raw command split across two buffers waits in
 * rdp.partialCommand until the next call.
 */
#include "interpret/interpreter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

#include "interpret/state.h"

namespace Plix {

namespace {

// Microcode segments and lists sit at 8-byte aligned RDRAM offsets below
// 16 MB.
constexpr std::uint32_t ucodeAddressMask = 0xFFFFF8;

// Printed for pointers that may lie below guest memory, where they have no
// RDRAM address.
std::uint64_t hostOffset(const State& state, const void* pointer) {
    // The unsigned subtraction wraps for a pointer below rdram, so such an offset prints as a very
    // large value rather than a negative one.
    return reinterpret_cast<std::uintptr_t>(pointer) - reinterpret_cast<std::uintptr_t>(state.memory.rdram());
}

// The raw bytes [first, end), when the view of guest memory holds them all.
// `first` is below `end`.
std::optional<std::span<const std::uint8_t>> bytesInMemory(const State& state, const void* first, const void* end) {
    // addressOf rejects a pointer below the base or 4 GB or more past it. range then checks the
    // length against the view's window.
    const std::optional<std::uint32_t> address = state.memory.addressOf(first);
    if (!address) {
        return std::nullopt;
    }
    return state.memory.range(*address,
                              reinterpret_cast<std::uintptr_t>(end) - reinterpret_cast<std::uintptr_t>(first));
}

} // namespace

// This initializer reads gbiManager, so that member must be declared, and therefore built, before
// extendedDispatcher.
Interpreter::Interpreter() : extendedDispatcher(gbiManager.getExtendedGBIDispatcher()) {}

void Interpreter::loadUCodeGBI(std::uint32_t textAddress, std::uint32_t dataAddress, bool fromTask) {
    // Only loads that do not come from a task call state->flush() before the table can change.
    if (!fromTask) {
        state->flush();
    }
    // Masking clears the low three bits and every bit from 24 up. For example, 0x80246A3C becomes
    // 0x246A38, so addresses that differ only there compare equal below.
    textAddress &= ucodeAddressMask;
    dataAddress &= ucodeAddressMask;
    // Hashing runs only when either masked address changes. A repeated load keeps currentGBI
    // without reading memory again.
    if (textAddress != lastTextAddress || dataAddress != lastDataAddress) {
        currentGBI = gbiManager.detectGBI(state->memory, textAddress, dataAddress);
        if (currentGBI != nullptr) {
            state->rsp.setGBI(currentGBI);
        }
        // Kept even when identification failed, so a failed pair is not
        // hashed again until it changes.
        lastTextAddress = textAddress;
        lastDataAddress = dataAddress;
    }
    if (currentGBI == nullptr) {
        return;
    }
    // A task start and a list load use different hooks. Either hook may be null.
    GBIHook hook = fromTask ? currentGBI->taskStartHook : currentGBI->listLoadHook;
    if (hook != nullptr) {
        hook(*state);
    }
}

void Interpreter::beginWalk(std::uint32_t address) {
    state->displayListTimer.start();
    state->currentDisplayListAddress = address;
    state->displayListCounter++;
    state->checkFramebufferRAM();
}

// Takes one unit per command from the caller's counter and refuses commands once it reaches zero.
// With a budget of 3, the fourth command ends the walk. The message prints once, since
// reportedCommandBudget is never cleared here.
bool Interpreter::spendCommand(std::uint64_t& left, const DisplayList* command) {
    if (left > 0) {
        left--;
        return true;
    }
    if (!state->reportedCommandBudget) {
        std::fprintf(stderr,
                     "[plix] display-list command at 0x%X is past the walk's budget of %llu commands; the list "
                     "ends there\n",
                     state->memory.addressOf(command).value_or(0), static_cast<unsigned long long>(commandBudget));
        state->reportedCommandBudget = true;
    }
    return false;
}

// A list that ended early leaves its callers' return addresses behind; the
// next list's end must not return into them.
void Interpreter::endWalk() {
    state->displayListStack.clear();
    state->displayListTimer.end();
}

void Interpreter::processDisplayLists(std::uint32_t address, DisplayList* command) {
    beginWalk(address);
    std::uint64_t budgetLeft = commandBudget;
    while (command != nullptr) {
        // This check runs on every step before the opcode is read, because a handler may have
        // moved command anywhere.
        if (!state->commandInMemory(command)) {
            if (!state->reportedCommandOutside) {
                std::fprintf(stderr,
                             "[plix] display-list command at host offset 0x%llX lies outside guest memory; the "
                             "list ends there\n",
                             static_cast<unsigned long long>(hostOffset(*state, command)));
                state->reportedCommandOutside = true;
            }
            break;
        }
        if (!spendCommand(budgetLeft, command)) {
            break;
        }
        const std::uint8_t opcode = command->opcode();
        // An extendedOpcode of 0 means there is no extended opcode. Otherwise it is tried before
        // the GBI's table, and it still works when currentGBI is null.
        if (extendedOpcode != 0 && opcode == extendedOpcode) {
            extendedDispatcher(*state, command);
        } else if (currentGBI == nullptr) {
            // A load-microcode command selected a microcode without a table.
            break;
        } else if (DisplayListHandler handler = currentGBI->handlers[opcode]; handler != nullptr) {
            // An opcode with no handler is skipped without any message.
            handler(*state, command);
        }
        // A handler that sets command to null ends the list. Because the increment follows the
        // handler, a handler that jumps must leave command one entry before its target.
        if (command != nullptr) {
            command++;
        }
    }
    endWalk();
}

void Interpreter::processRDPLists(std::uint32_t address, DisplayList* first, const DisplayList* end) {
    beginWalk(address);

    RDP& rdp = state->rdp;
    const auto dispatchRaw = [&](DisplayList* command) {
        // Raw commands use the low six bits of the opcode as their id. For example, 0xE4 gives
        // 0x24.
        const std::uint8_t id = command->opcode() & 0x3F;
        // Without an RDP GBI, the command is still consumed and budgeted, but nothing runs.
        if (rdp.rdpGBI == nullptr) {
            return;
        }
        if (DisplayListHandler handler = rdp.rdpGBI->handlers[id]; handler != nullptr) {
            // Given a copy: a raw command cannot move the walk.
            DisplayList* copy = command;
            handler(*state, copy);
        }
    };
    const auto reportOutside = [&](const void* from, const void* to) {
        if (!state->reportedRawCommandOutside) {
            std::fprintf(stderr,
                         "[plix] raw RDP commands at host offsets 0x%llX to 0x%llX leave guest memory; they are "
                         "skipped\n",
                         static_cast<unsigned long long>(hostOffset(*state, from)),
                         static_cast<unsigned long long>(hostOffset(*state, to)));
            state->reportedRawCommandOutside = true;
        }
    };

    // Null or empty ranges still begin and end a walk, so the counter and timer still advance.
    if (first == nullptr || end == nullptr || first >= end) {
        endWalk();
        return;
    }
    const std::optional<std::span<const std::uint8_t>> list = bytesInMemory(*state, first, end);
    if (!list) {
        reportOutside(first, end);
        endWalk();
        return;
    }

    auto* cursor = reinterpret_cast<std::uint8_t*>(first);
    const auto* limit = reinterpret_cast<const std::uint8_t*>(end);
    // A command left incomplete by the previous buffer is finished from the start of this one. For
    // example, with 8 bytes held and 16 missing, a 10-byte buffer leaves 6 missing and ends the
    // walk, and the next buffer supplies those 6.
    if (rdp.partialCommandMissing != 0) {
        const std::uint32_t available =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(list->size(), rdp.partialCommandMissing));
        std::memcpy(rdp.partialCommand.data() + rdp.partialCommandBytes, list->data(), available);
        cursor += available;
        if (available < rdp.partialCommandMissing) {
            rdp.partialCommandBytes += available;
            rdp.partialCommandMissing -= available;
            endWalk();
            return;
        }
        // The completed command is dispatched from the copy, not from guest memory.
        dispatchRaw(reinterpret_cast<DisplayList*>(rdp.partialCommand.data()));
        rdp.partialCommandBytes = 0;
        rdp.partialCommandMissing = 0;
    }

    // Only an extended branch can lead the walk back or out of the list.
    std::uint64_t budgetLeft = commandBudget;
    while (cursor < limit) {
        auto* command = reinterpret_cast<DisplayList*>(cursor);
        if (!state->commandInMemory(command)) {
            reportOutside(command, command + 1);
            break;
        }
        if (!spendCommand(budgetLeft, command)) {
            break;
        }
        const std::uint8_t id = command->opcode() & 0x3F;
        std::uint32_t length = 1;
        // An extended command counts as one 8-byte step unless its handler moves command.
        if (extendedOpcode != 0 && id == extendedOpcode) {
            extendedDispatcher(*state, command);
        } else {
            // commandLengths gives each id's length in 8-byte units. A length of 4 spans 32 bytes.
            length = rdp.commandLengths[id];
            const std::uint64_t bytes = std::uint64_t{length} * 8;
            const std::uint64_t left = static_cast<std::uint64_t>(limit - cursor);
            // A command that runs past limit is saved rather than read beyond the buffer. For
            // example, a 32-byte command with 16 bytes left stores those 16 and records 16
            // missing.
            if (bytes > left) {
                // Both ends were checked (the command's start and the list's
                // end); read through the view all the same, like every
                // other guest byte.
                const std::optional<std::span<const std::uint8_t>> rest = bytesInMemory(*state, cursor, limit);
                if (!rest) {
                    reportOutside(cursor, limit);
                    break;
                }
                std::memcpy(rdp.partialCommand.data(), rest->data(), rest->size());
                rdp.partialCommandBytes = static_cast<std::uint32_t>(left);
                rdp.partialCommandMissing = static_cast<std::uint32_t>(bytes - left);
                break;
            }
            dispatchRaw(command);
        }
        // Only the extended dispatcher gets the real pointer, so only it can null command here.
        if (command == nullptr) {
            break;
        }
        // The walk advances from command, which an extended handler may have moved, not from
        // cursor.
        cursor = reinterpret_cast<std::uint8_t*>(command) + std::uint64_t{length} * 8;
    }

    endWalk();
}

} // namespace Plix
