// The extended command set over lists in the console's byte order walked
// through the second layout's table: the signature command, the dispatch
// by the chosen opcode, the edge cases of its document (the set winning over
// the family's own command, an argument whose low byte is 0, an index past
// the table, the flipped rectangle, the transform-group stack and the
// written word) and every index's fields, one row each.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ucode_walk.h"

namespace {

using namespace Plix;
using ucode_walk::listAt;
using ucode_walk::recordAt;
using ucode_walk::vertexAt;
using ucode_walk::Walk;

// Only the opcode byte: run() takes it as the list's terminator, and lists placed word by word put
// it in the top byte (endList << 24) with a zero second word.
constexpr std::uint32_t endList = 0xDF;
// First word of the command that controls the set; the top nibble of its second word picks the
// sub-operation, as the tests show: 0 writes a word, 1 chooses the opcode from the argument's low
// byte, 2 turns the set off, 3 calls, 4 branches, and above 4 changes nothing. A first word
// differing in any bit is not this command.
constexpr std::uint32_t signature = 0xE0504C78;
// Sub-operation 1 keeps only the argument's low byte as the chosen opcode, so an argument of 0x100
// chooses 0 and leaves the set off.
constexpr std::uint32_t extendedOn = 0x10000064; // opcode 0x64
constexpr std::uint32_t marker = 0x00ABC000;
// Fill value for vertex slots, so the row for index 20 can tell which slots a load wrote.
constexpr std::uint32_t unloaded = 0xFFFFFFFFu;
// MOVEWORD of segment 7: shows which commands the walk ran as ordinary ones.
constexpr std::uint32_t setSegment7 = 0xDB06001C;

// First word of an extended command: opcode 0x64 in the top byte, the table index in the low bits;
// the second word is that index's w1.
std::uint32_t extended(std::uint32_t index) { return 0x64000000u | index; }

// Installed at the family's own 0x64 entry, so a run shows whether dispatch went through the table
// instead of the extended set; it is global, so each test clears it first.
bool otherHandlerRan = false;
void otherHandler(State&, DisplayList*&) { otherHandlerRan = true; }

// With the set on, index 9 takes 30 from w1 and the table's 0x64 handler is passed over.
// resetAfterFullSync drops the chosen opcode, so the same command reaches otherHandler and the
// override reads 0xFFFF as the reset left it.
TEST(extended_commands, chosen_opcode_wins_over_the_table_until_the_full_sync) {
    Walk walk(GBIType::F3DEX2);
    walk.table.handlers[0x64] = otherHandler;
    otherHandlerRan = false;
    walk.run({signature, extendedOn, extended(9), 30}, endList);
    EXPECT_EQ(walk.state().refreshRateOverride, 30);
    EXPECT_FALSE(otherHandlerRan);

    walk.state().resetAfterFullSync();
    walk.run({extended(9), 45}, endList);
    EXPECT_TRUE(otherHandlerRan);
    EXPECT_EQ(walk.state().refreshRateOverride, 0xFFFF);
}

TEST(extended_commands, signature_switches_the_set) {
    struct Case {
        const char* name;
        std::uint32_t w0;
        std::uint32_t w1;
        std::uint8_t opcode;
    };
    // Each case runs after the set is already on, so "on", above-4 and the mismatched signature
    // all leave 0x64, while off and a zero low byte leave 0 and the later index 9 no longer sets
    // the override.
    for (const Case& c : {
             Case{"on", signature, extendedOn, 0x64},
             Case{"argument 0x100 keeps byte 0", signature, 0x10000100, 0},
             Case{"off", signature, 0x20000000, 0},
             Case{"sub-operation above 4", signature, 0x50000000, 0x64},
             Case{"opcode without the signature", 0xE0504C79, 0x20000000, 0x64},
         }) {
        SCOPED_TRACE(c.name);
        Walk walk(GBIType::F3DEX2);
        walk.run({signature, extendedOn, c.w0, c.w1, extended(9), 30}, endList);
        EXPECT_EQ(walk.interpreter.extendedOpcode, c.opcode);
        EXPECT_EQ(walk.state().refreshRateOverride, c.opcode != 0 ? 30 : 0xFFFF);
    }
}

// Index 52 is one past the 52 rows below. Only its own two words are skipped: the MOVEWORD after
// it still sets segment 7 and the index 9 after that still sets 30.
TEST(extended_commands, index_past_the_table_consumes_nothing) {
    Walk walk(GBIType::F3DEX2);
    walk.run({signature, extendedOn, extended(52), 0, setSegment7, marker, extended(9), 30}, endList);
    EXPECT_EQ(walk.rsp().segments[7], marker);
    EXPECT_EQ(walk.state().refreshRateOverride, 30);
}

// Sub-operation 3 calls the list at otherListAt and returns, so the MOVEWORD after it runs;
// sub-operation 4 branches there, the target's end closes the walk, and segment 7 stays 0.
TEST(extended_commands, call_returns_and_branch_continues_at_the_target) {
    Walk walk(GBIType::F3DEX2);
    walk.place(ucode_walk::otherListAt, {extended(9), 24, endList << 24, 0});
    walk.run({signature, extendedOn, signature, 0x30000000u | ucode_walk::otherListAt, setSegment7, marker}, endList);
    EXPECT_EQ(walk.state().refreshRateOverride, 24);
    EXPECT_EQ(walk.rsp().segments[7], marker);

    Walk branched(GBIType::F3DEX2);
    branched.place(ucode_walk::otherListAt, {extended(9), 24, endList << 24, 0});
    branched.run({signature, extendedOn, signature, 0x40000000u | ucode_walk::otherListAt, setSegment7, marker},
                 endList);
    EXPECT_EQ(branched.state().refreshRateOverride, 24);
    EXPECT_EQ(branched.rsp().segments[7], 0u);
}

// Segment 6 at 0x2000 plus offset 0x14 gives 0x2014; the 1 lands at 0x2010, rounded down, and
// 0x2014 stays 0. The set need not be on for this sub-operation.
TEST(extended_commands, sub_operation_0_writes_one_at_the_aligned_address) {
    Walk walk(GBIType::F3DEX2);
    walk.rsp().setSegment(6, 0x2000);
    walk.run({signature, 0x06000014}, endList);
    EXPECT_EQ(walk.state().memory.word(0x2010), 1u);
    EXPECT_EQ(walk.state().memory.word(0x2014), 0u);
}

TEST(extended_commands, index_2_with_bit_7_draws_a_flipped_rectangle) {
    // 40 x 3 pixels, one texel a pixel: the texture axes swap.
    const std::vector<float> flipped{0, 0, 0, 40, 3, 0, 3, 40, 0, 40, 3, 0};
    Walk walk(GBIType::F3DEX2);
    // The flip is bit 7 of w1. The following words put the lower-right corner at 160 x 12 quarter
    // pixels, 40 x 3 pixels, and 1024 on both texture steps.
    const std::uint32_t c1w1 = (0x800u << 15) | (1u << 7);
    walk.run({signature, extendedOn, extended(2), c1w1, 0x00000000, (160u << 16) | 12, 0, (1024u << 16) | 1024},
             endList);
    EXPECT_EQ(walk.data().rawTexcoords, flipped);
}

// A flags word of 0 writes stack A's top group in place and marks it pending, so the level stays
// at its starting 1.
TEST(extended_commands, index_12_writes_the_top_group_and_pushes_stop_at_256) {
    Walk walk(GBIType::F3DEX2);
    walk.run({signature, extendedOn, extended(12), 0x1234, 0, 0}, endList);
    EXPECT_EQ(walk.rsp().transformGroupsA.level, 1);
    EXPECT_EQ(walk.rsp().transformGroupsA.top().id, 0x1234u);
    EXPECT_TRUE(walk.rsp().transformGroupsA.pending);

    // 300 pushes onto stack B: the last 45 rewrite level 256.
    std::vector<std::uint32_t> words{signature, extendedOn};
    // Each push has w1 = id and flags 0x3, which push onto stack B. From level 1, ids 1 to 255
    // raise the level to the cap of 256, so ids 256 to 300 overwrite the top.
    for (std::uint32_t id = 1; id <= 300; id++) {
        words.insert(words.end(), {extended(12), id, 0x3, 0});
    }
    words.insert(words.end(), {endList << 24, 0});
    Walk pushed(GBIType::F3DEX2);
    // run() takes a braced list, so built words are placed one at a time from listAt and walked
    // from there.
    for (std::size_t i = 0; i < words.size(); i++) {
        pushed.place(listAt + 4 * static_cast<std::uint32_t>(i), {words[i]});
    }
    pushed.walk();
    EXPECT_EQ(pushed.rsp().transformGroupsB.level, 256);
    EXPECT_EQ(pushed.rsp().transformGroupsB.top().id, 300u);
    EXPECT_EQ(pushed.rsp().transformGroupsB.levels[254].id, 254u);
    EXPECT_EQ(pushed.rsp().transformGroupsA.level, 1);
}

// Index 6 needs two more words, which would lie past the end of memory when its own two fill the
// last 8 bytes; the walk stops without touching rectAdjustment. The opcode is set directly in
// place of the signature command.
TEST(extended_commands, follower_outside_memory_runs_nothing) {
    Walk walk(GBIType::F3DEX2);
    const std::uint32_t last = rdp_harness::Harness::memorySize - 8;
    walk.place(last, {extended(6), 0x00000400});
    walk.interpreter.extendedOpcode = 0x64;
    walk.walk(last);
    EXPECT_EQ(walk.state().rdp.rectAdjustment, RectAdjustment{});
}

// Each index with its words and what it set. Every row is followed by a
// MOVEWORD of segment 7, so a row that consumed too many or too few commands
// shows in the segment.
struct IndexCase {
    // Table index; rows are listed in index order.
    std::uint32_t index;
    std::uint32_t w1;
    // Words after the command's own two; the segment-7 check proves exactly these were consumed.
    std::vector<std::uint32_t> following;
    // Runs on the fresh walk before the list is placed, for state a pop or a lookup needs.
    std::function<void(Walk&)> before;
    std::function<void(Walk&)> check;
};

// Check for push indices: stacks start at level 1, so one push reads 2. Each pop row's before
// pushes once and its check expects 1 again.
template <typename T> std::function<void(Walk&)> pushes(T member) {
    return [member](Walk& walk) { EXPECT_EQ(std::invoke(member, walk), 2); };
}

// Writes a 4 x 4 float matrix at recordAt with diagonal on the first three diagonal entries and 1
// on the last; m[5 * i] is the i-th diagonal entry in either storage order.
void placeFloatMatrix(Walk& walk, float diagonal) {
    std::array<float, 16> m{};
    for (int i = 0; i < 4; i++) m[5 * i] = i < 3 ? diagonal : 1.0f;
    std::memcpy(walk.harness.memory.data() + recordAt, m.data(), sizeof(m));
}

TEST(extended_commands, every_index_decodes_its_fields) {
    const auto none = [](Walk&) {};
    // Turns a pointer to one of the RDP's stacks into an accessor of its depth, for pushes().
    const auto rdpDepth = [](auto stack) { return [stack](Walk& w) { return (w.state().rdp.*stack).depth; }; };
    // Rows without a multi-line check: index 9 keeps only 0x3C, 60, of 0xAAAA003C; index 10 reads
    // slot 5 from the low byte of 0x305; indices 14, 15 and 16 set separate bits of one flag word,
    // 1 at bit 0, 3 as 6 and 1 as 8; index 43 turns 0x200 into 0.5.
    const std::vector<IndexCase> cases = {
        {0, 0, {}, none, none},
        {1, 0, {}, none, none},
        {2, 0x800u << 15, {0, (160u << 16) | 12, 0, (1024u << 16) | 1024}, none,
         [](Walk& w) { EXPECT_EQ(w.data().rawTexcoords.size(), 12u); }},
        {3, 0x800u << 12, {0, (40u << 16) | 40}, none,
         [](Walk& w) { EXPECT_EQ(w.state().drawCall.rect, FixedRect(0, 0, 40, 40)); }},
        {4, 0x100, {0, recordAt}, none, [](Walk& w) { EXPECT_EQ(w.rsp().viewportOrigins[0], 0x100); }},
        {5, 2u | (0x80u << 2) | (0x800u << 14), {(4u << 16) | 8, (100u << 16) | 60}, none,
         [](Walk& w) {
             // w1 packs the mode in its low two bits (2), the left origin from bit 2 (0x80) and
             // the right origin from bit 14 (0x800).
             const ScissorLevel& s = w.state().rdp.scissorStack.top();
             EXPECT_EQ(s.mode, 2);
             EXPECT_EQ(s.leftOrigin, 0x80);
             EXPECT_EQ(s.rightOrigin, 0x800);
         }},
        {6, 0x200u | (0x400u << 12), {(4u << 16) | 0xFFFE, (0xFB00u << 16) | 3}, none,
         [](Walk& w) {
             // Left origin 0x200 from w1's low 12 bits, right 0x400 from bit 12; the offsets are
             // signed 16-bit halves of the next two words, so 0xFFFE is -2 and 0xFB00 is -1280.
             RectAdjustment a;
             a.leftOrigin = 0x200;
             a.rightOrigin = 0x400;
             a.ulxOffset = 4;
             a.ulyOffset = -2;
             a.lrxOffset = -1280;
             a.lryOffset = 3;
             EXPECT_EQ(w.state().rdp.rectAdjustment, a);
         }},
        {7, 0x400, {(0xFFF0u << 16) | 8, 0}, none,
         [](Walk& w) {
             // 0x400 is the origin; the next word's halves are signed, 0xFFF0 giving -16 in X and
             // 8 giving 8 in Y.
             EXPECT_EQ(w.rsp().viewportOrigin, 0x400);
             EXPECT_EQ(w.rsp().viewportOffsetX, -16);
             EXPECT_EQ(w.rsp().viewportOffsetY, 8);
         }},
        // The prologue's HUD anchoring.
        {8, 0x00400000, {0x00040000, 0xFB000000, 0x00000000, 0xFFFFFFFF}, none,
         [](Walk& w) {
             // Same origin layout as index 6, so 0x400 at bit 12 is 1024; the first two following
             // words give 4 and -1280, and the last two give bounds of 0 from all-zero halves and
             // 0xFFFF from all-one halves.
             RectAdjustment a;
             a.leftOrigin = 0;
             a.rightOrigin = 1024;
             a.ulxOffset = 4;
             a.lrxOffset = -1280;
             a.minX = 0;
             a.minY = 0;
             a.maxX = 0xFFFF;
             a.maxY = 0xFFFF;
             EXPECT_EQ(w.state().rdp.scissorAdjustment, a);
         }},
        {9, 0xAAAA003C, {}, none, [](Walk& w) { EXPECT_EQ(w.state().refreshRateOverride, 60); }},
        {10, 0x305, {}, [](Walk& w) { w.rsp().vertexIndices[5] = 77; },
         [](Walk& w) { EXPECT_EQ(w.rsp().vertexSpanVertex, 77u); }},
        {11, 0, {}, none, none},
        {12, 0x55, {0x02AAAAAC, 0}, none,
         [](Walk& w) {
             // 0x02AAAAAC: every two-bit field 2 or 1, decompose 1, EDIT 1.
             const TransformGroup& g = w.rsp().transformGroupsA.top();
             EXPECT_EQ(g.id, 0x55u);
             EXPECT_EQ(g.decompose, 1);
             EXPECT_EQ(g.position, 1);
             EXPECT_EQ(g.rotation, 1);
             EXPECT_EQ(g.scale, 1);
             EXPECT_EQ(g.skew, 1);
             EXPECT_EQ(g.perspective, 1);
             EXPECT_EQ(g.vertex, 1);
             EXPECT_EQ(g.tile, 1);
             EXPECT_EQ(g.order, 1);
             EXPECT_EQ(g.edit, 1);
             EXPECT_EQ(g.aspect, 2);
             EXPECT_EQ(g.texcoord, 2);
             EXPECT_EQ(g.lookAt, 2);
         }},
        {13, 2, {},
         [](Walk& w) {
             // Both stacks at 4; popping w1 = 2 must lower A to 2 and leave B alone.
             w.rsp().transformGroupsA.level = 4;
             w.rsp().transformGroupsB.level = 4;
         },
         [](Walk& w) {
             EXPECT_EQ(w.rsp().transformGroupsA.level, 2);
             EXPECT_EQ(w.rsp().transformGroupsB.level, 4);
         }},
        {14, 1, {}, none, [](Walk& w) { EXPECT_EQ(w.state().rdp.extendedRDPFlags, 1u); }},
        {15, 3, {}, none, [](Walk& w) { EXPECT_EQ(w.state().rdp.extendedRDPFlags, 6u); }},
        {16, 1, {}, none, [](Walk& w) { EXPECT_EQ(w.state().rdp.extendedRDPFlags, 8u); }},
        {17, 1, {}, none, [](Walk& w) { EXPECT_TRUE(w.rsp().alwaysBranch); }},
        {18, 1, {}, none, [](Walk& w) { EXPECT_EQ(w.state().renderToRAMOverride, 1); }},
        {19, recordAt, {0x00080000, 0}, none, [](Walk& w) { EXPECT_EQ(w.rsp().transformGroupsA.level, 1); }},
        {20, (2u << 8) | 3, {0, vertexAt}, [](Walk& w) { w.rsp().vertexIndices.fill(unloaded); },
         [](Walk& w) {
             // w1 = (2 << 8) | 3 loads two vertices from slot 3, so slots 3 and 4 change and slot
             // 5 keeps the fill.
             EXPECT_NE(w.rsp().vertexIndices[3], unloaded);
             EXPECT_NE(w.rsp().vertexIndices[4], unloaded);
             EXPECT_EQ(w.rsp().vertexIndices[5], unloaded);
         }},
        {21, 0, {}, none, pushes([](Walk& w) { return w.rsp().viewportLevel; })},
        {22, 0, {}, [](Walk& w) { w.rsp().pushViewport(); }, [](Walk& w) { EXPECT_EQ(w.rsp().viewportLevel, 1); }},
        {23, 0, {}, none, pushes(rdpDepth(&RDP::scissorStack))},
        {24, 0, {}, [](Walk& w) { w.state().rdp.pushScissor(); },
         [](Walk& w) { EXPECT_EQ(w.state().rdp.scissorStack.depth, 1); }},
        {25, 0, {}, none, pushes([](Walk& w) { return w.rsp().otherModeLevel; })},
        {26, 0, {}, [](Walk& w) { w.rsp().pushOtherMode(); }, [](Walk& w) { EXPECT_EQ(w.rsp().otherModeLevel, 1); }},
        {27, 0, {}, none, pushes(rdpDepth(&RDP::combineStack))},
        {28, 0, {}, [](Walk& w) { w.state().rdp.pushCombine(); },
         [](Walk& w) { EXPECT_EQ(w.state().rdp.combineStack.depth, 1); }},
        {29, 0, {}, none, pushes([](Walk& w) { return w.rsp().projectionLevel; })},
        {30, 0, {}, [](Walk& w) { w.rsp().pushProjectionMatrix(); },
         [](Walk& w) { EXPECT_EQ(w.rsp().projectionLevel, 1); }},
        {31, 0, {}, none, pushes(rdpDepth(&RDP::envColorStack))},
        {32, 0, {}, [](Walk& w) { w.state().rdp.pushEnvColor(); },
         [](Walk& w) { EXPECT_EQ(w.state().rdp.envColorStack.depth, 1); }},
        {33, 0, {}, none, pushes(rdpDepth(&RDP::blendColorStack))},
        {34, 0, {}, [](Walk& w) { w.state().rdp.pushBlendColor(); },
         [](Walk& w) { EXPECT_EQ(w.state().rdp.blendColorStack.depth, 1); }},
        {35, 0, {}, none, pushes(rdpDepth(&RDP::fogColorStack))},
        {36, 0, {}, [](Walk& w) { w.state().rdp.pushFogColor(); },
         [](Walk& w) { EXPECT_EQ(w.state().rdp.fogColorStack.depth, 1); }},
        {37, 0, {}, none, pushes(rdpDepth(&RDP::fillColorStack))},
        {38, 0, {}, [](Walk& w) { w.state().rdp.pushFillColor(); },
         [](Walk& w) { EXPECT_EQ(w.state().rdp.fillColorStack.depth, 1); }},
        {39, 0, {}, none, pushes(rdpDepth(&RDP::primColorStack))},
        {40, 0, {}, [](Walk& w) { w.state().rdp.pushPrimColor(); },
         [](Walk& w) { EXPECT_EQ(w.state().rdp.primColorStack.depth, 1); }},
        {41, 0, {}, none, pushes([](Walk& w) { return w.rsp().geometryModeLevel; })},
        {42, 0, {}, [](Walk& w) { w.rsp().pushGeometryMode(); },
         [](Walk& w) { EXPECT_EQ(w.rsp().geometryModeLevel, 1); }},
        {43, 0x200, {}, none, [](Walk& w) { EXPECT_EQ(w.state().extendedFloat, 0.5f); }},
        {44, 1, {}, none, [](Walk& w) { EXPECT_TRUE(w.state().extendedFlag); }},
        {45, recordAt, {}, [](Walk& w) { placeFloatMatrix(w, 2.0f); },
         [](Walk& w) { EXPECT_EQ(w.rsp().projectionCorrection.m[0], 2.0f); }},
        {46, recordAt, {}, [](Walk& w) { placeFloatMatrix(w, 3.0f); },
         [](Walk& w) { EXPECT_EQ(w.rsp().viewCorrection.m[5], 3.0f); }},
        {47, 0, {}, none, [](Walk& w) { EXPECT_EQ(w.rsp().noN, 1); }},
        // The second layout's push bit is inverted: a raw 0 pushes.
        {48, 0, {0, recordAt}, [](Walk& w) { placeFloatMatrix(w, 1.0f); },
         [](Walk& w) { EXPECT_EQ(w.rsp().modelViewLevel, 2); }},
        {49, 0x3, {0x00200000, 0x00300000}, none,
         [](Walk& w) {
             // w1 0x3 reaches override slot 1 with enabled 1; the two following words become its
             // buffer and base addresses.
             const VertexOverride& o = w.rsp().vertexOverrides[1];
             EXPECT_EQ(o.bufferAddress, 0x00200000u);
             EXPECT_EQ(o.baseAddress, 0x00300000u);
             EXPECT_EQ(o.enabled, 1);
         }},
        {50, (400u << 16) | 0xFFF8, {}, none,
         [](Walk& w) {
             // Both halves of w1 are signed quarter units: 400 / 4 = 100, and 0xFFF8 is -8, / 4 =
             // -2.
             EXPECT_EQ(w.state().extendedScale[0], 100.0f);
             EXPECT_EQ(w.state().extendedScale[1], -2.0f);
         }},
        {51, 0x6, {}, none, [](Walk& w) { EXPECT_EQ(w.state().rdp.rectUpscaleMode, 2); }},
    };
    // One row per index from 0 to 51; 52 is past the table.
    ASSERT_EQ(cases.size(), 52u);
    for (const IndexCase& c : cases) {
        SCOPED_TRACE("index " + std::to_string(c.index));
        Walk walk(GBIType::F3DEX2);
        c.before(walk);
        // Turns the set on, runs the row's command and followers, then the MOVEWORD and an end, so
        // segment 7 equals marker only if the row consumed exactly its following words.
        std::vector<std::uint32_t> words{signature, extendedOn, extended(c.index), c.w1};
        words.insert(words.end(), c.following.begin(), c.following.end());
        words.insert(words.end(), {setSegment7, marker, endList << 24, 0});
        for (std::size_t i = 0; i < words.size(); i++) {
            walk.place(listAt + 4 * static_cast<std::uint32_t>(i), {words[i]});
        }
        walk.walk();
        EXPECT_EQ(walk.rsp().segments[7], marker);
        c.check(walk);
    }
}

} // namespace
