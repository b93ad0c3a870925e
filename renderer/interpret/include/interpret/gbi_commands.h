#pragma once
// The command tables of the two geometry microcode families, each written
// once as a list of opcode, name and handler; a family's setup installs its
// list over the RDP commands already in the table. A variant's list holds
// only the slots it replaces.

#include <cstdint>
#include <span>

#include "interpret/display_list.h"

namespace Plix {

struct GBI;

struct GBICommand {
    std::uint8_t opcode = 0;
    // What the display-list dump prints for it.
    const char* name = nullptr;
    // Null empties the slot: the command is skipped.
    DisplayListHandler handler = nullptr;
};

// The first opcode layout: matrices and vertices at the bottom, immediate
// commands at 0xAF to 0xC0.
std::span<const GBICommand> f3dCommands();
std::span<const GBICommand> f3dGE007Commands();
std::span<const GBICommand> f3dPDCommands();
std::span<const GBICommand> f3dWaveRaceCommands();
// Over the F3D list.
std::span<const GBICommand> f3dexCommands();

// The second opcode layout: vertices and triangles at 0x01 to 0x08,
// immediate commands at 0xD5 to 0xF1.
std::span<const GBICommand> f3dex2Commands();
std::span<const GBICommand> f3dzex2Commands();
std::span<const GBICommand> l3dex2Commands();

void installCommands(GBI& gbi, std::span<const GBICommand> commands);

} // namespace Plix
