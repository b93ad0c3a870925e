#pragma once
// The last three distinct VI states a thread saw, each with a value of the
// owner's (how long it lasted, or the width shown with it), and a ring of
// three counts from which the game's frame rate is told.
//
// A plain record of the thread that owns it; no lock.

#include <array>
#include <cstdint>

#include "app/vi.h"

namespace Plix {

struct VIHistoryEntry {
    VI vi;
    std::uint32_t value = 0;
};

class VIHistory {
public:
    void push(const VI& vi, std::uint32_t value);
    // The newest entry; all zero before the first push.
    const VIHistoryEntry& current() const { return entries[index]; }
    void pushValue(std::uint32_t value);
    // 60 / count when the three counts are equal and not 0 (VI updates per
    // picture at 60 Hz: 60, 30, 20, 15 ...); 0 otherwise.
    std::uint32_t refreshRate() const;

    std::array<VIHistoryEntry, 3> entries{};
    std::array<std::uint32_t, 3> counts{};
    std::uint32_t index = 0;
    std::uint32_t countIndex = 0;
};

} // namespace Plix
