// The display-list walk: ends, calls, branches and returns, microcode loads
// inside a list, the extended opcode's precedence, the raw RDP walk with its
// partial commands, draw-call groups and the walk's bounds. Lists are written
// as documents show them and swapped into the RDRAM image (rdram_image.h);
// the handlers are the test's own, installed in a table of the test's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/workload.h"
#include "interpret/extended_commands.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"
#include "rdram_image.h"
#include "ucode_fixture.h"

namespace {

using namespace Plix;

struct Visit {
    std::uint8_t opcode;
    std::uint64_t offset; // host offset of the command from rdram
    bool operator==(const Visit&) const = default;
};

std::vector<Visit> visits;
std::vector<std::vector<std::uint8_t>> rawCommands; // bytes each raw handler saw

std::uint64_t offsetOf(const State& state, const DisplayList* command) {
    return reinterpret_cast<std::uintptr_t>(command) - reinterpret_cast<std::uintptr_t>(state.memory.rdram());
}

void record(State& state, DisplayList*& command) { visits.push_back({command->opcode(), offsetOf(state, command)}); }

void endList(State& state, DisplayList*& command) {
    record(state, command);
    command = state.popReturnAddress();
}

// w0 bit 16 set: a branch, else a call; w1 the RDRAM offset of the target.
void callList(State& state, DisplayList*& command) {
    record(state, command);
    if (command->word0Bits(16, 1) == 0 && !state.pushReturnAddress(command)) {
        command = nullptr;
        return;
    }
    command = reinterpret_cast<DisplayList*>(state.fromRDRAM(command->w1)) - 1;
}

// w1 the text offset, w0's low 24 bits the data offset.
void loadUCode(State& state, DisplayList*& command) {
    record(state, command);
    state.interpreter->loadUCodeGBI(command->w1, command->word0Bits(0, 24), false);
}

void recordRaw(State&, DisplayList*& command) {
    const std::uint32_t length = rdpCommandLengths[command->opcode() & 0x3F] * 8;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(command);
    rawCommands.emplace_back(bytes, bytes + length);
}

void redirectRaw(State& state, DisplayList*& command) {
    recordRaw(state, command);
    command = nullptr;
}

int listLoads = 0;
int taskStarts = 0;

constexpr std::uint8_t opNoop = 0x00, opLoadUCode = 0xDD, opCall = 0xDE, opEnd = 0xDF, opTable = 0x64;

class dl_walk : public ::testing::Test {
protected:
    void SetUp() override {
        visits.clear();
        rawCommands.clear();
        listLoads = taskStarts = 0;
        savedExtended = extendedCommandTable();
        state.interpreter = &interpreter;
        state.workload = &workload;
        interpreter.state = &state;
        table.type = GBIType::F3DEX2;
        table.handlers[opNoop] = record;
        table.handlers[opTable] = record;
        table.handlers[opLoadUCode] = loadUCode;
        table.handlers[opCall] = callList;
        table.handlers[opEnd] = endList;
        interpreter.currentGBI = &table;
    }
    void TearDown() override { extendedCommandTable() = savedExtended; }

    void place(std::uint32_t offset, const std::vector<std::uint32_t>& words) {
        for (std::size_t i = 0; i < words.size(); i++) {
            rdram_image::place(memory, offset + 4 * static_cast<std::uint32_t>(i),
                               rdram_image::console_bytes({words[i]}));
        }
    }
    DisplayList* at(std::uint32_t offset) { return reinterpret_cast<DisplayList*>(memory.data() + offset); }
    void walk(std::uint32_t offset) { interpreter.processDisplayLists(offset, at(offset)); }

    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(1 << 20);
    State state{GuestMemoryView(memory.data(), memory.size())};
    Interpreter interpreter;
    Workload workload;
    GBI table;
    ExtendedCommandTable savedExtended{};
};

TEST_F(dl_walk, ends_on_the_first_command) {
    place(0x10000, {0xDF000000, 0x00000000, 0x00000000, 0x00000000});
    walk(0x10000);
    EXPECT_EQ(visits, (std::vector<Visit>{{opEnd, 0x10000}}));
    EXPECT_EQ(state.currentDisplayListAddress, 0x10000u);
    EXPECT_EQ(state.displayListCounter, 1u);
    EXPECT_FALSE(state.checkFramebufferRAMPending) << "the list looked for CPU writes first";
    EXPECT_EQ(state.popReturnAddress(), nullptr);
}

TEST_F(dl_walk, call_branch_and_return) {
    place(0x10000, {0x00000000, 0x00000000,   // no-op
                    0xDE000000, 0x00020000,   // call 0x20000
                    0x00000000, 0x00000000,   // no-op, after the return
                    0xDE010000, 0x00030000,   // branch 0x30000
                    0xDF000000, 0x00000000}); // never reached
    place(0x20000, {0x00000000, 0x00000000, 0xDF000000, 0x00000000});
    place(0x30000, {0x00000000, 0x00000000, 0xDF000000, 0x00000000});
    walk(0x10000);
    const std::vector<Visit> expected = {
        {opNoop, 0x10000}, {opCall, 0x10008}, {opNoop, 0x20000}, {opEnd, 0x20008},
        {opNoop, 0x10010}, {opCall, 0x10018}, {opNoop, 0x30000}, {opEnd, 0x30008},
    };
    EXPECT_EQ(visits, expected);
    EXPECT_TRUE(state.displayListStack.empty());
}

TEST_F(dl_walk, a_load_ucode_with_the_same_addresses_does_not_identify_again) {
    ucode_fixture::addFixtureRows();
    const std::vector<std::uint8_t> segments = ucode_fixture::memoryWith("text_plain", "data_plain");
    std::copy(segments.begin(), segments.end(), memory.begin());
    interpreter.currentGBI = nullptr;
    // A draw call under construction shows when a load closes it.
    workload.addFramebufferPair(0x100000, 0, 2, 320, 0);
    workload.framebufferPairs[0].addProjection(0, Projection::Perspective);
    state.drawCall.triangleCount = 1;
    // The RSP takes a family's constants only when a table is identified; a
    // value no table holds shows whether it did.
    constexpr std::uint32_t untouched = 0xA5A5A5A5u;
    state.rsp.cullBothMask = untouched;
    interpreter.loadUCodeGBI(ucode_fixture::textAt, ucode_fixture::dataAt, true);
    ASSERT_NE(interpreter.currentGBI, nullptr);
    GBI* identified = interpreter.currentGBI;
    ASSERT_EQ(state.rsp.cullBothMask, identified->constant(GBIConstant::CullBoth));
    state.rsp.cullBothMask = untouched;
    EXPECT_EQ(workload.drawCallCount, 0u); // a task's load closes nothing

    identified->handlers = table.handlers;
    identified->taskStartHook = [](State&) { taskStarts++; };
    identified->listLoadHook = [](State&) { listLoads++; };
    place(0x10000, {0xDD000000 | ucode_fixture::dataAt, ucode_fixture::textAt, 0x00000000, 0x00000000, 0xDF000000,
                    0x00000000});
    walk(0x10000);
    EXPECT_EQ(listLoads, 1);
    EXPECT_EQ(taskStarts, 0);
    EXPECT_EQ(workload.drawCallCount, 1u);
    EXPECT_EQ(state.rsp.cullBothMask, untouched); // not identified again
    EXPECT_EQ(interpreter.currentGBI, identified);
    EXPECT_EQ(visits.size(), 3u);

    // The next task runs the task hook, again without identifying.
    interpreter.loadUCodeGBI(ucode_fixture::textAt | 0x80000000u, ucode_fixture::dataAt, true);
    EXPECT_EQ(taskStarts, 1);
    EXPECT_EQ(state.rsp.cullBothMask, untouched);
}

TEST_F(dl_walk, a_load_ucode_of_an_unidentified_microcode_ends_the_walk_there) {
    place(0x10000, {0xDD004000, 0x00001000, 0x00000000, 0x00000000, 0xDF000000, 0x00000000});
    testing::internal::CaptureStderr();
    walk(0x10000);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(visits, (std::vector<Visit>{{opLoadUCode, 0x10000}}));
    EXPECT_EQ(interpreter.currentGBI, nullptr);
}

TEST_F(dl_walk, the_extended_dispatcher_wins_over_the_table) {
    extendedCommandTable()[9] = [](State& state, DisplayList*& command) {
        visits.push_back({0xEE, offsetOf(state, command)});
    };
    place(0x10000, {0x64000009, 0x0000003C, 0x64000034, 0x00000000, // index 52: past the table
                    0xDF000000, 0x00000000});
    state.setExtendedOpcode(0x164); // only the low byte counts
    EXPECT_EQ(interpreter.extendedOpcode, opTable);
    walk(0x10000);
    EXPECT_EQ(visits, (std::vector<Visit>{{0xEE, 0x10000}, {opEnd, 0x10010}}));

    visits.clear();
    state.clearExtendedOpcode();
    walk(0x10000);
    EXPECT_EQ(visits, (std::vector<Visit>{{opTable, 0x10000}, {opTable, 0x10008}, {opEnd, 0x10010}}));
}

class dl_walk_raw : public dl_walk {
protected:
    void SetUp() override {
        dl_walk::SetUp();
        rawTable.type = GBIType::RDP;
        rawTable.handlers[0x0F] = recordRaw;
        rawTable.handlers[0x27] = recordRaw;
        rawTable.handlers[0x29] = recordRaw;
        state.rdp.rdpGBI = &rawTable;
    }
    GBI rawTable;
};

TEST_F(dl_walk_raw, a_triangle_split_over_three_calls_is_dispatched_once) {
    // A shaded, textured, depth-buffered triangle: 22 words, then a pipe sync.
    std::vector<std::uint32_t> words;
    for (std::uint32_t i = 0; i < 44; i++) {
        words.push_back(0x01010101u * (i + 1));
    }
    words[0] = 0x0F000000 | 0x00123456;
    std::vector<std::uint8_t> console;
    for (std::uint32_t w : words) {
        const std::vector<std::uint8_t> b = rdram_image::console_bytes({w});
        console.insert(console.end(), b.begin(), b.end());
    }
    const std::vector<std::uint8_t> sync = rdram_image::console_bytes({0x27000000, 0x00000000});
    console.insert(console.end(), sync.begin(), sync.end());
    rdram_image::place(memory, 0x10000, console);
    const std::vector<std::uint8_t> triangle(memory.begin() + 0x10000, memory.begin() + 0x10000 + 176);

    auto* bytes = memory.data() + 0x10000;
    const auto feed = [&](std::uint32_t from, std::uint32_t to) {
        interpreter.processRDPLists(0x10000 + from, reinterpret_cast<DisplayList*>(bytes + from),
                                    reinterpret_cast<DisplayList*>(bytes + to));
    };
    feed(0, 100);
    EXPECT_TRUE(rawCommands.empty());
    feed(100, 150);
    EXPECT_TRUE(rawCommands.empty());
    feed(150, 176 + 8);
    ASSERT_EQ(rawCommands.size(), 2u);
    EXPECT_EQ(rawCommands[0], triangle);
    EXPECT_EQ(rawCommands[1][3], 0x27); // the top byte of word 0
    EXPECT_EQ(state.rdp.partialCommandMissing, 0u);
    EXPECT_EQ(state.displayListCounter, 3u);
}

TEST_F(dl_walk_raw, a_raw_handler_cannot_move_the_walk) {
    rawTable.handlers[0x27] = redirectRaw;
    place(0x10000, {0x27000000, 0x00000000, 0x29000000, 0x00000000});
    interpreter.processRDPLists(0x10000, at(0x10000), at(0x10010));
    ASSERT_EQ(rawCommands.size(), 2u);
    EXPECT_EQ(rawCommands[1][3], 0x29);
}

TEST_F(dl_walk, an_end_with_an_empty_stack_ends_the_walk) {
    EXPECT_EQ(state.popReturnAddress(), nullptr);
    DisplayList* marker = at(0x100);
    ASSERT_TRUE(state.pushReturnAddress(marker));
    EXPECT_EQ(state.popReturnAddress(), marker);
    EXPECT_EQ(state.popReturnAddress(), nullptr);
}

TEST_F(dl_walk, extended_values) {
    EXPECT_EQ(state.extendedScale, (std::array<float, 4>{8092.0f, 8092.0f, 0.0f, 0.0f}));
    state.setExtendedScale(static_cast<std::int16_t>(0xFFFC), 6);
    EXPECT_EQ(state.extendedScale, (std::array<float, 4>{-1.0f, 1.5f, 0.0f, 0.0f}));
    state.setExtendedFloat(512 / 1024.0f);
    EXPECT_EQ(state.extendedFloat, 0.5f);
    state.setDirectAddressing(2);
    EXPECT_TRUE(state.extendedFlag);
    state.setRefreshRate(30);
    state.setRenderToRAM(0);
    EXPECT_EQ(state.refreshRateOverride, 30);
    EXPECT_EQ(state.renderToRAMOverride, 0);
}

TEST_F(dl_walk, a_branch_outside_guest_memory_ends_the_walk_with_one_line) {
    place(0x10000, {0xDE010000, 0x00100000, 0x00000000, 0x00000000}); // branch to the end of the window
    place(0x20000, {0xDE010000, 0x7FFFFFF8, 0x00000000, 0x00000000}); // and far past it
    testing::internal::CaptureStderr();
    walk(0x10000);
    walk(0x20000);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(visits, (std::vector<Visit>{{opCall, 0x10000}, {opCall, 0x20000}}));
    EXPECT_EQ(printed, "[plix] display-list command at host offset 0x100000 lies outside guest memory; the list "
                       "ends there\n");
}

TEST_F(dl_walk, raw_commands_outside_guest_memory_are_skipped_with_one_line) {
    testing::internal::CaptureStderr();
    interpreter.processRDPLists(0xFFFF8, at(0xFFFF8), at(0x100008));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "[plix] raw RDP commands at host offsets 0xFFFF8 to 0x100008 leave guest memory; they are "
                       "skipped\n");
    EXPECT_EQ(state.rdp.partialCommandMissing, 0u);
}

// The second family's own table, with a command of no family (0x00, the
// extended signature's slot) recording where the walk went.
class dl_walk_family : public dl_walk {
protected:
    void SetUp() override {
        dl_walk::SetUp();
        family.setupFamily(GBIType::F3DEX2);
        family.handlers[opNoop] = record;
        interpreter.currentGBI = &family;
    }
    GBI family;
};

// A list that ends early inside a call leaves nothing for the next list's
// end to return into: list B below ends at its own end, not in the tail of
// list A.
TEST_F(dl_walk_family, frame_carry_over_no_early_end_leaves_return_addresses) {
    constexpr std::uint32_t listA = 0x10000, listB = 0x40000, calledAt = 0x20000;
    constexpr std::uint32_t noop = 0x00000000, call = 0xDE000000, branch = 0xDE010000, end = 0xDF000000;
    struct Row {
        const char* name;
        std::vector<std::uint32_t> called; // the list A calls
        std::uint32_t at = calledAt;
    };
    const Row rows[] = {
        {"a branch outside guest memory", {branch, 0x00100000}},
        {"a microcode load that identifies nothing",
         {0xE1000000, ucode_fixture::dataAt, 0xDD000000, ucode_fixture::textAt}},
        // The texture rectangle's two further words lie past the window.
        {"a rectangle whose words leave guest memory", {0xE4000000, 0x00000000}, 0xFFFF8},
        {"a branch to itself", {branch, calledAt}},
        {"a call to itself", {call, calledAt}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::fill(memory.begin(), memory.end(), 0);
        visits.clear();
        interpreter.currentGBI = &family;
        interpreter.lastTextAddress = interpreter.lastDataAddress = 0;
        interpreter.commandBudget = 4096; // the branch to itself is cut short sooner
        place(listA, {noop, 0, call, row.at, noop, 0, end, 0});
        place(row.at, row.called);
        place(listB, {noop, 0, end, 0});

        testing::internal::CaptureStderr();
        walk(listA);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(state.displayListStack.empty());
        ASSERT_FALSE(visits.empty());
        EXPECT_EQ(visits.back(), (Visit{opNoop, listA})) << "A never came back from its call";

        visits.clear();
        interpreter.currentGBI = &family; // the next task's microcode
        walk(listB);
        EXPECT_EQ(visits, (std::vector<Visit>{{opNoop, listB}}));
        EXPECT_TRUE(state.displayListStack.empty());
    }
}

// A list without an end (a branch to itself), a call to itself and a chain
// of calls deeper than the return stack holds: each is ended with one line
// naming where it stopped, and leaves the return stack empty. Each is walked
// twice, for the line is printed once.
TEST_F(dl_walk_family, dl_limits_a_list_without_an_end_is_cut_with_one_line) {
    constexpr std::uint32_t listAt = 0x10000, chainAt = 0x20000;
    constexpr std::uint32_t call = 0xDE000000, branch = 0xDE010000, end = 0xDF000000;
    struct Row {
        const char* name;
        std::uint32_t start;
        std::string line;
    };
    place(listAt, {branch, listAt});
    place(listAt + 8, {call, listAt + 8});
    // Lists of two commands from chainAt on, each calling the next.
    for (std::uint32_t k = 0; k < 300; k++) {
        place(chainAt + 16 * k, {call, chainAt + 16 * (k + 1), end, 0});
    }
    const Row rows[] = {
        {"a branch to itself", listAt,
         "[plix] display-list command at 0x10000 is past the walk's budget of 16777216 commands; the list ends "
         "there\n"},
        {"a call to itself", listAt + 8,
         "[plix] display-list call at 0x10008 nests deeper than 256 lists; the list ends there\n"},
        // The 257th call, in the 257th list, is one too many.
        {"a chain of calls", chainAt,
         "[plix] display-list call at 0x21000 nests deeper than 256 lists; the list ends there\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        state.reportedCommandBudget = state.reportedReturnStackFull = false;
        testing::internal::CaptureStderr();
        for (int twice = 0; twice < 2; twice++) {
            walk(row.start);
            EXPECT_TRUE(state.displayListStack.empty());
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.line);
    }
}

// A raw list that an extended command branches back to its start ends the
// same way.
TEST_F(dl_walk_raw, dl_limits_a_raw_list_branching_to_itself_is_cut_with_one_line) {
    extendedCommandTable()[4] = [](State& state, DisplayList*& command) {
        command = reinterpret_cast<DisplayList*>(state.fromRDRAM(command->w1)) - 1;
    };
    state.setExtendedOpcode(0x3E);
    place(0x10000, {0x3E000004, 0x00010000});
    testing::internal::CaptureStderr();
    for (int walk = 0; walk < 2; walk++) {
        interpreter.processRDPLists(0x10000, at(0x10000), at(0x10008));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[plix] display-list command at 0x10000 is past the walk's budget of 16777216 commands; the list ends "
              "there\n");
}

TEST_F(dl_walk, draw_call_groups_record_what_was_drawn) {
    int keyA = 0, keyB = 0;
    workload.addFramebufferPair(0x100000, 0, 2, 320, 0);
    workload.framebufferPairs[0].addProjection(0, Projection::Perspective);
    workload.drawCallCount = 5;
    state.drawCall.triangleCount = 1;
    state.beginDrawCallGroup(&keyA); // closes the draw call before the group
    EXPECT_EQ(workload.drawCallCount, 6u);
    state.drawCall.triangleCount = 1;
    state.beginDrawCallGroup(&keyA); // the same group: nothing happens
    EXPECT_EQ(workload.drawCallCount, 6u);
    state.flush();
    state.drawCall.triangleCount = 1;
    state.endDrawCallGroup(); // closes the second draw call
    ASSERT_EQ(workload.drawCallGroups.size(), 1u);
    EXPECT_EQ(workload.drawCallGroups[0].drawCallIndex, 1u) << "its place in the projection";
    EXPECT_EQ(workload.drawCallGroups[0].drawCallCount, 2u);
    EXPECT_EQ(workload.drawCallGroups[0].key, &keyA);
    EXPECT_EQ(state.drawCallGroup.key, nullptr);

    state.beginDrawCallGroup(&keyB); // draws nothing
    state.endDrawCallGroup();
    state.endDrawCallGroup(); // none open
    EXPECT_EQ(workload.drawCallGroups.size(), 1u);
}

} // namespace
