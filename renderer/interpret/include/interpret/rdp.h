#pragma once
// The RDP model as far as the raw command walk needs it: the raw command
// table, the command lengths and the command that a raw list left
// incomplete. The rasteriser state itself comes with its own commands.

#include <array>
#include <cstdint>

#include "interpret/gbi.h"
#include "interpret/rdp_command_lengths.h"

namespace Plix {

class State;

class RDP {
public:
    explicit RDP(State* state);

    RDP(const RDP&) = delete;
    RDP& operator=(const RDP&) = delete;

    // Takes the raw command table of the interpreter's GBIManager; needs the
    // state's interpreter.
    void setGBI();

    const GBI* rdpGBI = nullptr;
    std::array<std::uint8_t, 256> commandLengths = rdpCommandLengths;

    // A raw command cut by the end of a list, completed by the next one.
    std::uint32_t partialCommandBytes = 0;
    std::uint32_t partialCommandMissing = 0;
    alignas(8) std::array<std::uint8_t, 256> partialCommand{};

    State* state;
};

} // namespace Plix
