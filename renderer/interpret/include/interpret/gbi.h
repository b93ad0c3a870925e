#pragma once
// One microcode family's command table: 256 handler slots indexed by the
// command's opcode, two optional hooks, the family's constants and the flags
// of the microcode most recently identified in the family.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "interpret/display_list.h"

namespace Plix {

// The index of a table in the GBIManager and the family number of the
// microcode database.
enum class GBIType : std::uint32_t {
    None = 0, // known microcodes without a command table
    RDP = 1,  // raw RDP command bytes
    F3D = 2,
    F3DGE007 = 3,
    F3DPD = 4,
    F3DWaveRace = 5,
    F3DEX = 6,
    F3DEX2 = 7,
    F3DZEX2 = 8,
    S2DEX = 9,
    S2DEX2 = 10,
    L3DEX2 = 11,
};
inline constexpr std::uint32_t gbiTypeCount = 12;

// Whether lists of the family can be walked: a table with an end command.
// Known microcodes of other types are treated as not identified.
bool hasCommandTable(GBIType type);

// Indices of the family constants; the values differ between the two opcode
// layouts.
enum class GBIConstant : std::uint32_t {
    MtxModelView = 0,
    MtxProjection = 1,
    MtxMul = 2,
    MtxLoad = 3,
    MtxNoPush = 4,
    MtxPush = 5,
    TextureEnable = 6,
    ShadingSmooth = 7,
    CullFront = 8,
    CullBack = 9,
    CullBoth = 10,
};
inline constexpr std::uint32_t gbiConstantCount = 11;
using GBIConstantList = std::array<std::pair<GBIConstant, std::uint32_t>, gbiConstantCount>;

using GBIHook = void (*)(State& state);

struct GBIFlags {
    std::uint8_t lx = 0;  // the F3DLX, F3DLP and F3DFLX variants
    std::uint8_t noN = 0; // no near-plane clipping
    std::uint8_t rej = 0;
    std::uint8_t h = 0; // the special matrix operation of opcode 0xD5
};

struct GBI {
    GBIType type = GBIType::None; // None: not set up yet
    GBIHook taskStartHook = nullptr;
    GBIHook listLoadHook = nullptr;
    std::array<DisplayListHandler, 256> handlers{}; // null: the command is skipped
    std::unordered_map<std::uint32_t, std::uint32_t> constants;
    GBIFlags flags;
    std::uint8_t pointLighting = 0;

    std::uint32_t constant(GBIConstant index) const;
    void setConstants(const GBIConstantList& list);

    // The RDP commands: at their raw ids for raw command lists, else at the
    // display-list opcodes 0xE4 to 0xFF with opcode 0x00 doing nothing.
    void setupRDPCommands(bool raw);
    // An empty table made into the command table of family `type`: the
    // display-list RDP commands, then the family's setup below.
    void setupFamily(GBIType type);

    // The family setups take a table whose type is set and whose RDP commands
    // are installed, and fill its constants, hooks and handlers.
    void setupF3D();
    void setupF3DGE007();
    void setupF3DPD();
    void setupF3DWaveRace();
    void setupF3DEX();
    void setupF3DEX2();
    void setupF3DZEX2();
    void setupS2DEX();
    void setupS2DEX2();
    void setupL3DEX2();
};

} // namespace Plix
