#pragma once
// A State over a small RDRAM buffer with a workload to record into and the
// three configurations at their defaults, for the cases that drive the RDP.
// takeMarks() hands out the attributes the RDP marked since it was last
// called.

#include <cstdint>
#include <memory>
#include <vector>

#include "app/emulator_configuration.h"
#include "app/enhancement_configuration.h"
#include "app/user_configuration.h"
#include "app/workload.h"
#include "interpret/state.h"

namespace rdp_harness {

struct Harness {
    // Room for 16384 rows of 64 bytes: a region sized from a coordinate that
    // wrapped round 16 bits still fits, so only the checks can refuse it.
    static constexpr std::uint32_t memorySize = 0x200000;

    Harness() {
        state->workload = workload.get();
        state->links.emulatorConfiguration = &emulator;
        state->links.enhancementConfiguration = &enhancement;
        state->links.userConfiguration = &user;
        state->changedAttributes = 0;
    }

    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(memorySize);
    // Both are large; kept off the stack.
    std::unique_ptr<Plix::State> state =
        std::make_unique<Plix::State>(Plix::GuestMemoryView(memory.data(), memory.size()));
    std::unique_ptr<Plix::Workload> workload = std::make_unique<Plix::Workload>();
    Plix::EmulatorConfiguration emulator;
    Plix::EnhancementConfiguration enhancement;
    Plix::UserConfiguration user;

    Plix::RDP& rdp() { return state->rdp; }
    std::uint32_t takeMarks() {
        const std::uint32_t marks = state->changedAttributes;
        state->changedAttributes = 0;
        return marks;
    }
};

constexpr std::uint32_t bit(Plix::DrawAttribute attribute) { return Plix::drawAttributeBit(attribute); }

} // namespace rdp_harness
