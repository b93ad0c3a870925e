// The command tables of both geometry microcode families, slot by slot: each
// opcode the tables of the two families name reaches the handler written
// beside it here, the slots they leave alone keep what the RDP setup put
// there, and the do-nothing and empty slots stay so. The expected tables are
// transcribed from the families' documents, not derived from the lists the
// setups install.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "interpret/extended_commands.h"
#include "interpret/gbi.h"
#include "interpret/gbi_commands.h"
#include "interpret/ucode_handlers.h"

namespace {

using namespace Plix;

using Slots = std::map<std::uint8_t, DisplayListHandler>;

GBI rdpOnly() {
    GBI gbi;
    gbi.type = GBIType::RDP;
    gbi.setupRDPCommands(false);
    return gbi;
}

GBI built(GBIType type) {
    GBI gbi;
    gbi.setupFamily(type);
    return gbi;
}

const Slots f3dSlots = {
    {0x00, extendedCommandOpcodeHandler},
    {0x01, f3dMatrix},
    {0x03, f3dMoveMem},
    {0x04, f3dVertex},
    {0x06, ucodeDisplayList},
    {0x09, ucodeNoOp},
    {0xB3, ucodeRDPHalf2},
    {0xB4, ucodeRDPHalf1},
    {0xB5, f3dQuad},
    {0xB6, f3dClearGeometryMode},
    {0xB7, f3dSetGeometryMode},
    {0xB8, ucodeEndDisplayList},
    {0xB9, f3dSetOtherModeL},
    {0xBA, f3dSetOtherModeH},
    {0xBB, f3dTexture},
    {0xBC, f3dMoveWord},
    {0xBD, f3dPopMatrix},
    {0xBE, ucodeNoOp},
    {0xBF, f3dTriangle1},
    {0xC0, ucodeNoOp},
    {0xFD, ucodeSetTextureImage},
    {0xFE, ucodeSetDepthImage},
    {0xFF, ucodeSetColorImage},
};

Slots over(Slots base, const Slots& changes) {
    for (const auto& [opcode, handler] : changes) {
        base[opcode] = handler;
    }
    return base;
}

const Slots f3dex2Slots = {
    {0x01, f3dex2Vertex},
    {0x02, f3dexModifyVertex},
    {0x03, ucodeNoOp},
    {0x04, f3dexBranchZ},
    {0x05, f3dex2Triangle1},
    {0x06, f3dexTriangle2},
    {0x07, f3dexTriangle2},
    {0x08, ucodeNoOp},
    {0xD5, f3dex2MatrixRebuild},
    {0xD6, ucodeNoOp},
    {0xD7, f3dex2Texture},
    {0xD8, f3dex2PopMatrix},
    {0xD9, f3dex2GeometryMode},
    {0xDA, f3dex2Matrix},
    {0xDB, f3dex2MoveWord},
    {0xDC, f3dex2MoveMem},
    {0xDD, ucodeLoadUCode},
    {0xDE, ucodeDisplayList},
    {0xDF, ucodeEndDisplayList},
    {0xE0, extendedCommandOpcodeHandler},
    {0xE1, ucodeRDPHalf1},
    {0xE2, f3dex2SetOtherModeL},
    {0xE3, f3dex2SetOtherModeH},
    {0xEF, f3dex2SetOtherMode},
    {0xF1, ucodeRDPHalf2},
    {0xFD, ucodeSetTextureImage},
    {0xFE, ucodeSetDepthImage},
    {0xFF, ucodeSetColorImage},
};

struct TableCase {
    const char* name;
    GBIType type;
    Slots slots;
};

const TableCase tableCases[] = {
    {"F3D", GBIType::F3D, f3dSlots},
    {"F3DGE007", GBIType::F3DGE007, over(f3dSlots, {{0xB1, f3dTriangle4}, {0xBD, f3dMoveWord}})},
    {"F3DPD", GBIType::F3DPD,
     over(f3dSlots, {{0x04, f3dpdVertex}, {0x07, f3dpdVertexColorBase}, {0xB1, f3dTriangle4}})},
    {"F3DWaveRace", GBIType::F3DWaveRace,
     over(f3dSlots, {{0x04, waveRaceVertex},
                     {0xB1, waveRaceTriangle2},
                     {0xB2, ucodeRDPHalf2},
                     {0xB3, ucodeRDPHalf1},
                     {0xB4, nullptr},
                     {0xB5, waveRaceQuad},
                     {0xBF, waveRaceTriangle1}})},
    {"F3DEX", GBIType::F3DEX,
     over(f3dSlots, {{0x04, f3dexVertex},
                     {0xAF, ucodeLoadUCode},
                     {0xB0, f3dexBranchZ},
                     {0xB1, f3dexTriangle2},
                     {0xB2, f3dexModifyVertex},
                     {0xB5, f3dexQuad},
                     {0xBF, f3dexTriangle1}})},
    {"F3DEX2", GBIType::F3DEX2, f3dex2Slots},
    {"F3DZEX2", GBIType::F3DZEX2, over(f3dex2Slots, {{0x04, f3dzex2BranchW}})},
    {"L3DEX2", GBIType::L3DEX2, f3dex2Slots},
};

TEST(gbi_tables, every_listed_opcode_reaches_its_handler_and_every_other_slot_keeps_the_rdp_setup) {
    const GBI rdp = rdpOnly();
    for (const TableCase& c : tableCases) {
        SCOPED_TRACE(c.name);
        const GBI gbi = built(c.type);
        for (std::uint32_t opcode = 0; opcode < 256; opcode++) {
            const auto listed = c.slots.find(static_cast<std::uint8_t>(opcode));
            const DisplayListHandler expected = listed != c.slots.end() ? listed->second : rdp.handlers[opcode];
            EXPECT_EQ(gbi.handlers[opcode], expected) << "opcode 0x" << std::hex << opcode;
        }
    }
}

TEST(gbi_tables, slots_outside_both_layouts_are_empty) {
    // Between the bottom commands and the immediate ones neither layout
    // names anything, and the RDP setup leaves them alone.
    for (const TableCase& c : tableCases) {
        SCOPED_TRACE(c.name);
        const GBI gbi = built(c.type);
        for (std::uint32_t opcode = 0x10; opcode < 0xAF; opcode++) {
            EXPECT_EQ(gbi.handlers[opcode], nullptr) << "opcode 0x" << std::hex << opcode;
        }
    }
}

TEST(gbi_tables, each_family_gets_its_constants_and_hooks) {
    // Index order 0 to 10: modelview, projection, multiply, load, no push,
    // push, texture enable, smooth shading, cull front, cull back, cull both.
    constexpr std::array<std::uint32_t, 11> first = {0x0, 0x1, 0x0, 0x2, 0x0, 0x4, 0x2, 0x200, 0x1000, 0x2000, 0x3000};
    constexpr std::array<std::uint32_t, 11> second = {0x0, 0x4, 0x0, 0x2, 0x0, 0x1, 0x0, 0x200000, 0x200, 0x400, 0x600};
    for (const TableCase& c : tableCases) {
        SCOPED_TRACE(c.name);
        const GBI gbi = built(c.type);
        const bool secondLayout = c.type == GBIType::F3DEX2 || c.type == GBIType::F3DZEX2 || c.type == GBIType::L3DEX2;
        const auto& values = secondLayout ? second : first;
        ASSERT_EQ(gbi.constants.size(), values.size());
        for (std::uint32_t index = 0; index < values.size(); index++) {
            EXPECT_EQ(gbi.constant(static_cast<GBIConstant>(index)), values[index]) << "constant " << index;
        }
        EXPECT_NE(gbi.taskStartHook, nullptr);
        // F3D and its game variants reload nothing when a list switches to
        // them; F3DEX and the second family run their task-start hook again.
        const bool listLoad = c.type == GBIType::F3DEX || secondLayout;
        EXPECT_EQ(gbi.listLoadHook, listLoad ? gbi.taskStartHook : nullptr);
    }
}

TEST(gbi_tables, every_installed_command_has_a_name) {
    for (auto commands : {f3dCommands(), f3dGE007Commands(), f3dPDCommands(), f3dWaveRaceCommands(), f3dexCommands(),
                          f3dex2Commands(), f3dzex2Commands(), l3dex2Commands()}) {
        for (const GBICommand& command : commands) {
            EXPECT_EQ(command.name == nullptr, command.handler == nullptr) << "opcode 0x" << std::hex << +command.opcode;
        }
    }
}

} // namespace
