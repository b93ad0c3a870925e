// The frame-rate prologue in scratch RDRAM: the once-only scan of the
// scratch area, the logic rate from the task interval, the words written
// for each combination of rate and HUD, and the prologue walked by the
// renderer's interpreter into a list of the game's own.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/workload.h"
#include "declared_rate.h"
#include "dl_prologue.h"
#include "interpret/gbi.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"

namespace {

using namespace cvrecomp::renderer;

constexpr std::uint32_t rdram_size = 0x800000;
constexpr std::uint32_t signature = 0xE0504C78;

std::uint32_t word_at(const std::vector<std::uint8_t>& rdram, std::uint32_t offset) {
    std::uint32_t word = 0;
    std::memcpy(&word, rdram.data() + offset, sizeof(word));
    return word;
}

void put_word(std::vector<std::uint8_t>& rdram, std::uint32_t offset, std::uint32_t word) {
    std::memcpy(rdram.data() + offset, &word, sizeof(word));
}

std::vector<std::uint32_t> prologue_words(const std::vector<std::uint8_t>& rdram, std::size_t count) {
    std::vector<std::uint32_t> words;
    for (std::size_t i = 0; i < count; i++) {
        words.push_back(word_at(rdram, scratch_rdram_offset + 4 * static_cast<std::uint32_t>(i)));
    }
    return words;
}

TEST(frame_prologue, scan_finds_the_first_used_word_of_496) {
    struct Case {
        const char* name;
        std::uint32_t offset; // 0: nothing written
        std::optional<std::uint32_t> expected;
    };
    for (const Case& c : {Case{"all zero", 0, std::nullopt}, Case{"first word", 0x7FF000, 0u},
                          Case{"word 495", 0x7FF7BC, 495u}, Case{"word 496 is the HUD pass's", 0x7FF7C0, std::nullopt},
                          Case{"below the area", 0x7FEFFC, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> rdram(rdram_size);
        if (c.offset != 0) put_word(rdram, c.offset, 0x1);
        EXPECT_EQ(first_used_scratch_word(rdram.data()), c.expected);
    }
}

// The only case that runs the process-wide check: its answer is kept.
TEST(frame_prologue, failed_check_is_reported_once_and_kept) {
    std::vector<std::uint8_t> rdram(rdram_size);
    put_word(rdram, 0x7FF7BC, 0xDEADBEEF);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(check_scratch_rdram_free(rdram.data()));
    std::memset(rdram.data() + scratch_rdram_offset, 0, 4 * scratch_rdram_words);
    EXPECT_FALSE(check_scratch_rdram_free(rdram.data()));
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(messages, "[gfx] scratch RDRAM at 0x807FF000 unexpectedly in use (word 495); high framerate "
                        "interpolation and HUD relocation disabled\n");
}

TEST(frame_prologue, logic_rate_from_the_interval) {
    struct Case {
        double interval_ms;
        std::int32_t rate;
    };
    for (const Case& c : {Case{16.6, 60}, Case{33.3, 30}, Case{200.0, 10}, Case{10.0, 60}, Case{95.0, 11},
                          Case{99.0, 10}}) {
        SCOPED_TRACE(c.interval_ms);
        EXPECT_EQ(logic_rate(c.interval_ms), c.rate);
    }
}

// The rate declared from each list's measured rate, worked by hand from the
// rule (declared_rate.h): within 1 Hz of the declared rate counts as it; a
// new rate needs six lists in a row away from it and within 1 Hz of the
// first of them, and is their mean, rounded half up.
TEST(frame_prologue, declared_rate_hysteresis) {
    struct Declared {
        std::size_t list;
        std::int32_t rate;
        bool operator==(const Declared&) const = default;
    };
    struct Case {
        const char* name;
        std::vector<std::int32_t> measured;
        std::vector<Declared> declared;
    };
    const Case cases[] = {
        {"steady", {30, 30, 30, 30}, {{0, 30}}},
        {"jitter across the 12/13 boundary", {12, 13, 12, 13, 13, 12, 13, 12, 13, 13, 12, 13}, {{0, 12}}},
        // 10 and 15 leave 12 by more than 1 Hz, but never twice in a row.
        {"a loaded machine's wander", {12, 10, 11, 13, 15, 12, 11, 13, 10, 15, 12, 13, 10, 11, 15, 12}, {{0, 12}}},
        // The averaged interval passes 27, 25, 23 on its way: each starts a
        // run of its own; 21, 21, 20, 20, 20, 20 hold, mean 20.33.
        {"a real change, 30 to 20 Hz",
         {30, 30, 27, 25, 23, 22, 21, 21, 20, 20, 20, 20, 20, 20},
         {{0, 30}, {11, 20}}},
        {"five lists away are not enough", {30, 20, 20, 20, 20, 20, 30, 20}, {{0, 30}}},
        {"six are", {30, 20, 20, 20, 20, 20, 20, 20}, {{0, 30}, {6, 20}}},
        {"the mean of 22.5 rounds up", {20, 22, 23, 22, 23, 22, 23}, {{0, 20}, {6, 23}}},
        {"a change back holds again", {20, 30, 30, 30, 30, 30, 30, 20, 20, 20, 20, 20, 20},
         {{0, 20}, {6, 30}, {12, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeclaredRate declared;
        std::vector<Declared> declarations;
        for (std::size_t list = 0; list < c.measured.size(); list++) {
            if (offer_measured_rate(declared, c.measured[list])) declarations.push_back({list, *declared.rate});
        }
        EXPECT_EQ(declarations, c.declared);
        EXPECT_EQ(declared.rate, c.declared.back().rate) << "the rate written to every list";
    }
}

TEST(frame_prologue, words_for_rate_and_hud) {
    struct Case {
        const char* name;
        std::optional<std::int32_t> rate;
        bool hud;
        std::vector<std::uint32_t> words;
    };
    const std::uint32_t branch = 0x40100000;
    for (const Case& c : {
             Case{"rate, HUD not redirected", 30, false,
                  {signature, 0x10000064, 0x64000009, 30, signature, 0x20000000, signature, branch}},
             Case{"no rate, HUD redirected", std::nullopt, true,
                  {signature, 0x10000064, 0x64000008, 0x00400000, 0x00040000, 0xFB000000, 0x00000000, 0xFFFFFFFF,
                   signature, branch}},
             Case{"rate and HUD", 60, true,
                  {signature, 0x10000064, 0x64000009, 60, 0x64000008, 0x00400000, 0x00040000, 0xFB000000,
                   0x00000000, 0xFFFFFFFF, signature, branch}},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> rdram(rdram_size);
        const std::size_t count = write_dl_prologue(rdram.data(), 0x100000, c.rate, c.hud);
        ASSERT_EQ(count, c.words.size());
        EXPECT_EQ(prologue_words(rdram, count), c.words);
    }
}

TEST(frame_prologue, branch_keeps_28_bits_of_the_entry) {
    std::vector<std::uint8_t> rdram(rdram_size);
    const std::size_t count = write_dl_prologue(rdram.data(), 0x3FFFFF8, std::nullopt, true);
    EXPECT_EQ(word_at(rdram, scratch_rdram_offset + 4 * static_cast<std::uint32_t>(count - 1)), 0x43FFFFF8u);
}

// The game's list after the prologue's branch, walked through the second
// layout's table as the renderer walks it: the rate is declared, the set is
// off again before the game's list, whose commands all run.
TEST(frame_prologue, game_list_runs_after_the_branch) {
    std::vector<std::uint8_t> rdram(rdram_size);
    const auto state = std::make_unique<Plix::State>(Plix::GuestMemoryView(rdram.data(), rdram.size()));
    const auto workload = std::make_unique<Plix::Workload>();
    state->workload = workload.get();
    Plix::Interpreter interpreter;
    interpreter.state = state.get();
    state->interpreter = &interpreter;
    Plix::GBI table;
    table.setupFamily(Plix::GBIType::F3DEX2);
    interpreter.currentGBI = &table;
    state->rsp.setGBI(&table);

    // The game's list: MOVEWORD of segment 7 with an opcode-0x64 word after
    // it, then the end of the list.
    const std::uint32_t entry = 0x100000;
    const std::uint32_t list[] = {0xDB06001C, 0x00ABC000, 0x64000009, 45, 0xDF000000, 0};
    for (std::uint32_t i = 0; i < 6; i++) put_word(rdram, entry + 4 * i, list[i]);

    write_dl_prologue(rdram.data(), entry, 30, false);
    interpreter.processDisplayLists(scratch_rdram_offset,
                                    reinterpret_cast<Plix::DisplayList*>(rdram.data() + scratch_rdram_offset));
    EXPECT_EQ(state->refreshRateOverride, 30);
    EXPECT_EQ(state->rsp.segments[7], 0x00ABC000u);
    EXPECT_EQ(interpreter.extendedOpcode, 0);
}

} // namespace
