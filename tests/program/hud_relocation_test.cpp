// The HUD relocation pass over the game's 8 MB of RDRAM: which calls it
// redirects, the wrappers it writes for them, the bounds of its walk, and a
// list redirected once and walked again.

#include "hud_relocation.h"

#include "binding_passes.h"
#include "dl_prologue.h"
#include "renderer_binding.h"

#include "app/workload.h"
#include "interpret/gbi.h"
#include "interpret/interpreter.h"
#include "interpret/state.h"

#include "guarded_rdram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace cvrecomp::renderer;
using test_rdram::GuardedRdram;

constexpr std::uint32_t entry = 0x100000;
constexpr std::uint32_t call = 0xDE000000;
constexpr std::uint32_t branch = 0xDE010000;
constexpr std::uint32_t end_dl = 0xDF000000;
constexpr std::uint32_t no_op = 0xE7000000; // a sync

// The elements' sub-lists, as the game calls them.
constexpr std::uint32_t reticle_p1 = 0x801C8470;
constexpr std::uint32_t health_backing = 0x801BCE30;
constexpr std::uint32_t health_jet_glyph = 0x801BD070;
constexpr std::uint32_t health_number_panel = 0x801BD2B0;
constexpr std::uint32_t health_digits = 0x800F2B50;
constexpr std::uint32_t health_backing_team_b = 0x801BCF50;

// Wrapper lists: 0x807FF040 + (2 x element + variant) x 48.
constexpr std::uint32_t reticle_p1_wrapper = 0x7FF040;
constexpr std::uint32_t backing_wrapper = 0x7FF1C0;        // element 4, variant 0
constexpr std::uint32_t backing_wrapper_team = 0x7FF1F0;   // element 4, variant 1
constexpr std::uint32_t digits_wrapper = 0x7FF2E0;         // element 7, variant 0
constexpr std::uint32_t backing_team_b_wrapper = 0x7FF490; // element 11, variant 1
constexpr std::uint32_t number_panel_wrapper = 0x7FF280;   // element 6, variant 0
constexpr std::uint32_t first_region_wrapper = 0x7FF640;

// An unknown sub-list at `at` that draws one texture rectangle, in quarter
// pixels, and returns.
void put_rectangle_list(GuardedRdram& rdram, std::uint32_t at, std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx,
                        std::uint32_t lry) {
    rdram.put(at, {0xE4000000 | lrx << 12 | lry, ulx << 12 | uly, 0xE1000000, 0, 0xF1000000, 0, end_dl, 0});
}

std::vector<std::uint32_t> words_at(const GuardedRdram& rdram, std::uint32_t offset, std::uint32_t count) {
    std::vector<std::uint32_t> words;
    for (std::uint32_t i = 0; i < count; i++)
        words.push_back(rdram.word(offset + 4 * i));
    return words;
}

// A wrapper: alignment, call of `sub_list`, alignment restored, end.
std::vector<std::uint32_t> wrapper(std::uint32_t origin, std::uint32_t offsets_first, std::uint32_t offsets_second,
                                   std::uint32_t sub_list) {
    return {0x64000006, origin, offsets_first, offsets_second, call, sub_list, 0x64000006, 0x00800800, 0, 0, end_dl, 0};
}

struct Pass {
    GuardedRdram rdram;
    HudRelocationState state;
    std::string messages;

    std::uint32_t run(const HudSettings& settings = {}) {
        testing::internal::CaptureStderr();
        const std::uint32_t count = relocate_hud(state, rdram.data(), entry, settings);
        messages += testing::internal::GetCapturedStderr();
        return count;
    }
    // Word 1 of the command at `at`: where a call leads.
    std::uint32_t called(std::uint32_t at) const { return rdram.word(at + 4); }
};

TEST(hud_relocation, conditional_element_follows_a_non_conditional_one) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> list;
        std::uint32_t count;
        std::uint32_t first_call;  // word 1 of the list's first call after the pass
        std::uint32_t second_call; // of the second, when there is one
    };
    const Case cases[] = {
        {"digits alone", {call, health_digits, end_dl, 0}, 0, health_digits, 0},
        {"digits and backing",
         {call, health_digits, call, health_backing, end_dl, 0},
         2,
         0x80000000 | digits_wrapper,
         0x80000000 | backing_wrapper},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pass pass;
        ASSERT_NE(pass.rdram.data(), nullptr);
        pass.rdram.put(entry, c.list);
        EXPECT_EQ(pass.run(), c.count);
        EXPECT_EQ(pass.called(entry), c.first_call);
        if (c.count == 2) {
            EXPECT_EQ(pass.called(entry + 8), c.second_call);
            EXPECT_EQ(words_at(pass.rdram, backing_wrapper, 12), wrapper(0, 0, 0, health_backing));
            EXPECT_EQ(pass.messages, "[hud] relocation active: 2 element redirects this frame\n");
        } else {
            EXPECT_EQ(pass.messages, "");
        }
    }
}

// A health fill drawn inside the team-B health region (231, 172)-(289, 220)
// and outside both single-set regions.
TEST(hud_relocation, team_b_element_switches_the_frame_to_variant_1_and_team_regions) {
    struct Case {
        const char* name;
        bool team_b;
        std::uint32_t count;
        std::uint32_t backing_call;
        std::uint32_t fill_call;
    };
    const std::uint32_t fill_list = 0x80200000;
    for (const Case& c :
         {Case{"team B element", true, 3, 0x80000000 | backing_wrapper_team, 0x80000000 | first_region_wrapper},
          Case{"no team B element", false, 1, 0x80000000 | backing_wrapper, fill_list}}) {
        SCOPED_TRACE(c.name);
        Pass pass;
        ASSERT_NE(pass.rdram.data(), nullptr);
        // The backing comes before the team-B element, and is still variant 1.
        pass.rdram.put(entry, {call, health_backing, call, fill_list, c.team_b ? call : no_op,
                               c.team_b ? health_backing_team_b : 0, end_dl, 0});
        put_rectangle_list(pass.rdram, 0x200000, 4 * 232, 4 * 175, 4 * 288, 4 * 215);

        EXPECT_EQ(pass.run(), c.count);
        EXPECT_EQ(pass.called(entry), c.backing_call);
        EXPECT_EQ(pass.called(entry + 8), c.fill_call);
        if (c.team_b) {
            EXPECT_EQ(pass.called(entry + 16), 0x80000000 | backing_team_b_wrapper);
            // Anchored right, calling what the game called.
            EXPECT_EQ(words_at(pass.rdram, first_region_wrapper, 12),
                      wrapper(0x400400, 0xFB000000, 0xFB000000, fill_list));
            EXPECT_EQ(pass.messages, "[hud] health fill (team B) matched by region at sub-DL 0x80200000\n"
                                     "[hud] relocation active: 3 element redirects this frame\n");
        } else {
            EXPECT_EQ(words_at(pass.rdram, first_region_wrapper, 12), std::vector<std::uint32_t>(12, 0));
        }
    }
}

TEST(hud_relocation, full_height_moves_element_and_region_wrappers_down_80) {
    Pass pass;
    ASSERT_NE(pass.rdram.data(), nullptr);
    pass.rdram.put(entry, {call, health_backing, call, 0x80200000, end_dl, 0});
    put_rectangle_list(pass.rdram, 0x200000, 80, 688, 360, 880);
    EXPECT_EQ(pass.run({true, 0}), 2u);
    EXPECT_EQ(words_at(pass.rdram, backing_wrapper, 12), wrapper(0, 0x50, 0x50, health_backing));
    EXPECT_EQ(words_at(pass.rdram, first_region_wrapper, 12), wrapper(0, 0x50, 0x50, 0x80200000));
    // A reticle has no y shift.
    EXPECT_EQ(words_at(pass.rdram, reticle_p1_wrapper, 12), wrapper(0x200200, 0xFD800000, 0xFD800000, reticle_p1));
}

// Horizontal extended aim in a 16:9 window: the rail is 170, 42 beyond the
// 4:3 one, and the reticles move 4 x 42 quarter pixels further left. Only
// the reticles move; the wrappers follow a change of the extra width.
TEST(hud_relocation, extended_aim_at_16_9_moves_the_reticles) {
    set_hud_relocation_available(true);
    set_extended_aim(true, false);
    set_window_aspect_ratio(16.0 / 9.0);
    const AimRails rails = get_aim_rails();
    ASSERT_EQ(rails.extra_horizontal, 42);

    Pass pass;
    ASSERT_NE(pass.rdram.data(), nullptr);
    pass.rdram.put(entry, {call, reticle_p1, end_dl, 0});
    EXPECT_EQ(pass.run({false, rails.extra_horizontal}), 1u);
    EXPECT_EQ(pass.called(entry), 0x80000000 | reticle_p1_wrapper);
    EXPECT_EQ(words_at(pass.rdram, reticle_p1_wrapper, 12), wrapper(0x200200, 0xFCD80000, 0xFCD80000, reticle_p1));
    EXPECT_EQ(words_at(pass.rdram, backing_wrapper, 12), wrapper(0, 0, 0, health_backing));

    pass.run({false, 0});
    EXPECT_EQ(words_at(pass.rdram, reticle_p1_wrapper, 12), wrapper(0x200200, 0xFD800000, 0xFD800000, reticle_p1));
}

TEST(hud_relocation, region_box_must_lie_inside_the_region) {
    struct Case {
        const char* name;
        std::uint32_t right; // quarter pixels
        std::uint32_t count;
        std::uint32_t fill_call;
    };
    for (const Case& c :
         {Case{"(80, 688)-(360, 880) is the health fill region", 360, 2, 0x80000000 | first_region_wrapper},
          Case{"one pixel wider on the right", 364, 1, 0x80200000}}) {
        SCOPED_TRACE(c.name);
        Pass pass;
        ASSERT_NE(pass.rdram.data(), nullptr);
        pass.rdram.put(entry, {call, 0x80200000, call, health_backing, end_dl, 0});
        put_rectangle_list(pass.rdram, 0x200000, 80, 688, c.right, 880);
        EXPECT_EQ(pass.run(), c.count);
        EXPECT_EQ(pass.called(entry), c.fill_call);
        EXPECT_EQ(pass.called(entry + 8), 0x80000000 | backing_wrapper);
    }
}

// The branch leads into the jet glyph's own list, which the walk then reads:
// the panel it calls is redirected, the branch is not.
TEST(hud_relocation, branch_to_an_element_is_followed_not_redirected) {
    Pass pass;
    ASSERT_NE(pass.rdram.data(), nullptr);
    pass.rdram.put(entry, {call, health_backing, branch, health_jet_glyph});
    pass.rdram.put(health_jet_glyph & 0xFFFFFF, {call, health_number_panel, end_dl, 0});
    EXPECT_EQ(pass.run(), 2u);
    EXPECT_EQ(pass.called(entry + 8), health_jet_glyph);
    EXPECT_EQ(pass.called(health_jet_glyph & 0xFFFFFF), 0x80000000 | number_panel_wrapper);
}

// Each list ends in a call of the backing; the count says whether the walk
// got there.
TEST(hud_relocation, walk_ends_quietly_at_its_bounds) {
    struct Case {
        const char* name;
        std::function<void(GuardedRdram&)> build;
        std::uint32_t count;
    };
    const auto no_ops = [](GuardedRdram& rdram, std::uint32_t commands) {
        for (std::uint32_t i = 0; i < commands; i++)
            rdram.put(entry + 8 * i, {no_op, 0});
        rdram.put(entry + 8 * commands, {call, health_backing, end_dl, 0});
    };
    // Unknown lists each calling the next, `depth` of them, the last calling
    // the backing.
    const auto nested = [](GuardedRdram& rdram, std::uint32_t depth) {
        rdram.put(entry, {call, 0x80200000, end_dl, 0});
        for (std::uint32_t level = 0; level < depth; level++) {
            const std::uint32_t at = 0x200000 + 0x100 * level;
            rdram.put(at, {call, level + 1 == depth ? health_backing : 0x80000000 | (at + 0x100), end_dl, 0});
        }
    };
    const auto backings = [](GuardedRdram& rdram, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; i++)
            rdram.put(entry + 8 * i, {call, health_backing});
        rdram.put(entry + 8 * count, {end_dl, 0});
    };
    const Case cases[] = {
        {"the 16384th command is read", [&](GuardedRdram& r) { no_ops(r, 16383); }, 1},
        {"the 16385th is not", [&](GuardedRdram& r) { no_ops(r, 16384); }, 0},
        {"texture rectangles count 3",
         [&](GuardedRdram& r) {
             for (std::uint32_t i = 0; i < 5461; i++)
                 r.put(entry + 24 * i, {0xE4000000, 0, 0xE1000000, 0, 0xF1000000, 0});
             r.put(entry + 24 * 5461, {no_op, 0, call, health_backing, end_dl, 0});
         },
         0},
        {"8 nested unknown calls", [&](GuardedRdram& r) { nested(r, 8); }, 1},
        {"a 9th is not entered", [&](GuardedRdram& r) { nested(r, 9); }, 0},
        {"24 element calls", [&](GuardedRdram& r) { backings(r, 24); }, 24},
        {"no more than 24 redirected", [&](GuardedRdram& r) { backings(r, 30); }, 24},
        {"a list running into the end of RDRAM",
         [&](GuardedRdram& r) {
             r.put(entry, {branch, 0x807FFFF0});
             r.put(0x7FFFF0, {call, health_backing, no_op, 0});
         },
         1},
        {"a call past the end of RDRAM",
         [&](GuardedRdram& r) {
             r.put(entry, {call, 0x80FFFFF8, end_dl, 0});
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pass pass;
        ASSERT_NE(pass.rdram.data(), nullptr);
        c.build(pass.rdram);
        EXPECT_EQ(pass.run(), c.count);
    }
}

// The game has not rebuilt its list since the last pass: its calls lead to
// the wrappers already. They are the same redirects again, and no wrapper is
// ever made to call a wrapper (which the renderer would follow for good).
TEST(hud_relocation, list_walked_again_keeps_every_wrapper_calling_the_game) {
    Pass pass;
    ASSERT_NE(pass.rdram.data(), nullptr);
    pass.rdram.put(entry, {call, health_backing, call, 0x80200000, call, health_digits, end_dl, 0});
    put_rectangle_list(pass.rdram, 0x200000, 80, 688, 360, 880);
    const HudSettings full_height{true, 0};
    ASSERT_EQ(pass.run(full_height), 3u);
    const std::vector<std::uint32_t> list_after_first = words_at(pass.rdram, entry, 8);
    const std::vector<std::uint32_t> scratch_after_first = words_at(pass.rdram, 0x7FF000, 496);

    EXPECT_EQ(pass.run(full_height), 3u);
    EXPECT_EQ(words_at(pass.rdram, entry, 8), list_after_first);
    EXPECT_EQ(words_at(pass.rdram, 0x7FF000, 496), scratch_after_first);
    const std::uint32_t sub_lists[16] = {0x801C8470, 0x801C8590, 0x801C86B0, 0x801C87D0, 0x801BCE30, 0x801BD070,
                                         0x801BD2B0, 0x800F2B50, 0x801C25F0, 0x801B6CB0, 0x801B6DD0, 0x801BCF50,
                                         0x801BD190, 0x801BD3D0, 0x800F2BF0, 0x801C2890};
    for (std::uint32_t slot = 0; slot < 32; slot++) {
        EXPECT_EQ(pass.rdram.word(0x7FF040 + 48 * slot + 20), sub_lists[slot / 2]) << "element wrapper " << slot;
    }
    EXPECT_EQ(pass.rdram.word(first_region_wrapper + 20), 0x80200000u);
}

// A surviving redirect keeps its region wrapper: a new candidate in the same
// list takes the next slot instead of rewriting the one still called.
TEST(hud_relocation, new_candidate_beside_a_surviving_redirect_takes_a_free_slot) {
    Pass pass;
    ASSERT_NE(pass.rdram.data(), nullptr);
    pass.rdram.put(entry, {call, health_backing, call, 0x80200000, end_dl, 0});
    put_rectangle_list(pass.rdram, 0x200000, 80, 688, 360, 880);
    ASSERT_EQ(pass.run(), 2u);
    ASSERT_EQ(pass.called(entry + 8), 0x80000000 | first_region_wrapper);

    // The game adds a call of another health fill after the first.
    pass.rdram.put(entry + 16, {call, 0x80300000, end_dl, 0});
    put_rectangle_list(pass.rdram, 0x300000, 84, 700, 300, 860);
    EXPECT_EQ(pass.run(), 3u);
    EXPECT_EQ(pass.called(entry + 8), 0x80000000 | first_region_wrapper);
    EXPECT_EQ(pass.rdram.word(first_region_wrapper + 20), 0x80200000u);
    EXPECT_EQ(pass.called(entry + 16), 0x80000000 | (first_region_wrapper + 48));
    EXPECT_EQ(pass.rdram.word(first_region_wrapper + 48 + 20), 0x80300000u);
}

// The wrapper writer's own refusals, which hold whatever a walk hands it: a
// target in the scratch area, from the prologue's first word to the last
// region wrapper's last command, would have a wrapper call the binding's own
// lists (and perhaps itself). An anchor past the six and a slot outside the
// wrapper area are refused too. A refusal writes nothing.
TEST(hud_relocation, wrapper_writer_refuses_a_scratch_target) {
    struct Case {
        const char* name;
        std::uint32_t at;
        std::uint32_t anchor;
        std::uint32_t target;
        bool written;
    };
    const Case cases[] = {
        {"the prologue", first_region_wrapper, 2, 0x7FF000, false},
        {"an element wrapper", first_region_wrapper, 2, backing_wrapper, false},
        {"the last command of the area", first_region_wrapper, 2, 0x7FF7B8, false},
        {"just past the area", first_region_wrapper, 2, 0x7FF7C0, true},
        {"just below the area", first_region_wrapper, 2, 0x7FEFF8, true},
        {"anchor 6", first_region_wrapper, 6, 0x200000, false},
        {"the prologue's words as the slot", 0x7FF000, 2, 0x200000, false},
        {"the last slot", 0x7FF790, 2, 0x200000, true},
        {"a slot running past the area", 0x7FF798, 2, 0x200000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedRdram rdram;
        ASSERT_NE(rdram.data(), nullptr);
        EXPECT_EQ(write_hud_wrapper(rdram.data(), c.at, c.anchor, 0, 0, 0x80000000 | c.target, c.target), c.written);
        // Anchor 2 is the centre's.
        const std::vector<std::uint32_t> centred = wrapper(0x200200, 0xFD800000, 0xFD800000, 0x80000000 | c.target);
        EXPECT_EQ(words_at(rdram, c.at, 12), c.written ? centred : std::vector<std::uint32_t>(12));
    }
}

// What the rectangle alignment was at each probe command of a walk.
std::vector<Plix::RectAdjustment> probed;
constexpr std::uint32_t probe = 0xD0000000; // no command of the table

// The game's list after the prologue, walked by the renderer's interpreter
// through the second layout's table: inside the backing the alignment moves
// rectangles down 80 quarter pixels (full height), inside the reticle 168
// further left (extended aim at 16:9), and after each call it is back.
TEST(hud_relocation, renderer_follows_each_wrapper_into_its_element_and_back) {
    Pass pass;
    ASSERT_NE(pass.rdram.data(), nullptr);
    pass.rdram.put(entry, {call, health_backing, probe, 0, call, reticle_p1, probe, 0, end_dl, 0});
    pass.rdram.put(health_backing & 0xFFFFFF, {probe, 0, end_dl, 0});
    pass.rdram.put(reticle_p1 & 0xFFFFFF, {probe, 0, end_dl, 0});
    ASSERT_EQ(pass.run({true, 42}), 2u);
    write_dl_prologue(pass.rdram.data(), entry, std::nullopt, true);

    const auto state = std::make_unique<Plix::State>(Plix::GuestMemoryView(pass.rdram.data(), GuardedRdram::size));
    const auto workload = std::make_unique<Plix::Workload>();
    state->workload = workload.get();
    Plix::Interpreter interpreter;
    interpreter.state = state.get();
    state->interpreter = &interpreter;
    Plix::GBI table;
    table.setupFamily(Plix::GBIType::F3DEX2);
    table.handlers[probe >> 24] = [](Plix::State& walked, Plix::DisplayList*&) {
        probed.push_back(walked.rdp.rectAdjustment);
    };
    interpreter.currentGBI = &table;
    state->rsp.setGBI(&table);
    probed.clear();
    interpreter.processDisplayLists(0x7FF000, reinterpret_cast<Plix::DisplayList*>(pass.rdram.data() + 0x7FF000));

    Plix::RectAdjustment backing;
    backing.leftOrigin = 0;
    backing.rightOrigin = 0;
    backing.ulyOffset = 80;
    backing.lryOffset = 80;
    Plix::RectAdjustment reticle;
    reticle.leftOrigin = 0x200;
    reticle.rightOrigin = 0x200;
    reticle.ulxOffset = -808;
    reticle.lrxOffset = -808;
    const Plix::RectAdjustment restored;
    const std::vector<Plix::RectAdjustment> expected = {backing, restored, reticle, restored};
    ASSERT_EQ(probed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(probed[i].leftOrigin, expected[i].leftOrigin);
        EXPECT_EQ(probed[i].rightOrigin, expected[i].rightOrigin);
        EXPECT_EQ(probed[i].ulxOffset, expected[i].ulxOffset);
        EXPECT_EQ(probed[i].ulyOffset, expected[i].ulyOffset);
        EXPECT_EQ(probed[i].lrxOffset, expected[i].lrxOffset);
        EXPECT_EQ(probed[i].lryOffset, expected[i].lryOffset);
    }
}

// The binding's own pass reads the switches and runs the once-only scratch
// check: off, or with the scratch area in use, it leaves RDRAM alone.
TEST(hud_relocation, binding_pass_needs_the_switch_and_free_scratch) {
    GuardedRdram rdram;
    ASSERT_NE(rdram.data(), nullptr);
    rdram.put(entry, {call, health_backing, end_dl, 0});

    set_hud_flags(false, false);
    EXPECT_EQ(relocate_hud(rdram.data(), entry), 0u);
    EXPECT_EQ(words_at(rdram, 0x7FF000, 496), std::vector<std::uint32_t>(496, 0));

    set_hud_flags(true, false);
    rdram.set_word(0x7FF7BC, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(relocate_hud(rdram.data(), entry), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[gfx] scratch RDRAM at 0x807FF000 unexpectedly in use (word 495); high framerate interpolation and "
              "HUD relocation disabled\n");
    EXPECT_EQ(rdram.word(entry + 4), health_backing);
    EXPECT_EQ(rdram.word(backing_wrapper + 20), 0u);
    set_hud_flags(false, false);
    set_hud_relocation_available(true);
}

} // namespace
