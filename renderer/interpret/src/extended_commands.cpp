#include "interpret/extended_commands.h"

namespace Plix {

ExtendedCommandTable& extendedCommandTable() {
    static ExtendedCommandTable table{};
    return table;
}

// The commands arrive with their handlers; until then every index is empty.
void setupExtendedCommands() {}

void extendedCommandDispatcher(State& state, DisplayList*& command) {
    const std::uint32_t index = command->word0Bits(0, 24);
    if (index >= extendedCommandCount) {
        return;
    }
    DisplayListHandler handler = extendedCommandTable()[index];
    if (handler != nullptr) {
        handler(state, command);
    }
}

// The signature command arrives with the extended commands; until then it
// does nothing, as the slot did before.
void extendedCommandOpcodeHandler(State&, DisplayList*&) {}

} // namespace Plix
