#pragma once
// The one rectangle type of the recording and framebuffer code, kept in the
// RDP's own 10.2 fixed point (a unit is a quarter pixel) so that values from
// display-list commands are stored without conversion.

#include <algorithm>
#include <cstdint>
#include <limits>

namespace Plix {

struct FixedRect {
    // The empty value is inverted as far as it goes, so merging anything into
    // it needs no special case.
    static constexpr std::int32_t emptyLow = std::numeric_limits<std::int32_t>::max();
    static constexpr std::int32_t emptyHigh = std::numeric_limits<std::int32_t>::min();

    std::int32_t ulx = emptyLow;
    std::int32_t uly = emptyLow;
    std::int32_t lrx = emptyHigh;
    std::int32_t lry = emptyHigh;

    constexpr FixedRect() = default;
    constexpr FixedRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry)
        : ulx(ulx), uly(uly), lrx(lrx), lry(lry) {}

    constexpr void reset() { *this = FixedRect(); }

    // No area; a rectangle of zero width or height is empty but not null.
    constexpr bool isEmpty() const { return ulx >= lrx || uly >= lry; }
    // Inverted.
    constexpr bool isNull() const { return ulx > lrx || uly > lry; }

    constexpr void merge(const FixedRect& other) {
        ulx = std::min(ulx, other.ulx);
        uly = std::min(uly, other.uly);
        lrx = std::max(lrx, other.lrx);
        lry = std::max(lry, other.lry);
    }

    // May come out null for disjoint rectangles; callers test isNull.
    constexpr FixedRect intersection(const FixedRect& other) const {
        if (isNull() || other.isNull()) return FixedRect();
        return FixedRect(std::max(ulx, other.ulx), std::max(uly, other.uly), std::min(lrx, other.lrx),
                         std::min(lry, other.lry));
    }

    // Whole pixels, rounded toward minus infinity or, with roundUp, up. The
    // sum is taken in 64 bits, so even the empty value gives a defined result.
    static constexpr std::int32_t toPixels(std::int32_t value, bool roundUp) {
        return static_cast<std::int32_t>((static_cast<std::int64_t>(value) + (roundUp ? 3 : 0)) >> 2);
    }
    constexpr std::int32_t left(bool roundUp) const { return toPixels(ulx, roundUp); }
    constexpr std::int32_t top(bool roundUp) const { return toPixels(uly, roundUp); }
    constexpr std::int32_t right(bool roundUp) const { return toPixels(lrx, roundUp); }
    constexpr std::int32_t bottom(bool roundUp) const { return toPixels(lry, roundUp); }
    constexpr std::int32_t width(bool roundUpLeft, bool roundUpRight) const {
        return right(roundUpRight) - left(roundUpLeft);
    }
    constexpr std::int32_t height(bool roundUpTop, bool roundUpBottom) const {
        return bottom(roundUpBottom) - top(roundUpTop);
    }

    // The rectangle scaled and widened to whole pixels, covering at least the
    // scaled area. Results beyond the 10.2 range saturate.
    FixedRect scaled(float x, float y) const;

    // Inclusive on all four edges, in the rectangle's own units.
    constexpr bool containsPoint(std::int32_t x, std::int32_t y) const {
        return !isNull() && ulx <= x && x <= lrx && uly <= y && y <= lry;
    }
    // The empty value as `other` is contained in every rectangle.
    constexpr bool containsRect(const FixedRect& other) const {
        return other.ulx >= ulx && other.uly >= uly && other.lrx <= lrx && other.lry <= lry;
    }

    constexpr bool operator==(const FixedRect&) const = default;
};

} // namespace Plix
