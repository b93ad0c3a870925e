/*
 * Keeps two ring buffers, each push advancing its own index with wraparound; refreshRate returns
 * 60 divided by the count only when the first three count slots agree, else 0.
 */
#include "app/vi_history.h"

namespace Plix {

void VIHistory::push(const VI& vi, std::uint32_t value) {
    index = (index + 1) % entries.size();
    entries[index] = {vi, value};
}

void VIHistory::pushValue(std::uint32_t value) {
    countIndex = (countIndex + 1) % counts.size();
    counts[countIndex] = value;
}

std::uint32_t VIHistory::refreshRate() const {
    const std::uint32_t count = counts[0];
    if (count == 0 || counts[1] != count || counts[2] != count) return 0;
    return 60 / count;
}

} // namespace Plix
