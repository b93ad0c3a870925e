// Shims: a guest-form function that calls its target with one more, fixed,
// word.

#include "pellarin/shim_function.h"
#include "recomp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Seen {
    std::uint8_t* rdram;
    GuestContext* ctx;
    std::uint64_t value;
};
std::vector<Seen> seen;

void target(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t value) { seen.push_back({rdram, ctx, value}); }

} // namespace

TEST(shim, passes_its_word_as_the_third_argument) {
    seen.clear();
    // The mod system's form: import index 3 in the high half, mod index 7 in the low.
    const auto shim = Pellarin::create_shim_function(&target, 0x0000000300000007);
    ASSERT_TRUE(shim);
    std::uint8_t rdram[16];
    GuestContext ctx{};
    shim->entry(rdram, &ctx);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].rdram, rdram);
    EXPECT_EQ(seen[0].ctx, &ctx);
    EXPECT_EQ(seen[0].value, 0x0000000300000007u);
}

TEST(shim, two_shims_of_one_target_are_independent) {
    seen.clear();
    auto first = Pellarin::create_shim_function(&target, 0xFFFFFFFFFFFFFFFF);
    auto second = Pellarin::create_shim_function(&target, 0);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->code.code(), second->code.code());
    std::uint8_t rdram[16];
    GuestContext ctx{};
    first->entry(rdram, &ctx);
    second->entry(rdram, &ctx);
    // Freeing one leaves the other working.
    first.reset();
    second->entry(rdram, &ctx);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].value, 0xFFFFFFFFFFFFFFFFu);
    EXPECT_EQ(seen[1].value, 0u);
    EXPECT_EQ(seen[2].value, 0u);
}
