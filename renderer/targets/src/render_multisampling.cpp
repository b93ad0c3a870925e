/*
 * Builds the multisampling description for a render target. When sample locations are unsupported
 * it returns the default description. Otherwise it sets the count and copies that count's fixed
 * location table.
 */
#include "targets/render_multisampling.h"

#include <span>

namespace Plix {

namespace {

using Location = Tarvis::RenderSampleLocation;

constexpr Location kTwoSamples[] = {{2, 2}, {6, 6}};
constexpr Location kFourSamples[] = {{3, 1}, {7, 3}, {1, 5}, {5, 7}};
constexpr Location kEightSamples[] = {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}};

// Counts other than 2, 4 and 8 give an empty table, so no locations are copied.
std::span<const Location> locationTable(std::uint32_t sampleCount) {
    switch (sampleCount) {
    case 2:
        return kTwoSamples;
    case 4:
        return kFourSamples;
    case 8:
        return kEightSamples;
    default:
        return {};
    }
}

} // namespace

Tarvis::RenderMultisampling makeRenderMultisampling(std::uint32_t sampleCount, bool sampleLocationsSupported) {
    Tarvis::RenderMultisampling multisampling;
    if (!sampleLocationsSupported) return multisampling;
    multisampling.sampleCount = sampleCount;
    multisampling.sampleLocationsEnabled = sampleCount >= 2;
    const std::span<const Location> table = locationTable(sampleCount);
    // Copies exactly the table's length into the front of sampleLocations; later slots keep their
    // defaults.
    for (std::size_t i = 0; i < table.size(); i++) {
        multisampling.sampleLocations[i] = table[i];
    }
    return multisampling;
}

} // namespace Plix
