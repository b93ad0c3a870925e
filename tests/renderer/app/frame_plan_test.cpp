// The frame plan: pictures per workload from the rate accumulator, their
// weights, the lateness rule and the time budget. Expected counts and
// weights are worked by hand from the rule in the comments beside them.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/frame_plan.h"

namespace {

using Plix::FramePlan;
using Plix::PictureWeights;
using Plix::PlannedPictures;

// Renders every planned picture, returning their weights.
std::vector<PictureWeights> renderAll(FramePlan& plan, const PlannedPictures& pictures) {
    std::vector<PictureWeights> weights;
    for (std::uint32_t i = 0; i < pictures.count; i++) {
        weights.push_back(plan.nextWeights());
        plan.advancePicture();
    }
    return weights;
}

void expectWeights(const std::vector<PictureWeights>& expected, const std::vector<PictureWeights>& actual) {
    ASSERT_EQ(expected.size(), actual.size());
    for (std::size_t i = 0; i < expected.size(); i++) {
        EXPECT_NEAR(expected[i].previous, actual[i].previous, 1e-6f) << "picture " << i;
        EXPECT_NEAR(expected[i].current, actual[i].current, 1e-6f) << "picture " << i;
    }
}

// 20 Hz at 60: the accumulator holds 60, the clock 0, so 60 / 20 = 3
// pictures; weights (clock + 60 - 60) / 60 and (clock + 20) / 60 for clocks
// 0, 20, 40. Every workload alike.
TEST(frame_plan, twenty_hertz_at_sixty_gives_three_pictures) {
    FramePlan plan;
    for (int workload = 0; workload < 3; workload++) {
        SCOPED_TRACE(workload);
        const PlannedPictures pictures = plan.plan(20, 60, false, true);
        EXPECT_TRUE(pictures.interpolating);
        EXPECT_FLOAT_EQ(1.0f / 60.0f, pictures.frameDelta);
        expectWeights({{0.0f, 1.0f / 3}, {1.0f / 3, 2.0f / 3}, {2.0f / 3, 1.0f}}, renderAll(plan, pictures));
    }
}

// 30 Hz at 144: accumulator 144 k, the clock 30 per picture.
//   1: 144 / 30 = 4 (clock 120)   2: 168 / 30 = 5 (270)   3: 162 / 30 = 5 (420)
//   4: 156 / 30 = 5 (570)         5: 150 / 30 = 5 (720)   6: 144 / 30 = 4 (840)
// and so on: 24 pictures every 5 workloads, 4.8 on average.
TEST(frame_plan, thirty_hertz_at_144_follows_the_accumulator) {
    FramePlan plan;
    std::vector<std::uint32_t> counts;
    for (int workload = 0; workload < 10; workload++)
        counts.push_back(static_cast<std::uint32_t>(renderAll(plan, plan.plan(30, 144, false, true)).size()));
    EXPECT_EQ((std::vector<std::uint32_t>{4, 5, 5, 5, 5, 4, 5, 5, 5, 5}), counts);
}

// A change of the declared rate keeps the sequence going: the pictures go on
// at the target's spacing from the last one, where starting afresh would
// put the next one a whole target period into the frame. Counts and weights
// from a model in Python's fractions: frames of 1/source seconds one after
// another, a picture every 1/target seconds after the last one, weighed by
// where it and the one before fall in its frame (the one before clamped to
// the frame's start). Afresh, 30 to 20 Hz would give 7 at (0, 5/36) first,
// 20 to 30 Hz 4, 5, 5, and the new target two pictures at (0, 1/2), (1/2, 1).
TEST(frame_plan, declared_rate_hysteresis_a_change_keeps_the_picture_sequence) {
    struct Rates {
        std::uint32_t source, target;
    };
    struct Row {
        const char* name;
        std::vector<Rates> workloads;
        std::vector<std::uint32_t> counts;
        std::size_t changed; // the workload whose weights are checked
        std::vector<PictureWeights> weights;
    };
    const Row rows[] = {
        {"30 to 20 Hz at 144",
         {{30, 144}, {20, 144}, {20, 144}},
         {4, 8, 7},
         1,
         {{0.0f, 1.0f / 36},
          {1.0f / 36, 1.0f / 6},
          {1.0f / 6, 11.0f / 36},
          {11.0f / 36, 4.0f / 9},
          {4.0f / 9, 7.0f / 12},
          {7.0f / 12, 13.0f / 18},
          {13.0f / 18, 31.0f / 36},
          {31.0f / 36, 1.0f}}},
        {"20 to 30 Hz at 144",
         {{20, 144}, {20, 144}, {30, 144}, {30, 144}, {30, 144}},
         {7, 7, 5, 5, 4},
         2,
         {{0.0f, 1.0f / 8},
          {1.0f / 8, 1.0f / 3},
          {1.0f / 3, 13.0f / 24},
          {13.0f / 24, 3.0f / 4},
          {3.0f / 4, 23.0f / 24}}},
        {"a new target, 144 to 60, at 30 Hz",
         {{30, 144}, {30, 60}, {30, 60}},
         {4, 2, 2},
         1,
         {{0.0f, 1.0f / 3}, {1.0f / 3, 5.0f / 6}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FramePlan plan;
        std::vector<std::uint32_t> counts;
        for (std::size_t i = 0; i < row.workloads.size(); i++) {
            const PlannedPictures pictures = plan.plan(row.workloads[i].source, row.workloads[i].target, false, true);
            const std::vector<PictureWeights> weights = renderAll(plan, pictures);
            counts.push_back(static_cast<std::uint32_t>(weights.size()));
            if (i == row.changed) expectWeights(row.weights, weights);
        }
        EXPECT_EQ(row.counts, counts);
    }
}

// One picture with the frame's own period whenever blending is off; a
// target of 0 does not even match, and keeps the plan as it was.
TEST(frame_plan, one_picture_unless_interpolating) {
    struct Row {
        const char* name;
        std::uint32_t rate, target;
        bool repeated, displayKnown;
        float frameDelta;
        bool matching;
    };
    const Row rows[] = {
        {"target rate 0", 20, 0, false, true, 1.0f / 20, false},
        {"target at the source rate", 60, 60, false, true, 1.0f / 60, true},
        {"source rate unknown", 0, 60, false, true, 1.0f / 30, true},
        {"a replay", 20, 60, true, true, 1.0f / 20, true},
        {"display framebuffer not shown last", 20, 60, false, false, 1.0f / 20, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FramePlan plan;
        renderAll(plan, plan.plan(30, 144, false, true)); // a plan in progress
        EXPECT_EQ(row.matching, FramePlan::runsMatching(row.target));
        const PlannedPictures pictures = plan.plan(row.rate, row.target, row.repeated, row.displayKnown);
        EXPECT_EQ(1u, pictures.count);
        EXPECT_FALSE(pictures.interpolating);
        EXPECT_FLOAT_EQ(row.frameDelta, pictures.frameDelta);
        EXPECT_EQ(row.matching ? 0 : 120, plan.frameClock);
        EXPECT_EQ(row.matching ? 0 : 144, plan.rateAccumulator);
    }
}

// After a wait for the present thread the clock first moves one picture. 20
// at 60: (60 - 20) / 20 = 2 remain, at (1/3, 2/3) and (2/3, 1). 30 at 60:
// of two, (60 - 30) / 30 = 1 remains, at (30 + 60 - 60) / 60 = 1/2 to 1. 40
// at 60 gives 60 / 40 = 1, which cannot be dropped, and the wait stays
// noted. The next workload has all its pictures again.
TEST(frame_plan, a_late_present_drops_one_picture) {
    struct Row {
        const char* name;
        std::uint32_t rate;
        std::vector<PictureWeights> weights;
        bool stillBehind;
        std::uint32_t nextCount;
    };
    const Row rows[] = {
        {"three planned", 20, {{1.0f / 3, 2.0f / 3}, {2.0f / 3, 1.0f}}, false, 3},
        {"two planned", 30, {{0.5f, 1.0f}}, false, 2},
        {"one planned", 40, {{0.0f, 2.0f / 3}}, true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FramePlan plan;
        plan.presentWasBehind = true;
        const PlannedPictures pictures = plan.plan(row.rate, 60, false, true);
        EXPECT_EQ(row.stillBehind, plan.presentWasBehind);
        expectWeights(row.weights, renderAll(plan, pictures));
        if (!row.stillBehind) {
            EXPECT_EQ(row.nextCount, plan.plan(row.rate, 60, false, true).count);
        }
    }
}

// A new workload cut the loop after picture 1 of 3: the clock passes the
// unrendered picture too (40 + 20 = 60), so the next workload starts at
// weight 0 with three pictures; without it, (120 - 40) / 20 = 4.
TEST(frame_plan, a_new_workload_stops_the_loop_and_advances_the_clock) {
    FramePlan plan;
    const PlannedPictures pictures = plan.plan(20, 60, false, true);
    for (std::uint32_t i = 0; i < 2; i++)
        plan.advancePicture();
    plan.stopAfter(1, pictures.count);
    EXPECT_EQ(60, plan.frameClock);
    const PlannedPictures next = plan.plan(20, 60, false, true);
    EXPECT_EQ(3u, next.count);
    expectWeights({{0.0f, 1.0f / 3}, {1.0f / 3, 2.0f / 3}, {2.0f / 3, 1.0f}}, renderAll(plan, next));
}

// 20 Hz: a budget of 50,000 us; 2,000 spent before the pictures leaves
// 48,000, or 16,000 for each of three.
TEST(frame_plan, lateness_against_the_budget) {
    const Plix::PictureBudget budget = Plix::pictureBudget(20, 2000, 3);
    EXPECT_EQ(50000, budget.budget);
    EXPECT_EQ(48000, budget.remaining);
    EXPECT_EQ(16000, budget.perPicture);
    struct Row {
        const char* name;
        std::uint32_t index;
        std::int64_t elapsed, renderSum;
        std::uint32_t rendered;
        bool late;
    };
    const Row rows[] = {
        {"the first picture never", 0, 90000, 90000, 0, false},
        {"within its share", 1, 10000, 10000, 1, false},
        {"past its share: 17,000 > 16,000", 1, 17000, 1000, 1, true},
        {"the average would overrun: 30,000 + 20,000 > 48,000", 2, 30000, 40000, 2, true},
        {"at its share exactly", 2, 32000, 16000, 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.late, Plix::pictureIsLate(budget, row.index, row.elapsed, row.renderSum, row.rendered));
    }
    // An undeclared rate has no budget.
    const Plix::PictureBudget none = Plix::pictureBudget(0, 2000, 3);
    EXPECT_EQ(0, none.budget);
    EXPECT_FALSE(Plix::pictureIsLate(none, 2, 1000000, 1000000, 2));
}

} // namespace

namespace {

// The present thread's pacing: 1e9 / 60 = 16,666,666 ns (integer division)
// after the last present, only while the target rate is above the source's.
TEST(frame_plan, pacing_deadline_table) {
    struct Row {
        const char* name;
        std::int64_t last;
        std::uint32_t source, target;
        std::optional<std::int64_t> deadline;
    };
    const Row rows[] = {
        {"20 Hz at 60", 1000, 20, 60, 1000 + 16666666},
        {"undeclared source at 144: 6,944,444", 1000, 0, 144, 1000 + 6944444},
        {"source at the target: no sleep", 1000, 60, 60, std::nullopt},
        {"source above the target", 1000, 60, 30, std::nullopt},
        {"no target", 1000, 20, 0, std::nullopt},
        {"no present yet", 0, 20, 60, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.deadline, Plix::pacingDeadline(row.last, row.source, row.target));
    }
}

} // namespace
