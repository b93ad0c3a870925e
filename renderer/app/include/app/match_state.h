#pragma once
// What the workload thread knows of the frames it pairs for interpolation:
// which workload slots one state covers and whether it was matched against
// the frame before. For now the state is held in its least form, one
// workload and never matched, so every picture is drawn as recorded; the
// transform matching fills in the rest of it.

#include <cstdint>
#include <vector>

namespace Plix {

struct MatchState {
    // Covers `indices`; not matched yet.
    void buildProjectionGroups(const std::vector<std::uint32_t>& indices) {
        workloadIndices = indices;
        valid = 0;
    }
    // No debugger camera exists yet.
    bool hasDebuggerCamera() const { return false; }

    std::vector<std::uint32_t> workloadIndices; // workload slots, one in practice
    std::uint8_t valid = 0;                     // matched against the previous state
};

} // namespace Plix
