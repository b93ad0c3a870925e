// The descriptor heap's slot ranges: best fit, splitting and merging, on the
// free-range bookkeeping alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "d3d12_descriptor_heap.h"

namespace {

using namespace Tarvis;
using Ranges = std::map<std::uint32_t, std::uint32_t>; // first slot to length

// Value that allocate returns when no free range can hold the request; steps that expect it check
// that the allocation was refused.
constexpr std::uint32_t kNone = kD3D12NoDescriptorSlot;

// One step on the ranges: allocate `count` (expecting `first`), or give
// back `count` slots from `first`.
struct Step {
    // For ALLOCATE, first is the slot allocate must return; for FREE, it is where the count slots
    // given back begin.
    enum Kind { ALLOCATE, FREE } kind;
    std::uint32_t count;
    std::uint32_t first;
};

// One scenario: a fresh D3D12DescriptorRanges of heapSize slots, the steps run in order, then the
// exact free map (first slot to length) and the total free slot count expected at the end.
struct AllocCase {
    const char* name;
    std::uint32_t heapSize;
    std::vector<Step> steps;
    Ranges freeAfter;
    std::uint32_t freeCountAfter;
};

TEST(d3d12_heap_alloc, ranges_of_the_heap) {
    using enum Step::Kind;
    // Worked example, second row: 10 at 0 and 5 at 10 leave {15: 65521}; freeing 10 at 0 adds {0:
    // 10}; the 4-slot request takes the shorter {0: 10} range and leaves {4: 6}. Free count is
    // 65536 - 15 + 10 - 4 = 65527. In the equal-lengths row the range at 200 wins although 100 is
    // lower, because it was given back first.
    const AllocCase cases[] = {
        {"a fresh view heap hands out from slot 0",
         65536,
         {{ALLOCATE, 10, 0}, {ALLOCATE, 5, 10}},
         {{15, 65521}},
         65521},
        {"a returned range is taken first by a smaller request",
         65536,
         {{ALLOCATE, 10, 0}, {ALLOCATE, 5, 10}, {FREE, 10, 0}, {ALLOCATE, 4, 0}},
         {{4, 6}, {15, 65521}},
         65527},
        {"everything returned is one range again",
         65536,
         {{ALLOCATE, 10, 0}, {ALLOCATE, 5, 10}, {FREE, 10, 0}, {FREE, 5, 10}},
         {{0, 65536}},
         65536},
        // Free ranges of 8 at 100 and 3 at 200, with everything else taken.
        {"best fit takes the shortest range that fits",
         300,
         {{ALLOCATE, 300, 0}, {FREE, 8, 100}, {FREE, 3, 200}, {ALLOCATE, 3, 200}},
         {{100, 8}},
         8},
        {"a longer request splits the range it fits",
         300,
         {{ALLOCATE, 300, 0}, {FREE, 8, 100}, {FREE, 3, 200}, {ALLOCATE, 4, 100}},
         {{104, 4}, {200, 3}},
         7},
        {"equal lengths: the range entered first",
         300,
         {{ALLOCATE, 300, 0}, {FREE, 4, 200}, {FREE, 4, 100}, {ALLOCATE, 4, 200}},
         {{100, 4}},
         4},
        // 20 free slots as 8, 6 and 6 apart from each other.
        {"too fragmented although the free count suffices",
         40,
         {{ALLOCATE, 40, 0}, {FREE, 8, 0}, {FREE, 6, 10}, {FREE, 6, 20}, {ALLOCATE, 12, kNone}},
         {{0, 8}, {10, 6}, {20, 6}},
         20},
        {"more than is free", 16, {{ALLOCATE, 17, kNone}}, {{0, 16}}, 16},
        {"a range between two free neighbours merges all three",
         30,
         {{ALLOCATE, 30, 0}, {FREE, 10, 0}, {FREE, 10, 20}, {FREE, 10, 10}},
         {{0, 30}},
         30},
        {"merged with the neighbour before only", 30, {{ALLOCATE, 30, 0}, {FREE, 10, 0}, {FREE, 5, 10}}, {{0, 15}}, 15},
        {"merged with the neighbour after only",
         30,
         {{ALLOCATE, 30, 0}, {FREE, 10, 20}, {FREE, 5, 15}},
         {{15, 15}},
         15},
        {"a heap that could not be made hands out nothing", 0, {{ALLOCATE, 1, kNone}}, {}, 0},
    };
    // Each row builds its own ranges, so no row sees slots left over from another.
    for (const AllocCase& row : cases) {
        D3D12DescriptorRanges ranges(row.heapSize);
        for (std::size_t i = 0; i < row.steps.size(); i++) {
            const Step& step = row.steps[i];
            if (step.kind == ALLOCATE) {
                // The row name and step index in the message show which allocation in a sequence
                // went wrong.
                EXPECT_EQ(ranges.allocate(step.count), step.first) << row.name << ", step " << i;
            } else {
                // free returns nothing, so its effect is checked only through the final map and
                // count.
                ranges.free(step.first, step.count);
            }
        }
        // The whole map is compared, so ranges that should have merged but stayed apart fail here
        // even when the free count is right.
        EXPECT_EQ(ranges.freeRanges(), row.freeAfter) << row.name;
        EXPECT_EQ(ranges.freeCount(), row.freeCountAfter) << row.name;
    }
}

} // namespace
