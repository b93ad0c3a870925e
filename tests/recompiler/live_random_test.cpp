// Random instruction sequences (fixtures/mips_mods/random_sequences.py,
// seeded), straight-line and with loops and forward branches, and the
// hand-written loops of loop_kernels.py, live-recompiled and run from the
// initial registers and scratch memory that qemu-mipsn32 -cpu R4000 ran
// them from: every working register (all 64 bits) and every scratch byte
// must end as they ended there. A failure names the seed or file, the
// sequence and its text.
//
// The loops are what makes the generator follow a function's paths and
// leave 32-bit results unsettled in the upper halves of host registers
// where they meet; the values that reach them are 32-bit and 64-bit alike.

#include "r4000_sequences.h"

#include <gtest/gtest.h>

namespace {

TEST(live_random, sequences_end_with_the_registers_and_memory_qemu_gave) {
    std::string seed;
    const auto sequences = r4000_sequences::read_sequences(MIPS_MODS_FIXTURES "/diff/random_sequences.txt", seed);
    ASSERT_GE(sequences.size(), 80u);
    // The loop families' words must really loop, or the paths are never
    // followed; the straight-line ones must not.
    for (const r4000_sequences::Sequence& s : sequences) {
        const bool loop_family = s.header.find(" loop") != std::string::npos;
        EXPECT_EQ(r4000_sequences::has_loop(s.words), loop_family) << s.header << ": " << s.text;
    }
    r4000_sequences::expect_results(sequences, seed);
}

TEST(live_loops, hand_written_loops_end_as_under_qemu_mipsn32) {
    std::string first_line;
    const auto kernels = r4000_sequences::read_sequences(MIPS_MODS_FIXTURES "/diff/loop_kernels.txt", first_line);
    ASSERT_GE(kernels.size(), 12u);
    for (const r4000_sequences::Sequence& s : kernels)
        EXPECT_TRUE(r4000_sequences::has_loop(s.words)) << s.header;
    r4000_sequences::expect_results(kernels, "loop_kernels.txt");
}

} // namespace
