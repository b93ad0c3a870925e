#pragma once
// The rasteriser commands as both command tables hold them: display lists at
// opcode raw id | 0xC0, raw RDP streams at the raw id itself. One list of
// them (rdp_commands.inc) installs both forms.

#include <cstdint>
#include <span>

#include "interpret/display_list.h"

namespace Plix {

struct RDPCommand {
    std::uint8_t rawId = 0;
    // What the display-list dump prints for it; null where it prints none.
    const char* name = nullptr;
    // Null where the form does not exist: the triangles are raw only.
    DisplayListHandler listHandler = nullptr;
    DisplayListHandler rawHandler = nullptr;
};

// Every installed command, in raw-id order.
std::span<const RDPCommand> rdpCommands();

// The no-op keeps opcode 0x00 in display lists too.
inline constexpr std::uint8_t rdpListOpcode(std::uint8_t rawId) {
    return rawId == 0 ? 0 : static_cast<std::uint8_t>(rawId | 0xC0);
}

void rdpNoOp(State& state, DisplayList*& command);
void rdpTriangle(State& state, DisplayList*& command);
void rdpTextureRectangle(State& state, DisplayList*& command);
void rdpTextureRectangleFlip(State& state, DisplayList*& command);
void rdpTextureRectangleRaw(State& state, DisplayList*& command);
void rdpTextureRectangleFlipRaw(State& state, DisplayList*& command);
void rdpFullSync(State& state, DisplayList*& command);
void rdpSetKeyGB(State& state, DisplayList*& command);
void rdpSetKeyR(State& state, DisplayList*& command);
void rdpSetConvert(State& state, DisplayList*& command);
void rdpSetScissor(State& state, DisplayList*& command);
void rdpSetPrimDepth(State& state, DisplayList*& command);
void rdpSetOtherMode(State& state, DisplayList*& command);
void rdpLoadTLUT(State& state, DisplayList*& command);
void rdpSetTileSize(State& state, DisplayList*& command);
void rdpLoadBlock(State& state, DisplayList*& command);
void rdpLoadTile(State& state, DisplayList*& command);
void rdpSetTile(State& state, DisplayList*& command);
void rdpFillRectangle(State& state, DisplayList*& command);
void rdpSetFillColor(State& state, DisplayList*& command);
void rdpSetFogColor(State& state, DisplayList*& command);
void rdpSetBlendColor(State& state, DisplayList*& command);
void rdpSetPrimColor(State& state, DisplayList*& command);
void rdpSetEnvColor(State& state, DisplayList*& command);
void rdpSetCombine(State& state, DisplayList*& command);
void rdpSetTextureImage(State& state, DisplayList*& command);
void rdpSetDepthImage(State& state, DisplayList*& command);
void rdpSetColorImage(State& state, DisplayList*& command);

} // namespace Plix
