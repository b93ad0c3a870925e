#include "interpret/fixed_rect.h"

#include <cmath>

#include "interpret/render_math.h"

namespace Plix {

namespace {

// A scaled pixel coordinate back in 10.2, saturated so that the shift by two
// cannot leave the int32 range (scale factors come from window sizes and may
// be anything, including NaN from a zero-sized window).
std::int32_t fixedFromPixels(float pixels) {
    constexpr double lowest = std::numeric_limits<std::int32_t>::min() / 4;
    constexpr double highest = std::numeric_limits<std::int32_t>::max() / 4;
    const double clamped = std::isnan(pixels) ? 0.0 : std::clamp(static_cast<double>(pixels), lowest, highest);
    return saturatingInt32(clamped) * 4;
}

} // namespace

FixedRect FixedRect::scaled(float x, float y) const {
    return FixedRect(fixedFromPixels(std::floor(static_cast<float>(left(false)) * x)),
                     fixedFromPixels(std::floor(static_cast<float>(top(false)) * y)),
                     fixedFromPixels(std::ceil(static_cast<float>(right(true)) * x)),
                     fixedFromPixels(std::ceil(static_cast<float>(bottom(true)) * y)));
}

} // namespace Plix
