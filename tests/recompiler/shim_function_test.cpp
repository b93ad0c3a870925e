// Shims: a guest-form function that calls its target with one more, fixed,
// word; each in memory of its own, and none without memory.

#include "pellarin/shim_function.h"
#include "recomp.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

namespace {

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace

TEST(shim, keeps_no_descriptor_open_for_its_memory) {
    const std::size_t before = open_descriptors();
    auto shim = Pellarin::create_shim_function(&target, 1);
    ASSERT_TRUE(shim);
    EXPECT_EQ(open_descriptors(), before);
}

namespace {

// Runs in the death test's child: no address space is left there for new
// mappings (the heap keeps the room it already has).
[[noreturn]] void make_shim_without_address_space() {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const auto mapped = static_cast<rlim_t>(pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
    const rlimit none{mapped, mapped};
    setrlimit(RLIMIT_AS, &none);
    std::exit(Pellarin::create_shim_function(&target, 1) ? 2 : 3);
}

} // namespace

TEST(shim, none_is_handed_out_without_executable_memory) {
    // With no address space left for the two views of a block, no memory
    // can be had.
    EXPECT_EXIT(make_shim_without_address_space(), testing::ExitedWithCode(3),
                "^Live recompiler: shim: allocating executable memory: .+\n$");
}
