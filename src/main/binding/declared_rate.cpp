#include "declared_rate.h"

#include <cstdlib>

namespace cvrecomp::renderer {

bool offer_measured_rate(DeclaredRate& declared, std::int32_t measured) {
    if (!declared.rate) {
        declared.rate = measured;
        return true;
    }
    if (std::abs(measured - *declared.rate) <= declared_rate_margin) {
        declared.away_count = 0;
        return false;
    }
    // A list far from where the run went starts a run of its own: jitter
    // that swings wide never holds long enough to be declared.
    if (declared.away_count != 0 && std::abs(measured - declared.away[0]) > declared_rate_margin)
        declared.away_count = 0;
    declared.away[declared.away_count++] = measured;
    if (declared.away_count < declared_rate_hold) return false;

    std::int64_t sum = 0;
    for (std::int32_t rate : declared.away)
        sum += rate;
    const auto count = static_cast<std::int64_t>(declared_rate_hold);
    // Rates are positive: half up by integer division.
    declared.rate = static_cast<std::int32_t>((2 * sum + count) / (2 * count));
    declared.away_count = 0;
    return true;
}

} // namespace cvrecomp::renderer
