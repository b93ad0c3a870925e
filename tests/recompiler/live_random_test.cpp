// Random straight-line instruction sequences (fixtures/mips_mods/
// random_sequences.py, seeded) live-recompiled and run from the initial
// registers and scratch memory that qemu-mipsn32 -cpu R4000 ran them from:
// every working register (all 64 bits) and every scratch byte must end as
// they ended there. A failure names the seed, the sequence and its text.

#include "r4000_sequences.h"

#include <gtest/gtest.h>

namespace {

TEST(live_random, sequences_end_with_the_registers_and_memory_qemu_gave) {
    std::string seed;
    const auto sequences = r4000_sequences::read_sequences(MIPS_MODS_FIXTURES "/diff/random_sequences.txt", seed);
    ASSERT_GE(sequences.size(), 80u);
    r4000_sequences::expect_results(sequences, seed);
}

} // namespace
