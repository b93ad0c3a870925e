#pragma once
// Walks the game's display lists command by command through the command
// table of the current microcode, and cuts raw RDP command streams into
// whole commands. All recorded state lives in the State it is given; the
// interpreter keeps only the current table and the extended opcode.

#include <cstdint>

#include "interpret/display_list.h"
#include "interpret/gbi_manager.h"

namespace Plix {

class State;

class Interpreter {
public:
    Interpreter();

    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // Selects the table of the microcode at these RDRAM offsets, identifying
    // it only when the pair differs from the last one. `fromTask` is false
    // for the load-microcode command inside a list. Needs `state`.
    void loadUCodeGBI(std::uint32_t textAddress, std::uint32_t dataAddress, bool fromTask);
    // Walks the list whose first command is at `command` (RDRAM offset
    // `address`) until a handler ends it, a command lies outside guest
    // memory or the walk's command budget is spent. However it ends, the
    // return stack is left empty.
    void processDisplayLists(std::uint32_t address, DisplayList* command);
    // Feeds the raw RDP command bytes [first, end); a command cut by `end`
    // waits for the next call. Bounded by the same budget.
    void processRDPLists(std::uint32_t address, DisplayList* first, const DisplayList* end);

    // Commands one walk dispatches before it is taken for a list without an
    // end (one that branches to itself); far above any game's frame.
    static constexpr std::uint64_t defaultCommandBudget = std::uint64_t{1} << 24;

    State* state = nullptr; // not owned; set by the owner
    GBIManager gbiManager;
    GBI* currentGBI = nullptr; // null while no microcode is identified
    std::uint8_t extendedOpcode = 0; // 0: the extended command set is off
    DisplayListHandler extendedDispatcher;
    std::uint32_t lastTextAddress = 0;
    std::uint32_t lastDataAddress = 0;
    std::uint64_t commandBudget = defaultCommandBudget;

private:
    void beginWalk(std::uint32_t address);
    // Takes one command from `left`; when none is left, reports the command
    // once and says no.
    bool spendCommand(std::uint64_t& left, const DisplayList* command);
    void endWalk();
};

} // namespace Plix
