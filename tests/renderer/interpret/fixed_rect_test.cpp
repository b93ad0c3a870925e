// 10.2 fixed-point rectangles: a unit is a quarter pixel.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <ostream>

#include "interpret/fixed_rect.h"

namespace Plix {
// gtest finds this overload through the Plix namespace, so a failing comparison prints a rectangle
// as (ulx, uly, lrx, lry) in quarter pixels rather than as raw bytes.
void PrintTo(const FixedRect& r, std::ostream* out) {
    *out << "(" << r.ulx << ", " << r.uly << ", " << r.lrx << ", " << r.lry << ")";
}
} // namespace Plix

namespace {

using Plix::FixedRect;

// A default-constructed rectangle serves as the reference empty value. Its upper-left corner sits
// at INT_MAX and its lower-right at INT_MIN, as the first check pins down, so any min/max against
// a real rectangle replaces it.
const FixedRect empty;

TEST(fixed_rect, empty_and_null) {
    EXPECT_EQ(FixedRect(INT_MAX, INT_MAX, INT_MIN, INT_MIN), empty);
    const struct {
        FixedRect rect;
        bool isEmpty, isNull;
    } cases[] = {
        {empty, true, true},
        {FixedRect(0, 0, 0, 4), true, false},
        {FixedRect(0, 0, 4, 0), true, false},
        {FixedRect(4, 0, 0, 4), true, true},
        {FixedRect(0, 4, 4, 0), true, true},
        {FixedRect(0, 0, 4, 4), false, false},
        {FixedRect(-8, -8, -4, -4), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.isEmpty, c.rect.isEmpty()) << testing::PrintToString(c.rect);
        EXPECT_EQ(c.isNull, c.rect.isNull()) << testing::PrintToString(c.rect);
    }
    FixedRect r(1, 2, 3, 4);
    // reset must give back exactly the default empty value, whatever corners the rectangle held
    // before.
    r.reset();
    EXPECT_EQ(empty, r);
}

TEST(fixed_rect, merge_needs_no_special_case_for_empty) {
    FixedRect r;
    // Merging takes the smaller upper-left and the larger lower-right. Merging (4, 8, 12, 16) with
    // (-4, 10, 8, 40) gives ulx -4, uly 8, lrx 12, lry 40.
    r.merge(FixedRect(4, 8, 12, 16));
    EXPECT_EQ(FixedRect(4, 8, 12, 16), r);
    r.merge(empty);
    EXPECT_EQ(FixedRect(4, 8, 12, 16), r);
    r.merge(FixedRect(-4, 10, 8, 40));
    EXPECT_EQ(FixedRect(-4, 8, 12, 40), r);
}

TEST(fixed_rect, intersection) {
    EXPECT_EQ(FixedRect(4, 4, 8, 8), FixedRect(0, 0, 8, 8).intersection(FixedRect(4, 4, 12, 12)));
    const FixedRect disjoint = FixedRect(0, 0, 8, 8).intersection(FixedRect(16, 16, 24, 24));
    // The intersection takes the larger upper-left and the smaller lower-right and does not
    // normalise the result. The disjoint pair therefore gives the inverted (16, 16, 8, 8), which
    // counts as null.
    EXPECT_EQ(FixedRect(16, 16, 8, 8), disjoint);
    EXPECT_TRUE(disjoint.isNull());
    // A null operand yields the empty value on either side, unlike the zero-sized case below.
    EXPECT_EQ(empty, FixedRect(0, 0, 8, 8).intersection(FixedRect(4, 0, 0, 4)));
    EXPECT_EQ(empty, FixedRect(4, 0, 0, 4).intersection(FixedRect(0, 0, 8, 8)));
    EXPECT_EQ(empty, FixedRect(0, 0, 8, 8).intersection(empty));
    // Zero-sized operands are not null: they still cut.
    EXPECT_EQ(FixedRect(2, 0, 2, 8), FixedRect(0, 0, 8, 8).intersection(FixedRect(2, 0, 2, 8)));
}

TEST(fixed_rect, whole_pixel_bounds_and_sizes) {
    const FixedRect r(-1, -5, 5, 8);
    // With false the quarter-pixel edge is floored and with true it is raised to the next whole
    // pixel. Left -1 is -0.25 px, which gives -1 or 0; right 5 is 1.25 px, which gives 1 or 2.
    EXPECT_EQ(-1, r.left(false)); // floor of -0.25
    EXPECT_EQ(0, r.left(true));
    EXPECT_EQ(-2, r.top(false)); // floor of -1.25
    EXPECT_EQ(-1, r.top(true));
    EXPECT_EQ(1, r.right(false));
    EXPECT_EQ(2, r.right(true));
    EXPECT_EQ(2, r.bottom(false));
    EXPECT_EQ(2, r.bottom(true));

    const FixedRect w(1, 0, 9, 4);
    // The first flag rounds the left edge and the second the right. With ulx 1 (0.25 px) and lrx 9
    // (2.25 px): 3 - 1 = 2, 3 - 0 = 3, and 2 - 0 = 2.
    EXPECT_EQ(2, w.width(true, true));
    EXPECT_EQ(3, w.width(false, true));
    EXPECT_EQ(2, w.width(false, false));
    EXPECT_EQ(1, w.height(true, true));

    // The rounding of the empty value is not meaningful, but it is defined:
    // computed without overflow.
    EXPECT_EQ(INT_MAX / 4 + 1, empty.left(true));
    EXPECT_EQ(INT_MIN / 4, empty.right(true));
}

TEST(fixed_rect, scaled_covers_the_scaled_area_on_whole_pixels) {
    const struct {
        FixedRect rect;
        float x, y;
        FixedRect expected;
    } cases[] = {
        {FixedRect(2, 2, 10, 10), 2.0f, 2.0f, FixedRect(0, 0, 24, 24)},
        {FixedRect(4, 8, 12, 16), 1.5f, 0.5f, FixedRect(4, 4, 20, 8)},
        {FixedRect(-6, 0, 6, 4), 3.0f, 1.0f, FixedRect(-24, 0, 24, 4)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, c.rect.scaled(c.x, c.y)) << testing::PrintToString(c.rect);
}

TEST(fixed_rect, scaled_saturates_what_does_not_fit) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const FixedRect r(-400, -400, 400, 400);
    // Both 1e30 and infinity clamp to the most extreme whole-pixel values, INT_MIN / 4 * 4 and
    // INT_MAX / 4 * 4.
    const FixedRect huge = r.scaled(1e30f, inf);
    EXPECT_EQ(FixedRect(INT_MIN / 4 * 4, INT_MIN / 4 * 4, INT_MAX / 4 * 4, INT_MAX / 4 * 4), huge);
    // A NaN factor collapses every coordinate to 0.
    EXPECT_EQ(FixedRect(0, 0, 0, 0), r.scaled(nan, nan));
    // A negative factor swaps the signs, so ulx takes the high clamp and lrx the low one, and the
    // result is inverted. A zero factor collapses the y axis to 0.
    EXPECT_EQ(FixedRect(INT_MAX / 4 * 4, 0, INT_MIN / 4 * 4, 0), r.scaled(-inf, 0.0f));
}

TEST(fixed_rect, contains) {
    const FixedRect r(0, 0, 8, 8);
    // Both edges are inclusive: the lower-right corner (8, 8) is inside and 9 is outside.
    EXPECT_TRUE(r.containsPoint(8, 8));
    EXPECT_TRUE(r.containsPoint(0, 0));
    EXPECT_FALSE(r.containsPoint(9, 0));
    EXPECT_FALSE(r.containsPoint(0, -1));
    EXPECT_FALSE(FixedRect(8, 0, 0, 8).containsPoint(4, 4));
    EXPECT_FALSE(empty.containsPoint(0, 0));

    EXPECT_TRUE(r.containsRect(r));
    // The empty value counts as contained in any rectangle, while it contains no point itself.
    EXPECT_TRUE(r.containsRect(empty));
    EXPECT_TRUE(r.containsRect(FixedRect(2, 2, 4, 4)));
    EXPECT_FALSE(r.containsRect(FixedRect(2, 2, 9, 4)));
    EXPECT_FALSE(r.containsRect(FixedRect(-1, 2, 4, 4)));
}

} // namespace
