// The RDP command table in its display-list and raw forms: which slots it
// fills, the field decoding of its handlers through real walks of lists
// written in the console's byte order, and the full sync's order of frame
// and interrupt.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "interpret/gbi.h"
#include "interpret/interpreter.h"
#include "interpret/rdp_commands.h"
#include "rdp_harness.h"
#include "rdram_image.h"

namespace {

using namespace Plix;
using rdp_harness::Harness;

constexpr std::uint32_t listAddress = 0x1000;
constexpr std::uint8_t opEnd = 0xDF;
constexpr std::uint32_t endWord = 0xDF000000;

std::vector<std::uint32_t> seen; // w1 of each command the test's marker handler ran on

void endList(State&, DisplayList*& command) { command = nullptr; }
void marker(State&, DisplayList*& command) { seen.push_back(command->w1); }
void untouched(State&, DisplayList*&) {}

TEST(rdp_command, table_fills_exactly_the_rdp_slots_of_each_form) {
    std::set<std::uint32_t> listSlots, rawSlots;
    for (const RDPCommand& command : rdpCommands()) {
        if (command.listHandler != nullptr) listSlots.insert(rdpListOpcode(command.rawId));
        rawSlots.insert(command.rawId);
        ASSERT_NE(nullptr, command.rawHandler);
    }
    // Every raw id but 0x31 from 0x24 up, the triangles and the no-op.
    std::set<std::uint32_t> expectedRaw{0x00};
    for (std::uint32_t id = 0x08; id <= 0x0F; id++)
        expectedRaw.insert(id);
    for (std::uint32_t id = 0x24; id <= 0x3F; id++)
        if (id != 0x31) expectedRaw.insert(id);
    EXPECT_EQ(expectedRaw, rawSlots);
    std::set<std::uint32_t> expectedList{0x00};
    for (std::uint32_t opcode = 0xE4; opcode <= 0xFF; opcode++)
        if (opcode != 0xF1) expectedList.insert(opcode);
    EXPECT_EQ(expectedList, listSlots);

    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "display list");
        GBI table;
        table.handlers.fill(untouched);
        table.setupRDPCommands(raw);
        const std::set<std::uint32_t>& slots = raw ? rawSlots : listSlots;
        for (std::uint32_t slot = 0; slot < 256; slot++) {
            SCOPED_TRACE(slot);
            if (slots.count(slot) == 0) {
                EXPECT_EQ(untouched, table.handlers[slot]);
            }
        }
        for (const RDPCommand& command : rdpCommands()) {
            if (raw) {
                EXPECT_EQ(command.rawHandler, table.handlers[command.rawId]);
            } else if (command.listHandler != nullptr) {
                EXPECT_EQ(command.listHandler, table.handlers[rdpListOpcode(command.rawId)]);
            }
        }
        // The syncs and slot 0 do nothing in both forms; the texture
        // rectangles differ between them.
        EXPECT_EQ(rdpNoOp, table.handlers[raw ? 0x27 : 0xE7]);
        EXPECT_EQ(rdpNoOp, table.handlers[0x00]);
        EXPECT_EQ(raw ? rdpTextureRectangleRaw : rdpTextureRectangle, table.handlers[raw ? 0x24 : 0xE4]);
    }
}

TEST(rdp_command, names_are_the_dump_names) {
    std::map<std::uint8_t, std::string> names;
    for (const RDPCommand& command : rdpCommands())
        if (command.name != nullptr) names[command.rawId] = command.name;
    EXPECT_EQ("TEXRECT", names[0x24]);
    EXPECT_EQ("RDPFULLSYNC", names[0x29]);
    EXPECT_EQ("RDPSETOTHERMODE", names[0x2F]);
    EXPECT_EQ("SETCIMG", names[0x3F]);
    EXPECT_EQ(0u, names.count(0x26));
}

// Walks a display list through a table of the RDP commands, an end-list
// command and a marker at 0x01.
class rdp_command_list : public ::testing::Test {
protected:
    Harness h;
    Interpreter interpreter;
    GBI table;

    void SetUp() override {
        seen.clear();
        table.type = GBIType::F3DEX2;
        table.setupRDPCommands(false);
        table.handlers[opEnd] = endList;
        table.handlers[0x01] = marker;
        interpreter.state = h.state.get();
        interpreter.currentGBI = &table;
        h.state->interpreter = &interpreter;
    }

    void walk(std::initializer_list<std::uint32_t> words) {
        rdram_image::place(h.memory, listAddress, rdram_image::console_bytes(words));
        interpreter.processDisplayLists(listAddress, reinterpret_cast<DisplayList*>(h.state->fromRDRAM(listAddress)));
    }
};

TEST_F(rdp_command_list, texture_rectangle_takes_the_next_two_words_and_the_walk_goes_on) {
    walk({
        0xE40A0014,
        0x03028008, // lr (160, 20), tile 3, ul (40, 8) in 10.2
        0xE1000000,
        0x00200040, // S 32 (1.0), T 64 (2.0)
        0xF1000000,
        0x04000400, // DsDx = DtDy = 1024 (1.0)
        0x01000000,
        0x00000077,
        endWord,
        0x00000000,
    });
    EXPECT_EQ(std::vector<std::uint32_t>({0x77}), seen);
    const DrawCall& drawCall = h.state->drawCall;
    EXPECT_EQ(FixedRect(40, 8, 160, 20), drawCall.rect);
    EXPECT_EQ(1024, drawCall.dsdx);
    EXPECT_EQ(1024, drawCall.dtdy);
    EXPECT_EQ(3u, drawCall.textureTile);
    const std::vector<float>& tc = h.workload->drawData.rawTexcoords;
    ASSERT_EQ(12u, tc.size());
    EXPECT_EQ(1.0f, tc[0]); // upper left
    EXPECT_EQ(2.0f, tc[1]);
    EXPECT_EQ(1.0f + 30.0f, tc[6]); // lower right: 30 x 3 pixels later
    EXPECT_EQ(2.0f + 3.0f, tc[7]);
}

TEST_F(rdp_command_list, texture_rectangle_cut_by_the_end_of_memory_ends_the_walk) {
    const std::uint32_t last = Harness::memorySize - 16;
    rdram_image::place(h.memory, last, rdram_image::console_bytes({0xE40A0014, 0x03028008, 0xE1000000, 0}));
    interpreter.processDisplayLists(last, reinterpret_cast<DisplayList*>(h.state->fromRDRAM(last)));
    EXPECT_EQ(0u, h.workload->drawData.rawTexcoords.size());
}

TEST_F(rdp_command_list, handlers_decode_their_fields) {
    walk({
        0xFF10013F, 0x00100000, // SETCIMG RGBA 16-bit, width field 319
        0xEFAB0C3F, 0x00552048, // RDPSETOTHERMODE
        0xFC123456, 0x789ABCDE, // SETCOMBINE
        0xFE000000, 0x00200000, // SETZIMG
        0xFD88001F, 0x00300000, // SETTIMG fmt 4 (CI), siz 1 (8-bit), width 32
        0xED020030, 0x01280140, // SETSCISSOR ul (32, 48), mode 1, lr (640, 320)
        0xFA000A80, 0x11223344, // SETPRIMCOLOR minimum level 10, fraction 0x80
        0xF7000000, 0xFFFE0001, // SETFILLCOLOR
        0xF5101000, 0x07094260, // SETTILE
        endWord,    0x00000000,
    });
    const RDP& rdp = h.state->rdp;
    EXPECT_EQ(320u, rdp.colorImageWidth);
    EXPECT_EQ(2u, rdp.colorImageSize);
    EXPECT_EQ(0x00100000u, rdp.colorImageAddress);
    EXPECT_EQ(0x00AB0C3Fu, rdp.otherMode.high);
    EXPECT_EQ(0x00552048u, rdp.otherMode.low);
    EXPECT_EQ(0xFC123456u, rdp.combineStack.top().word0);
    EXPECT_EQ(0x789ABCDEu, rdp.combineStack.top().word1);
    EXPECT_EQ(0x00200000u, rdp.depthImageAddress);
    EXPECT_EQ(32u, rdp.textureImage.width);
    EXPECT_EQ(4u, rdp.textureImage.fmt);
    EXPECT_EQ(1u, rdp.textureImage.siz);
    EXPECT_EQ(1u, rdp.scissorStack.top().mode);
    EXPECT_EQ(FixedRect(32, 48, 640, 320), rdp.scissorStack.top().rect);
    EXPECT_FLOAT_EQ(10 / 32.0f, rdp.primColorStack.top().lod[1]);
    EXPECT_FLOAT_EQ(0x80 / 256.0f, rdp.primColorStack.top().lod[0]);
    EXPECT_EQ(0xFFFE0001u, rdp.fillColorStack.top());
    // SETTILE: fmt 0, siz 2, line 8, tmem 0; tile 7, palette 0, cmt 2,
    // maskt 5, shiftt 0, cms 2, masks 6, shifts 0.
    const TileDescriptor& tile = rdp.tiles[7];
    EXPECT_EQ(2u, tile.siz);
    EXPECT_EQ(8u, tile.line);
    EXPECT_EQ(2u, tile.cmt);
    EXPECT_EQ(5u, tile.maskt);
    EXPECT_EQ(2u, tile.cms);
    EXPECT_EQ(6u, tile.masks);
}

TEST(rdp_command, full_sync_publishes_the_frame_before_the_interrupt) {
    std::vector<std::uint8_t> memory(0x10000);
    std::uint32_t interrupts = 0;
    std::vector<std::uint64_t> framesAtInterrupt;
    auto state = std::make_unique<State>(GuestMemoryView(memory.data(), memory.size()), &interrupts,
                                         [&](State& s) { framesAtInterrupt.push_back(s.frameCounter); });
    auto first = std::make_unique<Workload>();
    auto second = std::make_unique<Workload>();
    state->workload = first.get();
    state->nextWorkload = second.get();

    GBI raw;
    raw.setupRDPCommands(true);
    DisplayList command{0x29000000, 0};
    DisplayList* pointer = &command;
    raw.handlers[0x29](*state, pointer);
    EXPECT_NE(0u, interrupts);
    EXPECT_EQ(std::vector<std::uint64_t>({1}), framesAtInterrupt);
    EXPECT_EQ(second.get(), state->workload);
    EXPECT_EQ(&command, pointer);
}

} // namespace
